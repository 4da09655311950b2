// The token makers' PKCS#11 extension function lists and the Rutoken extended token information.
// Shared by the token layer and by the software token module, so both sides agree on the layout.
// Entries the program does not use are kept as reserved placeholders: only their count matters.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

extern "C" {

// Extended token information of a Rutoken: 32-bit fields, 156 bytes in all; the first field holds the size.
struct TOKEN_INFO_EXTENDED
{
    uint32_t ulSizeofThisStructure;
    uint32_t ulTokenType;
    uint32_t reserved[33];
    uint32_t ulTokenClass;
    uint32_t reserved2[3];
};

constexpr uint32_t TOKEN_INFO_EXTENDED_SIZE = 156;
constexpr uint32_t TOKEN_TYPE_RUTOKEN_LITE = 2;
constexpr uint32_t TOKEN_TYPE_RUTOKEN_S = 3;
constexpr uint32_t TOKEN_CLASS_ECP = 1;

// Flags of the PKCS#7 signing entries.
constexpr CK_ULONG PKCS7_DETACHED_SIGNATURE = 1;

// Signs data with the certificate's key; the signature (DER CMS SignedData) is allocated by the module and released
// through the list's buffer release entry.
typedef CK_RV (*CK_TOKEN_PKCS7_SIGN)(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                                     CK_OBJECT_HANDLE hCert, CK_BYTE_PTR* ppEnvelope, CK_ULONG_PTR pEnvelopeLen,
                                     CK_OBJECT_HANDLE hPrivKey, CK_OBJECT_HANDLE_PTR phCertificates,
                                     CK_ULONG ulCertificatesLen, CK_ULONG flags);
// A readable description of a certificate object, allocated by the module.
typedef CK_RV (*CK_TOKEN_GET_CERTIFICATE_INFO_TEXT)(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hCert,
                                                    CK_CHAR_PTR* pInfo, CK_ULONG_PTR pInfoLen);
// Releases a buffer returned by one of the entries above.
typedef CK_RV (*CK_TOKEN_FREE_BUFFER)(CK_BYTE_PTR pBuffer);
typedef CK_RV (*CK_TOKEN_GET_TOKEN_INFO_EXTENDED)(CK_SLOT_ID slotID, TOKEN_INFO_EXTENDED* pInfo);
typedef void (*CK_TOKEN_RESERVED)(void);

// Rutoken extension list, from C_EX_GetFunctionListExtended.
struct CK_FUNCTION_LIST_EXTENDED
{
    CK_VERSION version;
    CK_TOKEN_RESERVED reserved0[2];
    CK_TOKEN_GET_TOKEN_INFO_EXTENDED C_EX_GetTokenInfoExtended;
    CK_TOKEN_RESERVED reserved3[4];
    CK_TOKEN_GET_CERTIFICATE_INFO_TEXT C_EX_GetCertificateInfoText;
    CK_TOKEN_PKCS7_SIGN C_EX_PKCS7Sign;
    CK_TOKEN_RESERVED reserved9;
    CK_TOKEN_FREE_BUFFER C_EX_FreeBuffer;
};
typedef CK_FUNCTION_LIST_EXTENDED* CK_FUNCTION_LIST_EXTENDED_PTR;
typedef CK_RV (*CK_C_EX_GetFunctionListExtended)(CK_FUNCTION_LIST_EXTENDED_PTR* ppFunctionList);

// JaCarta extension list, from JC_GetFunctionList.
struct JC_FUNCTION_LIST
{
    CK_VERSION version;
    CK_TOKEN_RESERVED reserved0[44];
    CK_TOKEN_PKCS7_SIGN JC_PKCS7_Sign;
    CK_TOKEN_RESERVED reserved45[15];
    CK_TOKEN_GET_CERTIFICATE_INFO_TEXT JC_GetCertificateInfo;
    CK_TOKEN_RESERVED reserved61[2];
    CK_TOKEN_FREE_BUFFER JC_FreeBuffer;
};
typedef JC_FUNCTION_LIST* JC_FUNCTION_LIST_PTR;
typedef CK_RV (*JC_C_GetFunctionList)(JC_FUNCTION_LIST_PTR* ppFunctionList);

}  // extern "C"

static_assert(sizeof(TOKEN_INFO_EXTENDED) == TOKEN_INFO_EXTENDED_SIZE, "extended token information is 156 bytes");
static_assert(offsetof(TOKEN_INFO_EXTENDED, ulTokenType) == 4, "type code at byte 4");
static_assert(offsetof(TOKEN_INFO_EXTENDED, ulTokenClass) == 140, "class code at byte 140");
