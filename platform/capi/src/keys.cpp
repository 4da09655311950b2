/*
 * Implements the CryptoAPI key calls over OpenSSL GOST keys. A key handle is a heap KeyHandle
 * registered as HandleKind::Key, holding its own reference on the provider context and on the
 * EVP_PKEY; CryptDestroyKey releases both. CryptGenKey makes a key, writes it to the container
 * unless the context is verify-only, and installs it as the context's key. CryptGetUserKey and
 * CryptExportPublicKeyInfo read that key. CryptImportPublicKeyInfo rebuilds SubjectPublicKeyInfo
 * DER from the structure and takes the key only after a public-key check.
 */
#include "capi_core.h"

#include "msg_der.h"
#include "osslfree.h"

#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

namespace capi {

namespace {

struct KeyHandle
{
    // Released through CryptReleaseContext when the handle is destroyed.
    ProvContext* prov = nullptr;  // one reference held
    EVP_PKEY* key = nullptr;
    // Default only; newKeyHandle sets it on every handle.
    DWORD spec = AT_KEYEXCHANGE;
};

// The GOST key algorithm of a CryptGenKey request: explicit algorithms, or the provider type's for a key spec.
int keyNid(ALG_ID algid, DWORD provType)
{
    // AT_KEYEXCHANGE and AT_SIGNATURE map alike. A provider type outside the three GOST types
    // gives NID_undef, which CryptGenKey reports as NTE_BAD_ALGID.
    switch (algid) {
    case CALG_GR3410EL:
    case CALG_DH_EL_SF:
        return NID_id_GostR3410_2001;
    case CALG_GR3410_12_256:
    case CALG_DH_GR3410_12_256_SF:
        return NID_id_GostR3410_2012_256;
    case CALG_GR3410_12_512:
    case CALG_DH_GR3410_12_512_SF:
        return NID_id_GostR3410_2012_512;
    case AT_KEYEXCHANGE:
    case AT_SIGNATURE:
        if (provType == PROV_GOST_2001_DH)
            return NID_id_GostR3410_2001;
        if (provType == PROV_GOST_2012_256)
            return NID_id_GostR3410_2012_256;
        if (provType == PROV_GOST_2012_512)
            return NID_id_GostR3410_2012_512;
        return NID_undef;
    default:
        return NID_undef;
    }
}

// Always uses parameter set "A". Returns null on any failure, and the caller owns the one
// reference of a returned key. The error queue is cleared on both paths.
EVP_PKEY* generateKey(int nid)
{
    ensureGostEngine();
    EVP_PKEY* key = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(nid, nullptr);
    if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", "A") > 0)
        EVP_PKEY_keygen(ctx, &key);
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    return key;
}

// Takes its own references on prov and key, so callers keep or drop theirs independently.
// Registering makes the handle pass isLiveHandle in CryptDestroyKey.
HCRYPTKEY newKeyHandle(ProvContext* prov, EVP_PKEY* key, DWORD spec)
{
    auto* handle = new KeyHandle;
    ++prov->refs;
    handle->prov = prov;
    EVP_PKEY_up_ref(key);
    handle->key = key;
    handle->spec = spec;
    registerHandle(handle, HandleKind::Key);
    return reinterpret_cast<HCRYPTKEY>(handle);
}

// The SubjectPublicKeyInfo encoding of a CERT_PUBLIC_KEY_INFO; empty when its algorithm is no object identifier or
// its key is not in whole octets (every key type taken here is).
der::Bytes publicKeyInfoDer(const CERT_PUBLIC_KEY_INFO& info)
{
    // Null pointers with nonzero lengths are rejected here because the inserts below read cbData
    // bytes from them.
    if (!info.Algorithm.pszObjId || (info.PublicKey.cbData && !info.PublicKey.pbData)
        || (info.Algorithm.Parameters.cbData && !info.Algorithm.Parameters.pbData) || info.PublicKey.cUnusedBits != 0)
        return der::Bytes();
    // With the second argument 1, only the numeric dotted form is accepted, not short or long
    // names.
    std::unique_ptr<ASN1_OBJECT, OsslFree> oid(OBJ_txt2obj(info.Algorithm.pszObjId, 1));
    unsigned char* oidDer = nullptr;
    // With a null output pointer, i2d allocates the buffer, which is freed once copied.
    const int oidLen = oid ? i2d_ASN1_OBJECT(oid.get(), &oidDer) : 0;
    if (oidLen <= 0)
        return der::Bytes();
    der::Bytes algorithm(oidDer, oidDer + oidLen);
    OPENSSL_free(oidDer);
    // Parameters are spliced as already-encoded bytes; with cbData 0 the AlgorithmIdentifier holds
    // only the OID.
    algorithm.insert(algorithm.end(), info.Algorithm.Parameters.pbData,
                     info.Algorithm.Parameters.pbData + info.Algorithm.Parameters.cbData);
    // The first BIT STRING content octet is the unused-bit count, which is 0 by the check above.
    der::Bytes bits{static_cast<BYTE>(info.PublicKey.cUnusedBits)};
    bits.insert(bits.end(), info.PublicKey.pbData, info.PublicKey.pbData + info.PublicKey.cbData);
    return der::wrapAll(0x30, {der::wrap(0x30, algorithm), der::wrap(0x03, bits)});
}

}  // namespace

}  // namespace capi

using namespace capi;

