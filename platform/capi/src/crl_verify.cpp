/*
 * Checks a certificate's or CRL's signature against the public key of an issuer certificate.
 * OpenSSL verifies directly here, without the signature cache. The provider, flags and extra
 * arguments are ignored. A null issuer type succeeds without any check. Bad arguments fail with
 * E_INVALIDARG and a signature that does not verify fails with NTE_BAD_SIGNATURE.
 */
#include "crl_internal.h"

#include <openssl/err.h>

using namespace capi;

BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV_LEGACY /*hCryptProv*/, DWORD dwCertEncodingType, DWORD dwSubjectType,
                                       void* pvSubject, DWORD dwIssuerType, void* pvIssuer, DWORD /*dwFlags*/,
                                       void* /*pvExtra*/)
{
    if (!(dwCertEncodingType & X509_ASN_ENCODING) || !pvSubject)
        return fail(DWORD(E_INVALIDARG));
    if (dwIssuerType == CRYPT_VERIFY_CERT_SIGN_ISSUER_NULL)
        return TRUE;
    if (dwIssuerType != CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT || !pvIssuer)
        return fail(DWORD(E_INVALIDARG));
    X509* issuer = certX509(static_cast<PCCERT_CONTEXT>(pvIssuer));
    EVP_PKEY* key = issuer ? X509_get0_pubkey(issuer) : nullptr;
    if (!key)
        return fail(DWORD(E_INVALIDARG));
    ensureGostEngine();
    int verified = 0;
    if (dwSubjectType == CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT) {
        X509* subject = certX509(static_cast<PCCERT_CONTEXT>(pvSubject));
        if (!subject)
            return fail(DWORD(E_INVALIDARG));
        verified = X509_verify(subject, key);
    } else if (dwSubjectType == CRYPT_VERIFY_CERT_SIGN_SUBJECT_CRL) {
        // pvSubject must be a CRL context made by this library, since crlImpl casts it to the
        // impl.
        verified = X509_CRL_verify(crlImpl(static_cast<PCCRL_CONTEXT>(pvSubject))->data->crl, key);
    } else {
        return fail(DWORD(E_INVALIDARG));
    }
    // Clears the errors a failed verification leaves in OpenSSL's queue.
    ERR_clear_error();
    return verified == 1 ? TRUE : fail(DWORD(NTE_BAD_SIGNATURE));
}
