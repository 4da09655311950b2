// CertStrToNameW: an X.500 name string ("CN=Name, O=\"A, B\", C=RU") to a DER name, attributes in string order.
#include "names_keys.h"
#include "osslfree.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

namespace capi {

namespace {

const char* const kNumericOids[] = {"1.2.643.3.131.1.1", "1.2.643.100.1", "1.2.643.100.3"};  // INN, OGRN, SNILS

// Decides which characters end an attribute. Comma, semicolon and CR/LF close an RDN, plus joins
// attributes within one RDN, and quoting allows a double-quoted value.
struct Separators
{
    bool comma = true;
    bool semicolon = true;
    bool plus = true;
    bool crlf = false;
    bool quoting = true;

    // Tests for a character that starts a new RDN. Plus is left out because it continues the
    // current one.
    bool isRdnEnd(char16_t c) const
    {
        return (comma && c == u',') || (semicolon && c == u';') || (crlf && (c == u'\r' || c == u'\n'));
    }
    // Tests for any character that ends a key or an unquoted value.
    bool isEnd(char16_t c) const { return isRdnEnd(c) || (plus && c == u'+'); }
};

bool isSpace(char16_t c)
{
    // CR and LF always count as space, so line breaks before an element are skipped even when they
    // are separators.
    return c == u' ' || c == u'\t' || (c == u'\r' || c == u'\n');
}

bool isPrintable(char16_t c)
{
    // Checks the PrintableString alphabet: letters, digits and these punctuation marks. The c != 0
    // test keeps strchr from matching the string's terminating zero.
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')
           || (c != 0 && c < 0x80 && std::strchr(" '()+,-./:=?", static_cast<char>(c)) != nullptr);
}

bool allOf(const std::u16string& text, bool (*pred)(char16_t))
{
    for (char16_t c : text) {
        if (!pred(c))
            return false;
    }
    return true;
}

bool isNumeric(char16_t c)
{
    // NumericString allows digits and space only.
    return (c >= u'0' && c <= u'9') || c == u' ';
}

bool isAscii(char16_t c)
{
    return c < 0x80;
}

// Adds the attribute with the value type its OID asks for; false with the error code on a value that cannot have
// that type.
bool addAttribute(X509_NAME* name, const std::string& oid, const std::u16string& value, bool newRdn, DWORD* error)
{
    // By this point the key has been resolved to a dotted OID, and OBJ_txt2obj with 1 accepts only
    // the numeric form.
    std::unique_ptr<ASN1_OBJECT, OsslFree> obj(OBJ_txt2obj(oid.c_str(), 1));
    if (!obj) {
        *error = static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING);
        return false;
    }
    int type;
    bool numeric = false;
    // The OIDs in kNumericOids get NumericString whatever the value looks like.
    for (const char* n : kNumericOids)
        numeric = numeric || oid == n;
    // Country must be a PrintableString, and email and domain component must be IA5String. A value
    // outside the required alphabet fails with the matching error instead of falling back to
    // another type.
    if (oid == szOID_COUNTRY_NAME) {
        type = V_ASN1_PRINTABLESTRING;
        if (!allOf(value, isPrintable)) {
            *error = static_cast<DWORD>(CRYPT_E_INVALID_PRINTABLE_STRING);
            return false;
        }
    } else if (oid == szOID_RSA_emailAddr || oid == szOID_DOMAIN_COMPONENT) {
        type = V_ASN1_IA5STRING;
        if (!allOf(value, isAscii)) {
            *error = static_cast<DWORD>(CRYPT_E_INVALID_IA5_STRING);
            return false;
        }
    } else if (numeric) {
        type = V_ASN1_NUMERICSTRING;
        if (!allOf(value, isNumeric)) {
            *error = static_cast<DWORD>(CRYPT_E_INVALID_NUMERIC_STRING);
            return false;
        }
    } else {
        // Other attributes take PrintableString when every character allows it and BMPString
        // otherwise. For example, "Acme" is printable, while a value with an underscore or a
        // non-ASCII letter becomes BMP.
        type = allOf(value, isPrintable) ? V_ASN1_PRINTABLESTRING : V_ASN1_BMPSTRING;
    }
    std::string bytes;
    // A BMPString gets each UTF-16 unit as two big-endian bytes. The other types keep only the low
    // byte, which the alphabet checks above have limited to ASCII.
    for (char16_t c : value) {
        if (type == V_ASN1_BMPSTRING)
            bytes.push_back(static_cast<char>(c >> 8));
        bytes.push_back(static_cast<char>(c & 0xFF));
    }
    // loc -1 appends the entry at the end. set 0 starts a new RDN, and set -1 joins the previous
    // entry's RDN, which is how "CN=A+O=B" puts both attributes in one RDN.
    if (!X509_NAME_add_entry_by_OBJ(name, obj.get(), type, reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<int>(bytes.size()), -1, newRdn ? 0 : -1)) {
        *error = static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING);
        return false;
    }
    return true;
}

