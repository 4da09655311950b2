// Readers of the decoded message behind CryptMsgGetParam (msg_param*.cpp), one per parameter group.
#pragma once

#include "msg_internal.h"

namespace capi {

// Signer parameters; index is the signer's position in the message.
BOOL msgSignerCertInfo(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb);
// CMSG_SIGNER_CERT_ID_PARAM: the signer's CERT_ID, by issuer and serial number or by key identifier.
BOOL msgSignerCertId(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb);
BOOL msgSignerAttributes(CryptMsg* msg, DWORD index, bool authenticated, void* pv, DWORD* pcb);
BOOL msgEncodedSigner(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb);
BOOL msgSignerInfo(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb);
BOOL msgComputedHash(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb);

// Certificates and recipients.
BOOL msgCertCount(CryptMsg* msg, void* pv, DWORD* pcb);
BOOL msgCert(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb);
BOOL msgRecipientCount(CryptMsg* msg, void* pv, DWORD* pcb);
BOOL msgRecipientInfo(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb);
// Recipients of every kind: a CMSG_CMS_RECIPIENT_INFO (key transport and key agreement; another kind fails with
// CRYPT_E_UNKNOWN_ALGO).
BOOL msgCmsRecipientCount(CryptMsg* msg, void* pv, DWORD* pcb);
BOOL msgCmsRecipientInfo(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb);

// A CERT_INFO holding only an issuer name and a serial number (as DER INTEGER content, least significant byte
// first), laid out flat under the sizing protocol.
BOOL msgIssuerSerialInfo(const X509_NAME* issuer, const ASN1_INTEGER* serial, void* pv, DWORD* pcb);

}  // namespace capi
