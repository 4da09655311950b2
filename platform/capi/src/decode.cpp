// CryptDecodeObject: DER structures into the flat CryptoAPI layouts. The structure type is either a small integer
// (X509_NAME, PKCS_UTC_TIME, ...) or an object identifier string ("2.5.29.31", ...).
#include "decode_layout.h"

#include <cstdint>
#include <cstring>

namespace capi {

// Runs the layout twice: first with a null FlatLayout to measure, then, if the caller's buffer is
// big enough, again to write into it. A null buffer gets only the size and TRUE. A short buffer
// gets the size and ERROR_MORE_DATA. The layout function must produce the same layout on both
// runs.
BOOL finishDecode(const std::function<void(FlatLayout&)>& layout, void* pvStructInfo, DWORD* pcbStructInfo)
{
    FlatLayout measure(nullptr);
    layout(measure);
    const size_t size = measure.size();
    // The size must fit the DWORD that reports it.
    if (size > 0xFFFFFFFFu)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_ERROR));
    if (!pvStructInfo) {
        *pcbStructInfo = static_cast<DWORD>(size);
        return TRUE;
    }
    if (*pcbStructInfo < size) {
        *pcbStructInfo = static_cast<DWORD>(size);
        return fail(ERROR_MORE_DATA);
    }
    FlatLayout fill(static_cast<BYTE*>(pvStructInfo));
    layout(fill);
    *pcbStructInfo = static_cast<DWORD>(size);
    return TRUE;
}

namespace {

using Decoder = BOOL (*)(const BYTE*, DWORD, void*, DWORD*);

BOOL decodeNameAnsi(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    return decodeName(der, len, false, pv, pcb);
}

BOOL decodeNameUnicode(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    return decodeName(der, len, true, pv, pcb);
}

struct TypeEntry
{
    uintptr_t number;
    const char* oid;
    Decoder decoder;
};

// Entries with a null oid match only by number. Both name-value types share decodeNameValue.
const TypeEntry kTypes[] = {
    {reinterpret_cast<uintptr_t>(CAPI_X509_NAME), nullptr, decodeNameAnsi},
    {reinterpret_cast<uintptr_t>(X509_UNICODE_NAME), nullptr, decodeNameUnicode},
    {reinterpret_cast<uintptr_t>(X509_NAME_VALUE), nullptr, decodeNameValue},
    {reinterpret_cast<uintptr_t>(X509_UNICODE_NAME_VALUE), nullptr, decodeNameValue},
    {reinterpret_cast<uintptr_t>(PKCS_UTC_TIME), szOID_RSA_signingTime, decodeTime},
    {reinterpret_cast<uintptr_t>(CAPI_PKCS7_SIGNER_INFO), nullptr, decodeSignerInfo},
    {reinterpret_cast<uintptr_t>(X509_CRL_DIST_POINTS), szOID_CRL_DIST_POINTS, decodeCrlDistPoints},
    {reinterpret_cast<uintptr_t>(X509_CERT_POLICIES), szOID_CERT_POLICIES, decodeCertPolicies},
    {reinterpret_cast<uintptr_t>(X509_AUTHORITY_INFO_ACCESS), szOID_AUTHORITY_INFO_ACCESS, decodeAuthorityInfoAccess},
    {reinterpret_cast<uintptr_t>(X509_KEY_USAGE), szOID_KEY_USAGE, decodeKeyUsage},
    {reinterpret_cast<uintptr_t>(X509_ENHANCED_KEY_USAGE), szOID_ENHANCED_KEY_USAGE, decodeEnhancedKeyUsage},
    {reinterpret_cast<uintptr_t>(X509_BASIC_CONSTRAINTS2), szOID_BASIC_CONSTRAINTS2, decodeBasicConstraints2},
    {reinterpret_cast<uintptr_t>(X509_ENUMERATED), szOID_CRL_REASON_CODE, decodeEnumerated},
};

Decoder findDecoder(LPCSTR structType)
{
    const auto number = reinterpret_cast<uintptr_t>(structType);
    // Values up to 0xFFFF are predefined type numbers cast to a pointer, and larger values are
    // pointers to OID strings. For example, the X509_KEY_USAGE constant matches by number and
    // szOID_KEY_USAGE matches by string.
    const bool isNumber = number <= 0xFFFF;
    for (const TypeEntry& t : kTypes) {
        if (isNumber ? t.number == number : (t.oid && std::strcmp(t.oid, structType) == 0))
            return t.decoder;
    }
    return nullptr;
}

}  // namespace

}  // namespace capi

BOOL CryptDecodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const BYTE* pbEncoded, DWORD cbEncoded,
                       DWORD dwFlags, void* pvStructInfo, DWORD* pcbStructInfo)
{
    if (!lpszStructType || !pcbStructInfo)
        return capi::fail(static_cast<DWORD>(E_INVALIDARG));
    // Lacking both encoding bits gives the same error as an unknown structure type.
    if ((dwCertEncodingType & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)) == 0)
        return capi::fail(ERROR_FILE_NOT_FOUND);
    // Only caller-supplied buffers are supported.
    if (dwFlags & CRYPT_DECODE_ALLOC_FLAG)
        return capi::fail(static_cast<DWORD>(E_INVALIDARG));
    capi::Decoder decoder = capi::findDecoder(lpszStructType);
    if (!decoder)
        return capi::fail(ERROR_FILE_NOT_FOUND);
    // Empty input is rejected only after the type is known, so an unknown type reports
    // ERROR_FILE_NOT_FOUND first.
    if (!pbEncoded || cbEncoded == 0)
        return capi::fail(static_cast<DWORD>(CRYPT_E_ASN1_ERROR));
    return decoder(pbEncoded, cbEncoded, pvStructInfo, pcbStructInfo);
}