// Parses the string into the name; on failure returns the offset of the element at fault.
bool parse(const std::u16string& s, const Separators& sep, X509_NAME* name, size_t* errorAt, DWORD* error)
{
    size_t i = 0;
    bool newRdn = true;
    const size_t n = s.size();
    // Each pass reads one key=value element. Empty or whitespace-only input gives a name with no
    // attributes.
    while (true) {
        while (i < n && isSpace(s[i]))
            ++i;
        if (i >= n)
            return true;
        const size_t elementStart = i;
        *errorAt = elementStart;
        *error = static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING);
        // Key, up to "=".
        size_t keyEnd = i;
        // The key runs up to '='. Meeting a separator or the end first means an element without
        // '=', which fails.
        while (keyEnd < n && s[keyEnd] != u'=' && !sep.isEnd(s[keyEnd]))
            ++keyEnd;
        if (keyEnd >= n || s[keyEnd] != u'=')
            return false;
        size_t k0 = i, k1 = keyEnd;
        while (k1 > k0 && isSpace(s[k1 - 1]))
            --k1;
        // Leading space was skipped above and trailing space is trimmed here. The key is then
        // matched case-insensitively or read as an OID.
        const std::string oid = x500KeyOid(s.substr(k0, k1 - k0));
        if (oid.empty())
            return false;
        i = keyEnd + 1;
        while (i < n && (s[i] == u' ' || s[i] == u'\t'))
            ++i;
        // Value, quoted or up to the next separator.
        std::u16string value;
        // A quoted value may contain separators, and a doubled quote stands for one quote: "A""B"
        // gives A"B. An unterminated quote fails.
        if (sep.quoting && i < n && s[i] == u'"') {
            ++i;
            while (true) {
                if (i >= n)
                    return false;
                if (s[i] == u'"') {
                    if (i + 1 < n && s[i + 1] == u'"') {
                        value.push_back(u'"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                value.push_back(s[i++]);
            }
            // After the closing quote only spaces may come before the separator or the end.
            // Anything else, as in "A"x, fails.
            while (i < n && isSpace(s[i]) && !sep.isEnd(s[i]))
                ++i;
            if (i < n && !sep.isEnd(s[i]))
                return false;
        } else {
            // An unquoted value runs to the next separator with trailing space trimmed. An empty
            // value is allowed.
            const size_t v0 = i;
            while (i < n && !sep.isEnd(s[i]))
                ++i;
            size_t v1 = i;
            while (v1 > v0 && isSpace(s[v1 - 1]))
                --v1;
            value = s.substr(v0, v1 - v0);
        }
        if (!addAttribute(name, oid, value, newRdn, error))
            return false;
        if (i >= n)
            return true;
        // The separator that ended this element decides whether the next attribute opens a new
        // RDN. A separator at the very end leaves nothing more to read.
        newRdn = sep.isRdnEnd(s[i]);
        ++i;
    }
}

}  // namespace

}  // namespace capi

BOOL CertStrToNameW(DWORD dwCertEncodingType, LPCWSTR pszX500, DWORD dwStrType, void* /*pvReserved*/, BYTE* pbEncoded,
                    DWORD* pcbEncoded, LPCWSTR* ppszError)
{
    if (ppszError)
        *ppszError = nullptr;
    // Only the X.509 name encoding is supported, and pcbEncoded must be present to receive the
    // size.
    if (!pszX500 || !pcbEncoded || (dwCertEncodingType & X509_ASN_ENCODING) == 0)
        return capi::fail(static_cast<DWORD>(E_INVALIDARG));
    // The low 16 bits pick the string format. The X500 and OID formats are parsed the same way.
    const DWORD format = dwStrType & 0xFFFF;
    if (format != CERT_X500_NAME_STR && format != CERT_OID_NAME_STR)
        return capi::fail(static_cast<DWORD>(E_INVALIDARG));
    capi::Separators sep;
    // Any of these flags replaces the default separators with just the flagged ones. Without them,
    // both comma and semicolon end an RDN.
    if (dwStrType & (CERT_NAME_STR_SEMICOLON_FLAG | CERT_NAME_STR_COMMA_FLAG | CERT_NAME_STR_CRLF_FLAG)) {
        sep.comma = (dwStrType & CERT_NAME_STR_COMMA_FLAG) != 0;
        sep.semicolon = (dwStrType & CERT_NAME_STR_SEMICOLON_FLAG) != 0;
        sep.crlf = (dwStrType & CERT_NAME_STR_CRLF_FLAG) != 0;
    }
    sep.plus = (dwStrType & CERT_NAME_STR_NO_PLUS_FLAG) == 0;
    sep.quoting = (dwStrType & CERT_NAME_STR_NO_QUOTING_FLAG) == 0;

    const std::u16string text(pszX500);
    std::unique_ptr<X509_NAME, OsslFree> name(X509_NAME_new());
    size_t errorAt = 0;
    DWORD error = 0;
    // On failure, ppszError points into the caller's string at the element that failed. If the
    // name could not even be allocated, it points at the string's start.
    if (!name || !capi::parse(text, sep, name.get(), &errorAt, &error)) {
        if (ppszError)
            *ppszError = pszX500 + errorAt;
        return capi::fail(error ? error : static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING));
    }
    unsigned char* der = nullptr;
    const int len = i2d_X509_NAME(name.get(), &der);
    if (len <= 0)
        return capi::fail(static_cast<DWORD>(CRYPT_E_INVALID_X500_STRING));
    std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(der, [](unsigned char* p) { OPENSSL_free(p); });
    // A null buffer only asks for the size.
    if (!pbEncoded) {
        *pcbEncoded = static_cast<DWORD>(len);
        return TRUE;
    }
    // A short buffer gets the needed size back with ERROR_MORE_DATA, and nothing is written.
    if (*pcbEncoded < static_cast<DWORD>(len)) {
        *pcbEncoded = static_cast<DWORD>(len);
        return capi::fail(ERROR_MORE_DATA);
    }
    std::memcpy(pbEncoded, der, static_cast<size_t>(len));
    *pcbEncoded = static_cast<DWORD>(len);
    return TRUE;
}
