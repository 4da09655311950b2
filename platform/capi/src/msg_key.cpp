/*
 * Finds the private key a signer signs with and maps a hash algorithm OID to an OpenSSL digest,
 * each setting the last error when it fails.
 */
#include "msg_internal.h"

#include <openssl/objects.h>

namespace capi {

EVP_PKEY* msgSignerKey(HCRYPTPROV prov, PCCERT_CONTEXT cert)
{
    if (prov) {
        EVP_PKEY* key = provPrivateKey(prov);
        if (!key) {
            SetLastError(static_cast<DWORD>(NTE_NO_KEY));
            return nullptr;
        }
        // The key goes back to the caller to free, so it takes a reference of its own.
        EVP_PKEY_up_ref(key);
        return key;
    }
    if (cert)
        return certPrivateKey(cert);
    SetLastError(static_cast<DWORD>(NTE_NO_KEY));
    return nullptr;
}

const EVP_MD* msgDigest(LPCSTR oid)
{
    ensureGostEngine();
    // The 1 makes OBJ_txt2obj accept only a numeric dotted OID, never a short or long name.
    ASN1_OBJECT* obj = oid ? OBJ_txt2obj(oid, 1) : nullptr;
    const EVP_MD* md = obj ? EVP_get_digestbyobj(obj) : nullptr;
    ASN1_OBJECT_free(obj);
    if (!md)
        SetLastError(static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO));
    return md;
}

}  // namespace capi
