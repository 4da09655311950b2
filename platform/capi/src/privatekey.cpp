/*
 * Finds the private key for a certificate through the key provider link stored in its properties.
 * The link is read under the properties mutex. The named container must exist and hold a key, and
 * that key must match the certificate's public key. Two entry points share this path:
 * certPrivateKey gives back its own reference to the key and releases the opened context, while
 * CryptAcquireCertificatePrivateKey hands the opened provider context to the caller, who releases
 * it with CryptReleaseContext.
 */
#include "capi_core.h"

#include <openssl/err.h>
#include <openssl/x509.h>

namespace capi {

namespace {

// The key container a certificate links to, opened; null with the last error set.
ProvContext* linkedContainer(PCCERT_CONTEXT cert, DWORD* keySpec)
{
    CertContextImpl* impl = certImpl(cert);
    KeyProvLink link;
    {
        // The link is copied out under the lock, so the mutex is not held while container files
        // are opened.
        std::lock_guard<std::mutex> lock(impl->props->mutex);
        if (!impl->props->props.hasKeyLink) {
            SetLastError(static_cast<DWORD>(CRYPT_E_NO_KEY_PROPERTY));
            return nullptr;
        }
        link = impl->props->props.keyLink;
    }
    const std::string container = toUtf8(link.container.c_str());
    const bool machine = (link.flags & CRYPT_MACHINE_KEYSET) != 0;
    if (!containerExists(container, machine)) {
        SetLastError(static_cast<DWORD>(NTE_BAD_KEYSET));
        return nullptr;
    }
    ProvContext* ctx = openContainerContext(container, machine, link.provType, toUtf8(link.provider.c_str()));
    if (!ctx->key) {
        CryptReleaseContext(reinterpret_cast<HCRYPTPROV>(ctx), 0);
        SetLastError(static_cast<DWORD>(NTE_NO_KEY));
        return nullptr;
    }
    // A container holding another key (replaced, or named by the link of another certificate) is not this
    // certificate's: what it signed would name this certificate and fail every check.
    if (X509_check_private_key(certX509(cert), ctx->key) != 1) {
        // Drops the OpenSSL errors queued by the failed check so they do not surface in later
        // unrelated calls.
        ERR_clear_error();
        CryptReleaseContext(reinterpret_cast<HCRYPTPROV>(ctx), 0);
        SetLastError(static_cast<DWORD>(NTE_BAD_PUBLIC_KEY));
        return nullptr;
    }
    if (keySpec)
        *keySpec = link.keySpec ? link.keySpec : AT_KEYEXCHANGE;
    return ctx;
}

}  // namespace

EVP_PKEY* certPrivateKey(PCCERT_CONTEXT cert)
{
    if (!cert) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    ProvContext* ctx = linkedContainer(cert, nullptr);
    if (!ctx)
        return nullptr;
    EVP_PKEY* key = ctx->key;
    // Takes a reference before releasing the context, whose destructor frees its key, so the
    // returned key stays valid. The caller owns one reference.
    EVP_PKEY_up_ref(key);
    CryptReleaseContext(reinterpret_cast<HCRYPTPROV>(ctx), 0);
    return key;
}

}  // namespace capi

using namespace capi;

// The flags and reserved arguments are ignored. The handle is zeroed first, so on failure it reads
// 0 and the last error comes from linkedContainer.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD, void*,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey, DWORD* pdwKeySpec,
                                       BOOL* pfCallerFreeProvOrNCryptKey)
{
    if (!pCert || !phCryptProvOrNCryptKey)
        return fail(static_cast<DWORD>(E_INVALIDARG));
    *phCryptProvOrNCryptKey = 0;
    DWORD keySpec = AT_KEYEXCHANGE;
    ProvContext* ctx = linkedContainer(pCert, &keySpec);
    if (!ctx)
        return FALSE;
    *phCryptProvOrNCryptKey = reinterpret_cast<HCRYPTPROV>(ctx);
    if (pdwKeySpec)
        *pdwKeySpec = keySpec;
    // The handle is a full provider context, so the caller must always free it.
    if (pfCallerFreeProvOrNCryptKey)
        *pfCallerFreeProvOrNCryptKey = TRUE;
    return TRUE;
}