// Requires the X509_ASN_ENCODING bit. *phKey is zeroed before any work, so it stays 0 on each
// later failure.
BOOL CryptImportPublicKeyInfo(HCRYPTPROV hCryptProv, DWORD dwCertEncodingType, PCERT_PUBLIC_KEY_INFO pInfo,
                              HCRYPTKEY* phKey)
{
    ProvContext* ctx = provFromHandle(hCryptProv);
    if (!ctx)
        return FALSE;
    if (!pInfo || !phKey || !(dwCertEncodingType & X509_ASN_ENCODING))
        return fail(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    ensureGostEngine();
    const der::Bytes spki = publicKeyInfoDer(*pInfo);
    const unsigned char* p = spki.data();
    std::unique_ptr<EVP_PKEY, OsslFree> key(spki.empty() ? nullptr
                                                         : d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    // A key is taken only as a point of its parameter set's group: on the curve and of the group's order.
    std::unique_ptr<EVP_PKEY_CTX, OsslFree> check(key ? EVP_PKEY_CTX_new(key.get(), nullptr) : nullptr);
    // Requires d2i to have consumed the whole rebuilt encoding, and the key to pass OpenSSL's
    // public-key check.
    const bool valid = check && p == spki.data() + spki.size() && EVP_PKEY_public_check(check.get()) == 1;
    ERR_clear_error();
    if (!valid)
        return fail(static_cast<DWORD>(NTE_BAD_PUBLIC_KEY));
    *phKey = newKeyHandle(ctx, key.get(), AT_KEYEXCHANGE);
    return TRUE;
}

// Flags are ignored.
BOOL CryptGenKey(HCRYPTPROV hProv, ALG_ID Algid, DWORD, HCRYPTKEY* phKey)
{
    ProvContext* ctx = provFromHandle(hProv);
    if (!ctx)
        return FALSE;
    if (!phKey)
        return fail(ERROR_INVALID_PARAMETER);
    *phKey = 0;
    const int nid = keyNid(Algid, ctx->type);
    if (nid == NID_undef)
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    EVP_PKEY* key = generateKey(nid);
    if (!key)
        return fail(static_cast<DWORD>(NTE_FAIL));
    // The container write comes before the context is changed, so on failure the generated key is
    // freed and the previous context key stays.
    if (!ctx->verifyOnly && !writeContainerKey(ctx->container, ctx->machine, key)) {
        EVP_PKEY_free(key);
        return fail(static_cast<DWORD>(NTE_PERM));
    }
    // Only an AT_SIGNATURE request yields AT_SIGNATURE; explicit CALG_ algorithms give
    // AT_KEYEXCHANGE.
    const DWORD spec = Algid == AT_SIGNATURE ? AT_SIGNATURE : AT_KEYEXCHANGE;
    {
        std::lock_guard<std::mutex> lock(ctx->mutex);
        if (!ctx->verifyOnly) {
            // Handles already made from the old key keep their own references, so freeing the
            // context's reference does not invalidate them.
            EVP_PKEY_free(ctx->key);
            EVP_PKEY_up_ref(key);
            ctx->key = key;
            ctx->keySpec = spec;
        }
    }
    *phKey = newKeyHandle(ctx, key, spec);
    // Drops generateKey's reference; the handle, and the context unless verify-only, now hold
    // theirs.
    EVP_PKEY_free(key);
    return TRUE;
}

BOOL CryptGetUserKey(HCRYPTPROV hProv, DWORD dwKeySpec, HCRYPTKEY* phUserKey)
{
    ProvContext* ctx = provFromHandle(hProv);
    if (!ctx)
        return FALSE;
    if (!phUserKey)
        return fail(ERROR_INVALID_PARAMETER);
    *phUserKey = 0;
    // The spec is only validated; both specs return the context's one key, and the handle records
    // the spec asked for.
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE)
        return fail(static_cast<DWORD>(NTE_BAD_KEY));
    if (!ctx->key)
        return fail(static_cast<DWORD>(NTE_NO_KEY));
    *phUserKey = newKeyHandle(ctx, ctx->key, dwKeySpec);
    return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY hKey)
{
    auto* handle = reinterpret_cast<KeyHandle*>(hKey);
    if (!hKey)
        return fail(ERROR_INVALID_PARAMETER);
    // Checked against the handle registry before any field is read.
    if (!isLiveHandle(handle, HandleKind::Key))
        return fail(ERROR_INVALID_HANDLE);
    unregisterHandle(handle);
    EVP_PKEY_free(handle->key);
    // The provider pointer is passed back as its HCRYPTPROV to release the reference newKeyHandle
    // took.
    CryptReleaseContext(reinterpret_cast<HCRYPTPROV>(handle->prov), 0);
    delete handle;
    return TRUE;
}

// Flags are ignored, and either valid spec exports the context's single key. Size queries and
// copying into pInfo are left to publicKeyInfoOut.
BOOL CryptExportPublicKeyInfo(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey, DWORD dwKeySpec, DWORD,
                              PCERT_PUBLIC_KEY_INFO pInfo, DWORD* pcbInfo)
{
    ProvContext* ctx = provFromHandle(hCryptProvOrNCryptKey);
    if (!ctx)
        return FALSE;
    if (!pcbInfo)
        return fail(ERROR_INVALID_PARAMETER);
    if (dwKeySpec != AT_KEYEXCHANGE && dwKeySpec != AT_SIGNATURE)
        return fail(static_cast<DWORD>(NTE_BAD_KEY));
    if (!ctx->key)
        return fail(static_cast<DWORD>(NTE_NO_KEY));
    unsigned char* der = nullptr;
    // i2d allocates the DER, which is copied and freed before the output step.
    const int len = i2d_PUBKEY(ctx->key, &der);
    if (len <= 0) {
        ERR_clear_error();
        return fail(static_cast<DWORD>(NTE_BAD_KEY));
    }
    const std::vector<BYTE> spki(der, der + len);
    OPENSSL_free(der);
    return publicKeyInfoOut(spki, pInfo, pcbInfo);
}
