// One deleter for the OpenSSL objects held in std::unique_ptr: std::unique_ptr<X509, OsslFree>.
#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

// One deleter type for unique_ptr of any type listed here. The overload is chosen by the pointer's
// type, and a type with no overload does not compile.
struct OsslFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
    // BIO_free frees this one BIO, not a chain pushed behind it.
    void operator()(BIO* bio) const { BIO_free(bio); }
    void operator()(BIGNUM* bn) const { BN_free(bn); }
    void operator()(X509* cert) const { X509_free(cert); }
    void operator()(X509_NAME* name) const { X509_NAME_free(name); }
    void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
    void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
    void operator()(ASN1_OBJECT* obj) const { ASN1_OBJECT_free(obj); }
    // ASN1_TIME, ASN1_OCTET_STRING and ASN1_INTEGER are all ASN1_STRING.
    void operator()(ASN1_STRING* str) const { ASN1_STRING_free(str); }
    void operator()(ASN1_TYPE* any) const { ASN1_TYPE_free(any); }
    void operator()(PKCS7_SIGNER_INFO* si) const { PKCS7_SIGNER_INFO_free(si); }
    void operator()(GENERAL_NAMES* names) const { GENERAL_NAMES_free(names); }
    // Frees each certificate in the stack, then the stack itself.
    void operator()(STACK_OF(X509) * certs) const { sk_X509_pop_free(certs, X509_free); }
};
