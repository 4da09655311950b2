// The process-wide record of signatures that verified: (signed object, issuer key) pairs by their SHA-256.
#include "signature_cache.h"

#include "gostengine.h"

#include <openssl/err.h>
#include <openssl/sha.h>

#include <mutex>
#include <set>
#include <string>

namespace capi {

namespace {

// A folder of files by one signer meets a handful of pairs; past this the record starts over.
const size_t kMaxPairs = 4096;

std::mutex& pairsMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& verifiedPairs()
{
    static std::set<std::string> pairs;
    return pairs;
}

// The SHA-256 of the issuer's whole SubjectPublicKeyInfo; false when it has none.
bool keyDigest(X509* issuer, unsigned char* out)
{
    unsigned char* der = nullptr;
    const int len = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(issuer), &der);
    if (len <= 0) {
        ERR_clear_error();
        return false;
    }
    SHA256(der, size_t(len), out);
    OPENSSL_free(der);
    return true;
}

}  // namespace

bool verifiedOnce(const ObjectDigest& object, X509* issuer, const std::function<bool(EVP_PKEY*)>& verify)
{
    EVP_PKEY* key = issuer ? X509_get0_pubkey(issuer) : nullptr;
    unsigned char keyHash[SHA256_DIGEST_LENGTH];
    if (!key || !keyDigest(issuer, keyHash)) {
        ERR_clear_error();
        return false;
    }
    std::string pair(reinterpret_cast<const char*>(object.data()), object.size());
    pair.append(reinterpret_cast<const char*>(keyHash), sizeof keyHash);
    {
        std::lock_guard<std::mutex> lock(pairsMutex());
        if (verifiedPairs().count(pair))
            return true;
    }
    ensureGostEngine();
    const bool ok = verify(key);
    ERR_clear_error();
    if (ok) {
        std::lock_guard<std::mutex> lock(pairsMutex());
        if (verifiedPairs().size() >= kMaxPairs)
            verifiedPairs().clear();
        verifiedPairs().insert(pair);
    }
    return ok;
}

bool certSignedBy(X509* cert, X509* issuer)
{
    ObjectDigest digest;
    unsigned int len = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), digest.data(), &len) != 1 || len != digest.size()) {
        ERR_clear_error();
        return false;
    }
    return verifiedOnce(digest, issuer, [cert](EVP_PKEY* key) { return X509_verify(cert, key) == 1; });
}

}  // namespace capi
