// CertNameToStrW: a DER name as text, attributes in encoded order.
#include "names_internal.h"
#include "names_keys.h"
#include "osslfree.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

namespace capi {

namespace {

// Quoting is needed when the value starts or ends with a space or tab, or holds any of the
// separators, quote, CR, LF, '<', '>', '#' or ';'; for example "a, b" or " x" need it, and "Acme
// Ltd" does not. An empty value is never quoted.
bool needsQuotes(const std::u16string& v)
{
    if (v.empty())
        return false;
    if (v.front() == u' ' || v.back() == u' ' || v.front() == u'\t' || v.back() == u'\t')
        return true;
    for (char16_t c : v) {
        switch (c) {
        case u',':
        case u'+':
        case u'=':
        case u'"':
        case u'\r':
        case u'\n':
        case u'<':
        case u'>':
        case u'#':
        case u';':
            return true;
        default:
            break;
        }
    }
    return false;
}

// Wraps the value in double quotes and doubles each quote inside it, so ab"c becomes "ab""c".
std::u16string quoted(const std::u16string& v)
{
    std::u16string out = u"\"";
    for (char16_t c : v) {
        if (c == u'"')
            out += u"\"\"";
        else
            out.push_back(c);
    }
    return out + u"\"";
}

// For SEQUENCE, SET and OTHER, the string already holds the complete DER, so it is copied as is.
// Other types are encoded with i2d_ASN1_TYPE, which adds the tag and length. Both paths leave an
// OpenSSL buffer that must be freed. Each byte becomes two uppercase digits after '#'.
std::u16string hexOfDer(const ASN1_STRING* value)
{
    static const char digits[] = "0123456789ABCDEF";
    ASN1_TYPE any;
    any.type = ASN1_STRING_type(value);
    any.value.asn1_string = const_cast<ASN1_STRING*>(value);
    unsigned char* der = nullptr;
    int len;
    if (any.type == V_ASN1_SEQUENCE || any.type == V_ASN1_SET || any.type == V_ASN1_OTHER) {
        len = ASN1_STRING_length(value);
        der = static_cast<unsigned char*>(OPENSSL_memdup(ASN1_STRING_get0_data(value), static_cast<size_t>(len)));
    } else {
        len = i2d_ASN1_TYPE(&any, &der);
    }
    std::u16string out = u"#";
    for (int i = 0; i < len; ++i) {
        out.push_back(static_cast<char16_t>(digits[der[i] >> 4]));
        out.push_back(static_cast<char16_t>(digits[der[i] & 0x0F]));
    }
    OPENSSL_free(der);
    return out;
}

}  // namespace

std::u16string attributeText(const ASN1_STRING* value)
{
    // Values whose type maps to CERT_RDN_ENCODED_BLOB print as "#" plus hex DER. Every other value
    // prints as its UTF-16 text.
    if (rdnValueType(ASN1_STRING_type(value)) == CERT_RDN_ENCODED_BLOB)
        return hexOfDer(value);
    return asn1Utf16(value);
}

std::u16string nameToString(const X509_NAME* name, DWORD strType)
{
    // The low 16 bits choose the format: simple, OID or X.500 keys. The higher bits are flags that
    // pick the RDN separator, quoting and order.
    const DWORD format = strType & 0xFFFF;
    std::u16string rdnSep = u", ";
    if (strType & CERT_NAME_STR_SEMICOLON_FLAG)
        rdnSep = u"; ";
    else if (strType & CERT_NAME_STR_CRLF_FLAG)
        rdnSep = u"\r\n";
    const std::u16string attrSep = u" + ";
    const bool quoting = (strType & CERT_NAME_STR_NO_QUOTING_FLAG) == 0;

    // Attribute texts grouped by RDN, in encoded order.
    std::vector<std::vector<std::u16string>> rdns;
    // Consecutive entries that share an X509_NAME_ENTRY_set index form one multi-valued RDN. For
    // example, entries with set indexes 0, 1, 1 give "CN=a, O=b + OU=c".
    int lastSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* e = X509_NAME_get_entry(name, i);
        std::u16string value = attributeText(X509_NAME_ENTRY_get_data(e));
        if (quoting && needsQuotes(value))
            value = quoted(value);
        std::u16string text;
        if (format == CERT_SIMPLE_NAME_STR) {
            text = value;
        } else {
            char oid[128];
            // Passing 1 asks for the dotted numeric form and never the short name. The key for the
            // X.500 format is then looked up from that dotted text.
            OBJ_obj2txt(oid, sizeof(oid), X509_NAME_ENTRY_get_object(e), 1);
            const std::string dotted(oid);
            text = (format == CERT_OID_NAME_STR ? std::u16string(dotted.begin(), dotted.end()) : x500KeyOfOid(dotted))
                   + u"=" + value;
        }
        const int set = X509_NAME_ENTRY_set(e);
        if (rdns.empty() || set != lastSet)
            rdns.emplace_back();
        rdns.back().push_back(text);
        lastSet = set;
    }
    // Only the order of the RDNs is reversed. Attributes within a multi-valued RDN keep their
    // encoded order.
    if (strType & CERT_NAME_STR_REVERSE_FLAG)
        std::reverse(rdns.begin(), rdns.end());
    std::u16string out;
    for (size_t r = 0; r < rdns.size(); ++r) {
        if (r)
            out += rdnSep;
        for (size_t a = 0; a < rdns[r].size(); ++a) {
            if (a)
                out += attrSep;
            out += rdns[r][a];
        }
    }
    return out;
}

// With no buffer or a zero size, returns the length needed including the terminator. Otherwise it
// copies as much as fits, always terminates, and returns the count written including the
// terminator. For example, "CN=a" into 3 chars writes "CN" and returns 3.
DWORD copyNameOut(const std::u16string& text, LPWSTR psz, DWORD csz)
{
    const auto needed = static_cast<DWORD>(text.size() + 1);
    if (!psz || csz == 0)
        return needed;
    const DWORD n = std::min<DWORD>(csz - 1, static_cast<DWORD>(text.size()));
    std::copy(text.begin(), text.begin() + n, psz);
    psz[n] = 0;
    return n + 1;
}

}  // namespace capi

DWORD CertNameToStrW(DWORD dwCertEncodingType, PCERT_NAME_BLOB pName, DWORD dwStrType, LPWSTR psz, DWORD csz)
{
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        capi::fail(static_cast<DWORD>(E_INVALIDARG));
        return 0;
    }
    // An absent name converts to the empty text, as a name without attributes does.
    if (pName && pName->cbData == 0)
        return capi::copyNameOut(std::u16string(), psz, csz);
    // On a decode failure, any buffer is left as an empty string and 0 is returned with the last
    // error set.
    std::unique_ptr<X509_NAME, OsslFree> name(capi::decodeX509Name(pName));
    if (!name) {
        capi::fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        if (psz && csz)
            psz[0] = 0;
        return 0;
    }
    return capi::copyNameOut(capi::nameToString(name.get(), dwStrType), psz, csz);
}
