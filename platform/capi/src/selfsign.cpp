// CertCreateSelfSignCertificate: a version 3 certificate whose subject and issuer are the given name, signed with
// the key of a container under the signature algorithm asked for.
#include "capi_core.h"
#include "osslfree.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>

namespace capi {

namespace {

using X509Ptr = std::unique_ptr<X509, OsslFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, OsslFree>;

// FILETIME ticks are 100-nanosecond units and kUnixEpochTicks is their count at the Unix epoch. So
// a FILETIME of kUnixEpochTicks + 30 * kTicksPerSecond converts to 30 seconds.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

// The Unix time of a SYSTEMTIME; false when it is no valid date (29 February of a common year, ...).
bool unixSeconds(const SYSTEMTIME* st, int64_t* out)
{
    FILETIME ft;
    // SystemTimeToFileTime does the date validation. The result is whole seconds, with integer
    // division truncating toward zero.
    if (!SystemTimeToFileTime(st, &ft))
        return false;
    *out = (fileTimeTicks(ft) - kUnixEpochTicks) / kTicksPerSecond;
    return true;
}

// The signature algorithm of a key when none is asked for.
const char* defaultSignatureOid(const EVP_PKEY* key)
{
    // A 2012 512-bit key gets the 512-bit 2012 algorithm, and a 2001 key of either kind gets the
    // 2001 algorithm with its hash. Any other key gets the 256-bit 2012 algorithm.
    switch (EVP_PKEY_base_id(key)) {
    case NID_id_GostR3410_2012_512:
        return szOID_CP_GOST_R3411_12_512_R3410;
    case NID_id_GostR3410_2001:
    case NID_id_GostR3410_2001DH:
        return szOID_CP_GOST_R3411_R3410EL;
    default:
        return szOID_CP_GOST_R3411_12_256_R3410;
    }
}

bool setSerial(X509* x)
{
    // Sixteen random bytes make up the serial number.
    BYTE bytes[16];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1)
        return false;
    // Clearing the top bit keeps the DER INTEGER positive, and setting the next bit makes the
    // first byte non-zero so the value keeps all 16 bytes. For example, 0xFF becomes 0x7F and 0x00
    // becomes 0x40.
    bytes[0] = static_cast<BYTE>((bytes[0] & 0x7F) | 0x40);  // positive, full length
    std::unique_ptr<BIGNUM, OsslFree> bn(BN_bin2bn(bytes, sizeof(bytes), nullptr));
    return bn && BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(x)) != nullptr;
}

bool addExtensions(X509* x, const CERT_EXTENSIONS* exts)
{
    // A null extension list adds nothing and succeeds.
    for (DWORD i = 0; exts && i < exts->cExtension; ++i) {
        const CERT_EXTENSION& e = exts->rgExtension[i];
        std::unique_ptr<ASN1_OBJECT, OsslFree> obj(OBJ_txt2obj(e.pszObjId, 1));
        std::unique_ptr<ASN1_OCTET_STRING, OsslFree> value(ASN1_OCTET_STRING_new());
        // The extension value is copied into a new octet string; cbData is cast to int for
        // OpenSSL.
        if (!obj || !value || !ASN1_OCTET_STRING_set(value.get(), e.Value.pbData, static_cast<int>(e.Value.cbData)))
            return false;
        std::unique_ptr<X509_EXTENSION, OsslFree> ext(
            X509_EXTENSION_create_by_OBJ(nullptr, obj.get(), e.fCritical ? 1 : 0, value.get()));
        // The index -1 appends, so extensions keep the caller's order. X509_add_ext stores its own
        // copy, which is why ext is freed here.
        if (!ext || !X509_add_ext(x, ext.get(), -1))
            return false;
    }
    return true;
}

