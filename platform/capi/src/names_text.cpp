// Directory strings as UTF-16 text, and the value types of name attributes.
#include "capi_internal.h"
#include "osslfree.h"

#include <openssl/asn1.h>

#include <array>
#include <memory>
#include <string>

namespace capi {

namespace {

void appendCodePoint(std::u16string* out, uint32_t cp)
{
    // Code points above the BMP become a surrogate pair. U+1F600 minus 0x10000 is 0xF600, giving
    // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(cp));
    }
}

}  // namespace

bool utf8ToUtf16(const char* text, size_t len, std::u16string* out)
{
    std::u16string result;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < len) {
        unsigned char c = p[i];
        uint32_t cp;
        size_t extra;
        // The lead byte gives the sequence length and its payload bits. A stray continuation byte,
        // or a lead byte of 0xF8 or more, fails.
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            extra = 1;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            extra = 2;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // The whole sequence must fit within len, so a cut-off sequence fails.
        if (i + extra >= len)
            return false;
        for (size_t k = 1; k <= extra; ++k) {
            unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            // For example, C3 A9 starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms (C0 80 decodes to 0, below 0x80), values past U+10FFFF, and
        // surrogate code points.
        if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        appendCodePoint(&result, cp);
        i += extra + 1;
    }
    *out = std::move(result);
    // out is written only on full success, so a failure leaves it as it was.
    return true;
}

std::u16string asn1Utf16(const ASN1_STRING* value)
{
    std::u16string out;
    if (!value)
        return out;
    const unsigned char* data = ASN1_STRING_get0_data(value);
    size_t len = static_cast<size_t>(ASN1_STRING_length(value));
    switch (ASN1_STRING_type(value)) {
    case V_ASN1_BMPSTRING:
        // BMPString is big-endian UTF-16, and an odd last byte is dropped.
        for (size_t i = 0; i + 1 < len; i += 2)
            out.push_back(static_cast<char16_t>((data[i] << 8) | data[i + 1]));
        return out;
    case V_ASN1_UNIVERSALSTRING:
        // UniversalString is big-endian UTF-32, split into surrogates where needed. A trailing
        // partial unit is dropped.
        for (size_t i = 0; i + 3 < len; i += 4)
            appendCodePoint(&out, (uint32_t(data[i]) << 24) | (uint32_t(data[i + 1]) << 16)
                                      | (uint32_t(data[i + 2]) << 8) | data[i + 3]);
        return out;
    case V_ASN1_UTF8STRING:
    case V_ASN1_T61STRING:
        // Teletex is tried as UTF-8 too. If either type fails to decode, its bytes fall through to
        // the byte-per-character path below.
        if (utf8ToUtf16(reinterpret_cast<const char*>(data), len, &out))
            return out;
        break;
    default:
        break;
    }
    out.clear();
    // Every other type, and any failed UTF-8, maps each byte to the code unit of the same value,
    // as Latin-1.
    for (size_t i = 0; i < len; ++i)
        out.push_back(static_cast<char16_t>(data[i]));
    return out;
}

DWORD rdnValueType(int asn1Type)
{
    switch (asn1Type) {
    case V_ASN1_OCTET_STRING:
        return CERT_RDN_OCTET_STRING;
    case V_ASN1_NUMERICSTRING:
        return CERT_RDN_NUMERIC_STRING;
    case V_ASN1_PRINTABLESTRING:
        return CERT_RDN_PRINTABLE_STRING;
    case V_ASN1_T61STRING:
        return CERT_RDN_TELETEX_STRING;
    case V_ASN1_VIDEOTEXSTRING:
        return CERT_RDN_VIDEOTEX_STRING;
    case V_ASN1_IA5STRING:
        return CERT_RDN_IA5_STRING;
    case V_ASN1_GRAPHICSTRING:
        return CERT_RDN_GRAPHIC_STRING;
    case V_ASN1_VISIBLESTRING:
        return CERT_RDN_VISIBLE_STRING;
    case V_ASN1_GENERALSTRING:
        return CERT_RDN_GENERAL_STRING;
    case V_ASN1_UNIVERSALSTRING:
        return CERT_RDN_UNIVERSAL_STRING;
    case V_ASN1_BMPSTRING:
        return CERT_RDN_BMP_STRING;
    case V_ASN1_UTF8STRING:
        return CERT_RDN_UTF8_STRING;
    default:
        // Any other ASN.1 type is reported as an encoded blob.
        return CERT_RDN_ENCODED_BLOB;
    }
}

X509_NAME* decodeX509Name(const CERT_NAME_BLOB* blob)
{
    if (!blob || !blob->pbData || blob->cbData == 0)
        return nullptr;
    const unsigned char* p = blob->pbData;
    X509_NAME* name = d2i_X509_NAME(nullptr, &p, static_cast<long>(blob->cbData));
    // Bytes left over after the name mean the blob is not exactly one name, so it is rejected.
    if (name && p != blob->pbData + blob->cbData) {
        X509_NAME_free(name);
        return nullptr;
    }
    return name;
}

// The names decoded last on this thread, by their DER: callers ask for many parts of one subject or issuer in a
// row, each twice (the size, then the text), and a certificate's name never changes under its bytes.
std::shared_ptr<const X509_NAME> decodedX509Name(const CERT_NAME_BLOB* blob)
{
    struct Entry
    {
        std::string der;
        std::shared_ptr<const X509_NAME> name;
    };
    // Keeps four recent names per thread, replaced round-robin. Being thread_local, the cache is
    // never shared between threads.
    thread_local std::array<Entry, 4> recent;
    thread_local size_t next = 0;
    if (!blob || !blob->pbData || blob->cbData == 0)
        return nullptr;
    // The whole DER is the key, so equal bytes share one decoded name.
    const std::string der(reinterpret_cast<const char*>(blob->pbData), blob->cbData);
    for (const Entry& entry : recent) {
        if (entry.name && entry.der == der)
            return entry.name;
    }
    // A failed decode is not cached and is retried on the next call.
    std::shared_ptr<const X509_NAME> name(decodeX509Name(blob), OsslFree());
    if (!name)
        return nullptr;
    Entry& slot = recent[next];
    next = (next + 1) % recent.size();
    slot.der = der;
    // A caller holding a name that gets evicted keeps it alive through its own shared_ptr.
    slot.name = name;
    return name;
}

}  // namespace capi
