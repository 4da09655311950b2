/*
 * Recognises certificates and CRLs in a file's bytes, which may be PEM blocks, one bare DER
 * object, or base64 text of one. parseCertFile picks the form: any "-----BEGIN " marker means PEM,
 * a first byte of 0x30 means DER, and anything else is tried as base64. Every DER candidate is
 * tried as a certificate, then a CRL, then a signed PKCS#7 bundle whose certificates and CRLs are
 * appended. Results are DER copies added to the two caller's lists. When nothing is found, the
 * last error is set, preferring the reason the certificate parser gave.
 */
#include "capi_core.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <algorithm>

#include <cstring>

namespace capi {

namespace {

// A certificate's exact DER when the bytes hold one (checked by making a context); the last error tells why not.
bool certDer(const BYTE* data, size_t len, std::vector<std::vector<BYTE>>* certs)
{
    PCCERT_CONTEXT cert = newCertContext(data, static_cast<DWORD>(len));
    if (!cert)
        return false;
    // The context's encoded bytes are the certificate's own DER; they are copied before the
    // context is freed.
    certs->emplace_back(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
    CertFreeCertificateContext(cert);
    return true;
}

bool crlDer(const BYTE* data, size_t len, std::vector<std::vector<BYTE>>* crls)
{
    const unsigned char* p = data;
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, static_cast<long>(len));
    if (!crl)
        return false;
    // d2i_X509_CRL advances p past the CRL, so [data, p) is exactly the CRL's DER even when other
    // bytes follow it.
    crls->emplace_back(data, p);
    X509_CRL_free(crl);
    return true;
}

bool pkcs7Der(const BYTE* data, size_t len, std::vector<std::vector<BYTE>>* certs, std::vector<std::vector<BYTE>>* crls)
{
    const unsigned char* p = data;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(len));
    if (!p7)
        return false;
    bool any = false;
    // Only the signed type carries certificate and CRL sets; any other PKCS#7 type returns false.
    if (PKCS7_type_is_signed(p7) && p7->d.sign) {
        for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) {
            unsigned char* der = nullptr;
            const int n = i2d_X509(sk_X509_value(p7->d.sign->cert, i), &der);
            if (n > 0)
                any = certDer(der, static_cast<size_t>(n), certs) || any;
            OPENSSL_free(der);
        }
        for (int i = 0; i < sk_X509_CRL_num(p7->d.sign->crl); ++i) {
            unsigned char* der = nullptr;
            const int n = i2d_X509_CRL(sk_X509_CRL_value(p7->d.sign->crl, i), &der);
            if (n > 0) {
                crls->emplace_back(der, der + n);
                any = true;
            }
            OPENSSL_free(der);
        }
    }
    PKCS7_free(p7);
    return any;
}

bool derObject(const BYTE* data, size_t len, std::vector<std::vector<BYTE>>* certs,
               std::vector<std::vector<BYTE>>* crls)
{
    if (certDer(data, len, certs))
        return true;
    // Saved because the CRL and PKCS#7 attempts may overwrite the last error; when all three fail,
    // the caller sees why the bytes were not a certificate.
    const DWORD certError = GetLastError();
    if (crlDer(data, len, crls) || pkcs7Der(data, len, certs, crls))
        return true;
    SetLastError(certError);
    return false;
}

bool pemBlocks(const std::vector<BYTE>& data, std::vector<std::vector<BYTE>>* certs,
               std::vector<std::vector<BYTE>>* crls)
{
    BIO* bio = BIO_new_mem_buf(data.data(), static_cast<int>(data.size()));
    bool any = false;
    // Stays CRYPT_E_ASN1_BADTAG unless a certificate block failed, for example when the file holds
    // only PEM types not handled here.
    DWORD error = static_cast<DWORD>(CRYPT_E_ASN1_BADTAG);
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* body = nullptr;
    long len = 0;
    // Each successful read allocates name, header and body, and all three are freed at the end of
    // the loop body. Reading stops at the end of the data or at a block it cannot read.
    while (PEM_read_bio(bio, &name, &header, &body, &len) == 1) {
        const std::string type = name;
        const size_t n = static_cast<size_t>(len);
        bool ok = false;
        if (type == "CERTIFICATE" || type == "X509 CERTIFICATE")
            ok = certDer(body, n, certs);
        else if (type == "X509 CRL")
            ok = crlDer(body, n, crls);
        else if (type == "PKCS7" || type == "CMS")
            ok = pkcs7Der(body, n, certs, crls);
        // Only a failing certificate block records its error, and the last such block wins.
        if (!ok && (type == "CERTIFICATE" || type == "X509 CERTIFICATE"))
            error = GetLastError();
        any = any || ok;
        OPENSSL_free(name);
        OPENSSL_free(header);
        OPENSSL_free(body);
    }
    BIO_free(bio);
    // Clears errors left by the block reads, including the one from the read that ended the loop.
    ERR_clear_error();
    if (!any)
        SetLastError(error);
    return any;
}

// Base64 text with any white space in it; false on any other character.
bool decodeBase64(const std::vector<BYTE>& text, std::vector<BYTE>* out)
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    unsigned value = 0;
    int bits = 0;
    bool padding = false;
    out->clear();
    // Each character adds 6 bits, and a byte is emitted whenever 8 are pending. For example,
    // "TWE=" gives 19, 22 and 4, which emit 0x4D and then 0x61, and the 2 leftover bits are
    // dropped.
    for (BYTE c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const size_t index = alphabet.find(static_cast<char>(c));
        // A base64 character after any '=' rejects the text, so padding can only close it.
        if (index == std::string::npos || padding)
            return false;
        value = (value << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<BYTE>((value >> bits) & 0xFF));
        }
    }
    // Empty or all-white-space text decodes to nothing and counts as not base64.
    return !out->empty();
}

bool contains(const std::vector<BYTE>& data, const char* text)
{
    const size_t n = std::strlen(text);
    return std::search(data.begin(), data.end(), text, text + n) != data.end();
}

}  // namespace

bool parseCertFile(const std::vector<BYTE>& data, std::vector<std::vector<BYTE>>* certs,
                   std::vector<std::vector<BYTE>>* crls)
{
    // Empty input reports CRYPT_E_ASN1_EOD.
    if (data.empty()) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_EOD));
        return false;
    }
    // A marker anywhere in the data, not only at its start, sends all of it to the PEM reader.
    if (contains(data, "-----BEGIN "))
        return pemBlocks(data, certs, crls);
    // 0x30 is the DER tag of a SEQUENCE, which begins a certificate, a CRL and a PKCS#7 object
    // alike.
    if (data[0] == 0x30)
        return derObject(data.data(), data.size(), certs, crls);
    std::vector<BYTE> decoded;
    if (decodeBase64(data, &decoded))
        return derObject(decoded.data(), decoded.size(), certs, crls);
    SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    return false;
}

}  // namespace capi
