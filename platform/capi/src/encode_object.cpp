/*
 * Implements CryptEncodeObject for two structure types: a CERT_NAME_VALUE becomes the DER of its
 * string type, and a FILETIME (PKCS_UTC_TIME or the signing-time OID) becomes a DER time. The
 * encoding is built in memory first and then copied out: a null output buffer only asks for the
 * size, and a short one fails with ERROR_MORE_DATA. Any other structure type fails with
 * ERROR_FILE_NOT_FOUND.
 */
#include "capi_internal.h"
#include "msg_der.h"

#include <openssl/asn1.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

const char kSigningTimeOid[] = "1.2.840.113549.1.9.5";

bool isOidType(LPCSTR type, const char* oid)
{
    // Predefined structure types are small integers cast to pointers, so a value with nothing
    // above its low 16 bits is never read as a string.
    return (reinterpret_cast<uintptr_t>(type) >> 16) != 0 && std::strcmp(type, oid) == 0;
}

std::u16string wideValue(const CERT_RDN_VALUE_BLOB& value)
{
    // An odd byte count drops its last byte: cbData 5 gives two UTF-16 units. memcpy lets pbData
    // be unaligned.
    std::u16string text(value.cbData / 2, u'\0');
    if (!text.empty())
        std::memcpy(&text[0], value.pbData, text.size() * 2);
    return text;
}

// CERT_NAME_VALUE -> the DER of the string type it names. Unicode types carry UTF-16 text, the others bytes.
bool encodeNameValue(const CERT_NAME_VALUE* value, capi::der::Bytes* out)
{
    const CERT_RDN_VALUE_BLOB& v = value->Value;
    // Null data is allowed only with zero length, since the copies below would read through it.
    if (v.cbData && !v.pbData)
        return capi::fail(E_INVALIDARG);
    static const struct
    {
        DWORD type;
        BYTE tag;
    } kByteTypes[] = {
        {CERT_RDN_OCTET_STRING, 0x04},   {CERT_RDN_NUMERIC_STRING, 0x12},  {CERT_RDN_PRINTABLE_STRING, 0x13},
        {CERT_RDN_TELETEX_STRING, 0x14}, {CERT_RDN_VIDEOTEX_STRING, 0x15}, {CERT_RDN_IA5_STRING, 0x16},
        {CERT_RDN_GRAPHIC_STRING, 0x19}, {CERT_RDN_VISIBLE_STRING, 0x1A},  {CERT_RDN_GENERAL_STRING, 0x1B}};
    for (const auto& t : kByteTypes) {
        if (t.type == value->dwValueType) {
            *out = capi::der::wrap(t.tag, capi::der::Bytes(v.pbData, v.pbData + v.cbData));
            return true;
        }
    }
    switch (value->dwValueType) {
    case CERT_RDN_ENCODED_BLOB:
        // An encoded blob is passed through unchanged but must be exactly one complete DER
        // element.
        if (!capi::der::isSingleTlv(v.pbData, v.cbData))
            return capi::fail(CRYPT_E_ASN1_BADTAG);
        out->assign(v.pbData, v.pbData + v.cbData);
        return true;
    case CERT_RDN_BMP_STRING: {
        capi::der::Bytes body;
        for (char16_t c : wideValue(v)) {
            // BMPString stores each UTF-16 unit big-endian: u'A' (0x0041) becomes 00 41.
            body.push_back(static_cast<BYTE>(c >> 8));
            body.push_back(static_cast<BYTE>(c & 0xFF));
        }
        *out = capi::der::wrap(0x1E, body);
        return true;
    }
    case CERT_RDN_UTF8_STRING: {
        const std::u16string text = wideValue(v);
        const std::string utf8 = capi::toUtf8(reinterpret_cast<LPCWSTR>(text.c_str()));
        *out = capi::der::wrap(0x0C, capi::der::Bytes(utf8.begin(), utf8.end()));
        return true;
    }
    default:
        return capi::fail(CRYPT_E_NOT_CHAR_STRING);
    }
}

// A FILETIME as UTCTime for the years 1950 to 2049, else GeneralizedTime.
bool encodeTime(const FILETIME* ft, capi::der::Bytes* out)
{
    const uint64_t ticks = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    // Sub-second ticks are dropped; ticks 116444736000000000 give 0 seconds, the start of 1970.
    const int64_t seconds = static_cast<int64_t>(ticks / 10000000ULL) - 11644473600LL;
    ASN1_TIME* time = ASN1_TIME_set(nullptr, static_cast<time_t>(seconds));
    if (!time)
        return capi::fail(CRYPT_E_BAD_ENCODE);
    // The first call only measures, and the second writes into the sized vector; the two lengths
    // must agree.
    const int len = i2d_ASN1_TIME(time, nullptr);
    out->assign(static_cast<size_t>(len > 0 ? len : 0), 0);
    BYTE* p = out->data();
    const bool ok = len > 0 && i2d_ASN1_TIME(time, &p) == len;
    ASN1_TIME_free(time);
    return ok ? true : capi::fail(CRYPT_E_BAD_ENCODE);
}

}  // namespace

BOOL CryptEncodeObject(DWORD dwCertEncodingType, LPCSTR lpszStructType, const void* pvStructInfo, BYTE* pbEncoded,
                       DWORD* pcbEncoded)
{
    if (!pcbEncoded || !pvStructInfo || !lpszStructType)
        return capi::fail(E_INVALIDARG);
    if (!(dwCertEncodingType & (X509_ASN_ENCODING | PKCS_7_ASN_ENCODING)))
        return capi::fail(ERROR_FILE_NOT_FOUND);
    capi::der::Bytes encoded;
    bool ok = false;
    // Structure types are compared as pointer values, so only the predefined constants match.
    if (lpszStructType == X509_NAME_VALUE)
        ok = encodeNameValue(static_cast<const CERT_NAME_VALUE*>(pvStructInfo), &encoded);
    else if (lpszStructType == PKCS_UTC_TIME || isOidType(lpszStructType, kSigningTimeOid))
        ok = encodeTime(static_cast<const FILETIME*>(pvStructInfo), &encoded);
    else
        return capi::fail(ERROR_FILE_NOT_FOUND);
    if (!ok)
        return FALSE;
    // The caller's capacity is saved first because *pcbEncoded also receives the size needed, even
    // when the call then fails.
    const DWORD have = *pcbEncoded;
    *pcbEncoded = static_cast<DWORD>(encoded.size());
    if (!pbEncoded)
        return TRUE;
    if (have < encoded.size())
        return capi::fail(ERROR_MORE_DATA);
    std::memcpy(pbEncoded, encoded.data(), encoded.size());
    return TRUE;
}
