// CryptMsgGetParam: the certificates of a SignedData and the recipients of an EnvelopedData.
#include "decode_layout.h"
#include "msg_param_internal.h"
#include "osslfree.h"

namespace capi {

namespace {

// Key-transport recipients, the only ones these parameters list.
std::vector<CMS_RecipientInfo*> keyTransRecipients(CryptMsg* msg)
{
    std::vector<CMS_RecipientInfo*> out;
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(msg->cms);
    for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
        CMS_RecipientInfo* info = sk_CMS_RecipientInfo_value(infos, i);
        // Other kinds are skipped, so an index here counts key-transport recipients only. It can
        // differ from the position used by CMSG_CMS_RECIPIENT_INFO_PARAM, which counts every kind.
        if (CMS_RecipientInfo_type(info) == CMS_RECIPINFO_TRANS)
            out.push_back(info);
    }
    return out;
}

// Returns true for EnvelopedData; otherwise it returns the result of fail after recording
// CRYPT_E_INVALID_MSG_TYPE.
bool needsEnveloped(CryptMsg* msg)
{
    return msg->msgType == CMSG_ENVELOPED || fail(CRYPT_E_INVALID_MSG_TYPE);
}

}  // namespace

BOOL msgCertCount(CryptMsg* msg, void* pv, DWORD* pcb)
{
    if (msg->msgType != CMSG_SIGNED)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    // CMS_get1_certs returns a new stack that OsslFree releases on return, and it is fetched again
    // on every call. A message without certificates yields null, which is counted as 0.
    std::unique_ptr<STACK_OF(X509), OsslFree> certs(CMS_get1_certs(msg->cms));
    const DWORD count = certs ? static_cast<DWORD>(sk_X509_num(certs.get())) : 0;
    return msgCopyOut(&count, sizeof count, pv, pcb);
}

BOOL msgCert(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb)
{
    if (msg->msgType != CMSG_SIGNED)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    std::unique_ptr<STACK_OF(X509), OsslFree> certs(CMS_get1_certs(msg->cms));
    // The index is checked against the freshly fetched stack; a null stack makes every index
    // invalid.
    if (!certs || index >= static_cast<DWORD>(sk_X509_num(certs.get())))
        return fail(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
    const std::vector<BYTE> der = derOf(sk_X509_value(certs.get(), static_cast<int>(index)), i2d_X509);
    // An empty encoding from derOf means that i2d_X509 failed.
    if (der.empty())
        return fail(CRYPT_E_BAD_ENCODE);
    return msgCopyOut(der.data(), der.size(), pv, pcb);
}

BOOL msgRecipientCount(CryptMsg* msg, void* pv, DWORD* pcb)
{
    if (!needsEnveloped(msg))
        return FALSE;
    const DWORD count = static_cast<DWORD>(keyTransRecipients(msg).size());
    return msgCopyOut(&count, sizeof count, pv, pcb);
}

BOOL msgRecipientInfo(CryptMsg* msg, DWORD index, void* pv, DWORD* pcb)
{
    if (!needsEnveloped(msg))
        return FALSE;
    const std::vector<CMS_RecipientInfo*> recipients = keyTransRecipients(msg);
    if (index >= recipients.size())
        return fail(static_cast<DWORD>(CRYPT_E_INVALID_INDEX));
    X509_NAME* issuer = nullptr;
    ASN1_INTEGER* serial = nullptr;
    // Only recipients named by issuer and serial number can be returned; one named by a subject
    // key identifier has no issuer, so it fails with CRYPT_E_RECIPIENT_NOT_FOUND.
    if (!CMS_RecipientInfo_ktri_get0_signer_id(recipients[index], nullptr, &issuer, &serial) || !issuer || !serial)
        return fail(CRYPT_E_RECIPIENT_NOT_FOUND);
    // The result is a CERT_INFO that holds only the recipient's issuer and serial number.
    return msgIssuerSerialInfo(issuer, serial, pv, pcb);
}

}  // namespace capi