// Signs the certificate's to-be-signed part: the digest of the algorithm's hash, then the key's raw signature over
// it. (The GOST engine refuses some digest and key pairings in EVP_DigestSign, e.g. GOST R 34.11-94 with a
// 2012 key, that the algorithm identifiers allow.)
DWORD signCertificate(X509* x, EVP_PKEY* key, const CRYPT_ALGORITHM_IDENTIFIER* alg)
{
    // Returns 0 on success and otherwise the error code for the caller to set. An identifier given
    // without an OID string falls back to the key's default algorithm.
    const char* oid = alg && alg->pszObjId ? alg->pszObjId : defaultSignatureOid(key);
    int mdNid = NID_undef, pkeyNid = NID_undef;
    const int sigNid = OBJ_txt2nid(oid);
    // OBJ_find_sigid_algs maps the signature algorithm to its digest algorithm. An unknown or
    // unmapped OID fails as NTE_BAD_ALGID.
    if (sigNid == NID_undef || !OBJ_find_sigid_algs(sigNid, &mdNid, &pkeyNid))
        return static_cast<DWORD>(NTE_BAD_ALGID);
    const EVP_MD* md = EVP_get_digestbynid(mdNid);
    if (!md)
        return static_cast<DWORD>(NTE_BAD_ALGID);

    // The same identifier goes into the to-be-signed part and beside the signature.
    const X509_ALGOR* outer = nullptr;
    const ASN1_BIT_STRING* sigBits = nullptr;
    X509_get0_signature(&sigBits, &outer, x);
    // Two objects are needed because each X509_ALGOR_set0 takes ownership of the one it is given.
    // On failure both are freed here, since neither was handed over.
    ASN1_OBJECT* obj = OBJ_txt2obj(oid, 1);
    ASN1_OBJECT* obj2 = OBJ_txt2obj(oid, 1);
    if (!obj || !obj2) {
        ASN1_OBJECT_free(obj);
        ASN1_OBJECT_free(obj2);
        return static_cast<DWORD>(NTE_BAD_ALGID);
    }
    // V_ASN1_UNDEF leaves the parameters out. Both identifiers must be set before the encoding
    // below, because the inner one is part of the bytes that get hashed and signed.
    X509_ALGOR_set0(const_cast<X509_ALGOR*>(X509_get0_tbs_sigalg(x)), obj, V_ASN1_UNDEF, nullptr);
    X509_ALGOR_set0(const_cast<X509_ALGOR*>(outer), obj2, V_ASN1_UNDEF, nullptr);

    unsigned char* tbs = nullptr;
    // i2d_re_X509_tbs encodes the to-be-signed part afresh, so it includes the identifier just
    // written.
    const int tbsLen = i2d_re_X509_tbs(x, &tbs);
    if (tbsLen <= 0)
        return static_cast<DWORD>(NTE_FAIL);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    const bool hashed = EVP_Digest(tbs, static_cast<size_t>(tbsLen), digest, &digestLen, md, nullptr) == 1;
    OPENSSL_free(tbs);
    if (!hashed)
        return static_cast<DWORD>(NTE_FAIL);

    std::unique_ptr<EVP_PKEY_CTX, OsslFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
    size_t sigLen = 0;
    // The first EVP_PKEY_sign call only reports the signature size needed, and the second fills
    // the buffer; sigLen may shrink on the second call.
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1
        || EVP_PKEY_sign(ctx.get(), nullptr, &sigLen, digest, digestLen) != 1)
        return static_cast<DWORD>(NTE_BAD_KEY_STATE);
    std::vector<unsigned char> sig(sigLen);
    if (EVP_PKEY_sign(ctx.get(), sig.data(), &sigLen, digest, digestLen) != 1)
        return static_cast<DWORD>(NTE_BAD_SIGNATURE);
    auto* bits = const_cast<ASN1_BIT_STRING*>(sigBits);
    if (!ASN1_BIT_STRING_set(bits, sig.data(), static_cast<int>(sigLen)))
        return static_cast<DWORD>(NTE_NO_MEMORY);
    // Setting ASN1_STRING_FLAG_BITS_LEFT with zero unused bits makes OpenSSL encode every
    // signature byte as given. Without it, trailing zero bytes would be trimmed.
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    return 0;
}

// The key to sign with: the given provider handle's, else the container the key-provider record names.
EVP_PKEY* signingKey(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hProv, const CRYPT_KEY_PROV_INFO* info)
{
    // The handle's key is used even when a key-provider record is also given.
    if (hProv) {
        EVP_PKEY* key = provPrivateKey(static_cast<HCRYPTPROV>(hProv));
        // The extra reference belongs to the caller, who frees the key, while the provider keeps
        // its own.
        if (key)
            EVP_PKEY_up_ref(key);
        return key;
    }
    if (!info || !info->pwszContainerName)
        return nullptr;
    HCRYPTPROV prov = 0;
    // Only the machine-keyset bit of the record's flags is passed on, and CRYPT_SILENT keeps the
    // acquire from prompting.
    if (!CryptAcquireContextW(&prov, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                              (info->dwFlags & CRYPT_MACHINE_KEYSET) | CRYPT_SILENT))
        return nullptr;
    EVP_PKEY* key = provPrivateKey(prov);
    if (key)
        EVP_PKEY_up_ref(key);
    // The error from the key lookup is saved across CryptReleaseContext, so the caller sees why no
    // key came back.
    const DWORD error = GetLastError();
    CryptReleaseContext(prov, 0);
    SetLastError(error);
    return key;
}

}  // namespace

}  // namespace capi

