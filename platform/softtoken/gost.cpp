// GOST signatures and certificate descriptions of the software token, over OpenSSL and its GOST engine.
#include "softtoken.h"

#include "gostengine.h"
#include "osslfree.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>

namespace softtoken {
namespace {

// OpenSSL objects freed by OsslFree when they go out of scope.
template <typename T>
using Owned = std::unique_ptr<T, OsslFree>;

// d2i_X509 advances p past what it parsed. Leftover bytes, for example a 900-byte file whose
// certificate ends at byte 850, make the result null.
Owned<X509> parseCert(const Bytes& der)
{
    const unsigned char* p = der.data();
    Owned<X509> cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (cert && p != der.data() + der.size())
        cert.reset();
    return cert;
}

std::string bioText(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // The memory BIO's contents are not zero-terminated, so the size bounds the copy.
    return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

// Serial bytes as lowercase hex separated by spaces, for example {0x01, 0xAB} gives "01 ab".
std::string serialText(const X509* cert)
{
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    std::string text;
    for (int i = 0; i < serial->length; ++i) {
        char pair[4];
        // Four bytes hold a space, two digits and the terminator.
        std::snprintf(pair, sizeof pair, i ? " %02x" : "%02x", serial->data[i]);
        text += pair;
    }
    return text;
}

std::string timeText(const ASN1_TIME* time)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    ASN1_TIME_print(bio.get(), time);
    return bioText(bio.get());
}

// One line per name, "CN=value, O=value, ..." in the certificate's order, values in UTF-8.
std::string nameLine(const X509_NAME* name)
{
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    // Puts ", " between entries and uses short field names; values are converted to UTF-8 and
    // control characters are escaped.
    const unsigned long flags =
        XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN | ASN1_STRFLGS_UTF8_CONVERT | ASN1_STRFLGS_ESC_CTRL;
    X509_NAME_print_ex(bio.get(), name, 0, flags);
    return bioText(bio.get());
}

// "\XX" for every byte outside printable ASCII and for the escape characters themselves.
std::string escaped(const unsigned char* data, int length)
{
    std::string text;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        // For example a backslash becomes "\5C" and byte 0xD0 becomes "\D0", so the output stays
        // printable ASCII.
        if (c < 0x20 || c > 0x7e || c == '\\' || c == '%') {
            char code[4];
            std::snprintf(code, sizeof code, "\\%02X", c);
            text += code;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// One line per name entry, "CN=value" with escaped values.
std::string nameLines(const X509_NAME* name)
{
    std::string text;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        // An attribute OpenSSL has no name for is shown as UNDEF.
        const char* shortName = nid == NID_undef ? "UNDEF" : OBJ_nid2sn(nid);
        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        // An entry whose value cannot be converted is left out of the text.
        if (length < 0)
            continue;
        text += std::string(shortName) + "=" + escaped(utf8, length) + "\n";
        OPENSSL_free(utf8);
    }
    return text;
}

}  // namespace

// The DER-encoded subject name; empty when the certificate does not parse or the encoding fails.
Bytes certSubject(const Bytes& certDer)
{
    Owned<X509> cert = parseCert(certDer);
    if (!cert)
        return Bytes();
    // i2d allocates the output when given a null pointer; the copy into subject is made before it
    // is freed.
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(X509_get_subject_name(cert.get()), &der);
    if (length <= 0)
        return Bytes();
    Bytes subject(der, der + length);
    OPENSSL_free(der);
    return subject;
}

CK_RV cmsSign(const Bytes& certDer, const Bytes& keyPem, const unsigned char* data, CK_ULONG length, bool detached,
              Bytes& signature)
{
    // The GOST engine must be ready before a GOST key can be parsed or used.
    if (!ensureGostEngine())
        return CKR_FUNCTION_FAILED;
    Owned<X509> cert = parseCert(certDer);
    if (!cert)
        return CKR_ATTRIBUTE_VALUE_INVALID;
    Owned<BIO> keyBio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())));
    Owned<EVP_PKEY> key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // The key must pair with the certificate, or the signature would not verify against that
    // certificate.
    if (!key || X509_check_private_key(cert.get(), key.get()) != 1)
        return CKR_KEY_HANDLE_INVALID;
    static const unsigned char empty = 0;
    // With length 0, data may be null, so the address of a static byte is passed instead, with
    // length 0.
    Owned<BIO> in(BIO_new_mem_buf(length ? data : &empty, static_cast<int>(length)));
    // CMS_BINARY signs the bytes unchanged, without text line-ending conversion; CMS_DETACHED
    // leaves the content out of the signature.
    const unsigned int flags = CMS_BINARY | (detached ? CMS_DETACHED : 0);
    Owned<CMS_ContentInfo> cms(CMS_sign(cert.get(), key.get(), nullptr, in.get(), flags));
    if (!cms)
        return CKR_FUNCTION_FAILED;
    unsigned char* der = nullptr;
    const int size = i2d_CMS_ContentInfo(cms.get(), &der);
    if (size <= 0)
        return CKR_FUNCTION_FAILED;
    signature.assign(der, der + size);
    OPENSSL_free(der);
    return CKR_OK;
}

// One line per field, with each name on a single comma-separated line.
bool rutokenInfoText(const Bytes& certDer, std::string& text)
{
    Owned<X509> cert = parseCert(certDer);
    if (!cert)
        return false;
    text = "Serial number: " + serialText(cert.get()) + "\n" + "Subject: " + nameLine(X509_get_subject_name(cert.get()))
           + "\n" + "Issuer: " + nameLine(X509_get_issuer_name(cert.get())) + "\n"
           + "Not valid before: " + timeText(X509_get0_notBefore(cert.get())) + "\n"
           + "Not valid after: " + timeText(X509_get0_notAfter(cert.get())) + "\n";
    return true;
}

// Names are given as one escaped line per entry, each group under its own heading.
bool jacartaInfoText(const Bytes& certDer, std::string& text)
{
    Owned<X509> cert = parseCert(certDer);
    if (!cert)
        return false;
    text = "Subject:\n" + nameLines(X509_get_subject_name(cert.get())) + "Issuer:\n"
           + nameLines(X509_get_issuer_name(cert.get())) + "Serial: " + serialText(cert.get()) + "\n"
           + "Valid from: " + timeText(X509_get0_notBefore(cert.get())) + "\n"
           + "Valid to: " + timeText(X509_get0_notAfter(cert.get())) + "\n";
    return true;
}

}  // namespace softtoken
