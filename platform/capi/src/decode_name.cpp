// Decoding of names (CERT_NAME_INFO) and of single directory strings (CERT_NAME_VALUE).
#include "decode_layout.h"
#include "osslfree.h"

#include <openssl/x509.h>

#include <memory>

namespace capi {

namespace {

// The bytes followed by a zero byte that the length does not count.
BYTE* copyBytes(FlatLayout& out, const unsigned char* data, DWORD len)
{
    BYTE* p = out.reserve<BYTE>(len + 1);
    if (len)
        std::memcpy(p, data, len);
    return p;
}

bool isStringType(int type)
{
    return rdnValueType(type) != CERT_RDN_ENCODED_BLOB && type != V_ASN1_OCTET_STRING;
}

// An attribute value as the Windows decoder lays it out: 8-bit strings as their bytes, BMP and UTF-8 strings as
// UTF-16, Universal strings as 32-bit code points, other values as their DER encoding. With `unicode` every string
// is UTF-16. Texts get a terminating zero that cbData does not count.
void layoutValue(FlatLayout& out, const ASN1_STRING* value, bool unicode, DWORD* valueType, CERT_RDN_VALUE_BLOB* blob)
{
    const int type = ASN1_STRING_type(value);
    *valueType = rdnValueType(type);
    if (!isStringType(type)) {
        if (type == V_ASN1_OCTET_STRING) {
            blob->cbData = static_cast<DWORD>(ASN1_STRING_length(value));
            blob->pbData = copyBytes(out, ASN1_STRING_get0_data(value), blob->cbData);
            return;
        }
        // Values that are no strings keep their whole encoding.
        *valueType = CERT_RDN_ENCODED_BLOB;
        if (type == V_ASN1_SEQUENCE || type == V_ASN1_SET || type == V_ASN1_OTHER) {
            // OpenSSL keeps the complete encoding of these.
            out.blob(ASN1_STRING_get0_data(value), static_cast<size_t>(ASN1_STRING_length(value)), blob);
            return;
        }
        ASN1_TYPE any;
        any.type = type;
        any.value.asn1_string = const_cast<ASN1_STRING*>(value);
        out.blob(derOf(&any, i2d_ASN1_TYPE), blob);
        return;
    }
    if (unicode || type == V_ASN1_BMPSTRING || type == V_ASN1_UTF8STRING) {
        std::u16string text = asn1Utf16(value);
        blob->pbData = reinterpret_cast<BYTE*>(out.wstring(text));
        blob->cbData = static_cast<DWORD>(text.size() * sizeof(WCHAR));
        return;
    }
    if (type == V_ASN1_UNIVERSALSTRING) {
        const unsigned char* d = ASN1_STRING_get0_data(value);
        const size_t count = static_cast<size_t>(ASN1_STRING_length(value)) / 4;
        auto* p = out.reserve<uint32_t>(count + 1);
        for (size_t i = 0; i < count; ++i)
            p[i] = (uint32_t(d[4 * i]) << 24) | (uint32_t(d[4 * i + 1]) << 16) | (uint32_t(d[4 * i + 2]) << 8)
                   | d[4 * i + 3];
        blob->pbData = reinterpret_cast<BYTE*>(p);
        blob->cbData = static_cast<DWORD>(count * 4);
        return;
    }
    blob->cbData = static_cast<DWORD>(ASN1_STRING_length(value));
    blob->pbData = copyBytes(out, ASN1_STRING_get0_data(value), blob->cbData);
}

}  // namespace

BOOL decodeName(const BYTE* der, DWORD len, bool unicode, void* pv, DWORD* pcb)
{
    CERT_NAME_BLOB blob = {len, const_cast<BYTE*>(der)};
    const std::shared_ptr<const X509_NAME> name = decodedX509Name(&blob);
    if (!name)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    const X509_NAME* n = name.get();
    return finishDecode(
        [n, unicode](FlatLayout& out) {
            auto* info = out.reserve<CERT_NAME_INFO>();
            const int count = X509_NAME_entry_count(n);
            // Entries sharing a set index form one RDN.
            std::vector<std::pair<int, int>> rdns;  // first entry, entry count
            for (int i = 0; i < count; ++i) {
                int set = X509_NAME_ENTRY_set(X509_NAME_get_entry(n, i));
                if (rdns.empty() || X509_NAME_ENTRY_set(X509_NAME_get_entry(n, rdns.back().first)) != set)
                    rdns.emplace_back(i, 1);
                else
                    ++rdns.back().second;
            }
            info->cRDN = static_cast<DWORD>(rdns.size());
            info->rgRDN = rdns.empty() ? nullptr : out.reserve<CERT_RDN>(rdns.size());
            for (size_t r = 0; r < rdns.size(); ++r) {
                CERT_RDN& rdn = info->rgRDN[r];
                rdn.cRDNAttr = static_cast<DWORD>(rdns[r].second);
                rdn.rgRDNAttr = out.reserve<CERT_RDN_ATTR>(rdn.cRDNAttr);
                for (int a = 0; a < rdns[r].second; ++a) {
                    const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, rdns[r].first + a);
                    CERT_RDN_ATTR& attr = rdn.rgRDNAttr[a];
                    attr.pszObjId = out.oid(X509_NAME_ENTRY_get_object(e));
                    layoutValue(out, X509_NAME_ENTRY_get_data(e), unicode, &attr.dwValueType, &attr.Value);
                }
            }
        },
        pv, pcb);
}

BOOL decodeNameValue(const BYTE* der, DWORD len, void* pv, DWORD* pcb)
{
    const unsigned char* p = der;
    std::unique_ptr<ASN1_TYPE, OsslFree> any(d2i_ASN1_TYPE(nullptr, &p, len));
    if (!any || p != der + len)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    if (!isStringType(any->type))
        return fail(static_cast<DWORD>(CRYPT_E_NOT_CHAR_STRING));
    const ASN1_STRING* value = any->value.asn1_string;
    return finishDecode(
        [value](FlatLayout& out) {
            auto* nv = out.reserve<CERT_NAME_VALUE>();
            layoutValue(out, value, true, &nv->dwValueType, &nv->Value);
        },
        pv, pcb);
}

}  // namespace capi