PCCERT_CONTEXT CertCreateSelfSignCertificate(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE hCryptProvOrNCryptKey,
                                             PCERT_NAME_BLOB pSubjectIssuerBlob, DWORD dwFlags,
                                             PCRYPT_KEY_PROV_INFO pKeyProvInfo,
                                             PCRYPT_ALGORITHM_IDENTIFIER pSignatureAlgorithm, PSYSTEMTIME pStartTime,
                                             PSYSTEMTIME pEndTime, PCERT_EXTENSIONS pExtensions)
{
    using namespace capi;
    // A request for an unsigned certificate is rejected.
    if (!pSubjectIssuerBlob || (dwFlags & CERT_CREATE_SELFSIGN_NO_SIGN)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    if (!ensureGostEngine()) {
        SetLastError(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
        return nullptr;
    }
    std::unique_ptr<X509_NAME, OsslFree> name(decodeX509Name(pSubjectIssuerBlob));
    if (!name) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    int64_t start = 0, end = 0;
    if (pStartTime) {
        if (!unixSeconds(pStartTime, &start)) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
    } else {
        // With no start time, the certificate starts at the current time.
        start = static_cast<int64_t>(time(nullptr));
    }
    if (pEndTime) {
        if (!unixSeconds(pEndTime, &end)) {
            SetLastError(static_cast<DWORD>(E_INVALIDARG));
            return nullptr;
        }
    } else {
        // With no end time, the certificate ends 365 days after the start: a start of 1000 gives
        // an end of 31537000.
        end = start + 365LL * 24 * 3600;
    }
    // Clearing the error lets the code tell apart a null key for which signingKey set no error (no
    // handle and no record, say). That case is reported as NTE_NO_KEY, while an error from
    // CryptAcquireContextW is kept.
    SetLastError(ERROR_SUCCESS);
    PkeyPtr key(signingKey(hCryptProvOrNCryptKey, pKeyProvInfo));
    if (!key) {
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(static_cast<DWORD>(NTE_NO_KEY));
        return nullptr;
    }

    X509Ptr x(X509_new());
    // Version value 2 means an X.509 version 3 certificate, and using the same name as subject and
    // issuer makes it self-signed. Signing comes last, after the extensions, because it covers
    // everything set before it.
    if (!x || !X509_set_version(x.get(), 2) || !setSerial(x.get()) || !X509_set_subject_name(x.get(), name.get())
        || !X509_set_issuer_name(x.get(), name.get())
        || !ASN1_TIME_set(X509_getm_notBefore(x.get()), static_cast<time_t>(start))
        || !ASN1_TIME_set(X509_getm_notAfter(x.get()), static_cast<time_t>(end))
        || !X509_set_pubkey(x.get(), key.get())) {
        SetLastError(static_cast<DWORD>(NTE_FAIL));
        return nullptr;
    }
    if (!addExtensions(x.get(), pExtensions)) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_ERROR));
        return nullptr;
    }
    if (const DWORD error = signCertificate(x.get(), key.get(), pSignatureAlgorithm)) {
        SetLastError(error);
        return nullptr;
    }
    unsigned char* der = nullptr;
    const int len = i2d_X509(x.get(), &der);
    if (len <= 0) {
        SetLastError(static_cast<DWORD>(NTE_FAIL));
        return nullptr;
    }
    PCCERT_CONTEXT cert = newCertContext(der, static_cast<DWORD>(len));
    OPENSSL_free(der);
    if (!cert)
        return nullptr;
    // The key record is attached as a property only when one is given and
    // CERT_CREATE_SELFSIGN_NO_KEY_INFO is not set. If attaching fails, the new context is freed
    // and null is returned with the property call's error.
    if (pKeyProvInfo && !(dwFlags & CERT_CREATE_SELFSIGN_NO_KEY_INFO)
        && !CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, pKeyProvInfo)) {
        const DWORD error = GetLastError();
        CertFreeCertificateContext(cert);
        SetLastError(error);
        return nullptr;
    }
    return cert;
}
