// CryptMsgVerifyCountersignatureEncoded: a countersignature covers the signature value of the SignerInfo it signs.
#include "msg_der.h"
#include "msg_verify_internal.h"
#include "osslfree.h"

#include <openssl/err.h>

#include <memory>

namespace capi {

namespace {

// The signature value octets of a SignerInfo (its first OCTET STRING after the digest algorithm).
bool signatureValue(const BYTE* data, size_t len, std::vector<BYTE>* out)
{
    // The SignerInfo must be a single SEQUENCE spanning exactly len bytes.
    der::Item info;
    std::vector<der::Item> fields;
    if (!der::parse(data, len, 0, &info) || info.tag != 0x30 || info.end() != len
        || !der::children(data, info, &fields))
        return false;
    // The search starts after version, sid and digestAlgorithm; a signedAttrs [0] and the
    // signatureAlgorithm SEQUENCE are passed over because their tags differ.
    for (size_t i = 3; i < fields.size(); ++i) {
        if (fields[i].tag == 0x04) {
            *out = der::content(data, fields[i]);
            return true;
        }
    }
    return false;
}

}  // namespace

}  // namespace capi

BOOL CryptMsgVerifyCountersignatureEncoded(HCRYPTPROV_LEGACY /*hCryptProv*/, DWORD /*dwEncodingType*/,
                                           const BYTE* pbSignerInfo, DWORD cbSignerInfo,
                                           const BYTE* pbSignerInfoCountersignature, DWORD cbSignerInfoCountersignature,
                                           PCERT_INFO pciCountersigner)
{
    using namespace capi;
    if (!pbSignerInfo || !pbSignerInfoCountersignature || !pciCountersigner)
        return fail(E_INVALIDARG);
    // The digest lookups depend on the engine, so the call fails early without it.
    if (!ensureGostEngine())
        return fail(NTE_PROV_TYPE_NOT_DEF);
    std::vector<BYTE> signature;
    if (!signatureValue(pbSignerInfo, cbSignerInfo, &signature))
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    // The algorithm comes from the countersignature, not the signer it countersigns.
    const EVP_MD* md = signerInfoDigest(pbSignerInfoCountersignature, cbSignerInfoCountersignature);
    if (!md)
        return FALSE;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    // Only the signature octets are hashed, without their OCTET STRING tag and length.
    if (EVP_Digest(signature.data(), signature.size(), digest, &digestLen, md, nullptr) != 1) {
        ERR_clear_error();
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    }
    std::unique_ptr<EVP_PKEY, OsslFree> key(publicKeyFromInfo(&pciCountersigner->SubjectPublicKeyInfo));
    if (!key)
        return FALSE;
    // The countersignature is then checked like an ordinary signer, against that digest and the
    // countersigner's public key.
    return verifySignerInfo(pbSignerInfoCountersignature, cbSignerInfoCountersignature,
                            std::vector<BYTE>(digest, digest + digestLen), md, key.get());
}
