// Checking one SignerInfo: its messageDigest attribute and its signature value.
#include "msg_der.h"
#include "msg_verify_internal.h"
#include "osslfree.h"

#include <openssl/err.h>

#include <cstring>
#include <memory>

namespace capi {

namespace {

// DER of the OID 1.2.840.113549.1.9.4 (messageDigest).
const BYTE kMessageDigestOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};

// Holds the parts of one SignerInfo that verification needs, each as a DER item locating it within
// the SignerInfo bytes.
struct SignerFields
{
    der::Item digestAlgorithm;
    // Set only when the optional [0] signed attributes are present; signedAttrs has no meaning
    // otherwise.
    bool hasSignedAttrs = false;
    der::Item signedAttrs;
    der::Item signature;
};

bool signerFields(const BYTE* data, size_t len, SignerFields* out)
{
    der::Item info;
    std::vector<der::Item> fields;
    // A SignerInfo is version, sid, digestAlgorithm, optional [0] signedAttrs, signatureAlgorithm,
    // signature, optional [1] unsignedAttrs. So at least five fields and a SEQUENCE in third place
    // are required, and the SignerInfo must fill the whole buffer.
    if (!der::parse(data, len, 0, &info) || info.tag != 0x30 || info.end() != len || !der::children(data, info, &fields)
        || fields.size() < 5 || fields[2].tag != 0x30)
        return fail(CRYPT_E_ASN1_BADTAG);
    out->digestAlgorithm = fields[2];
    size_t next = 3;
    // With signed attributes present, the signature algorithm and the signature each shift one
    // place later.
    if (fields[next].tag == 0xA0) {
        out->hasSignedAttrs = true;
        out->signedAttrs = fields[next++];
    }
    // The field after the optional attributes must be the signatureAlgorithm SEQUENCE and the next
    // one the signature OCTET STRING. For example, six fields with [0] at index 3 put the
    // signature at index 5.
    if (next + 1 >= fields.size() || fields[next].tag != 0x30 || fields[next + 1].tag != 0x04)
        return fail(CRYPT_E_ASN1_BADTAG);
    out->signature = fields[next + 1];
    return true;
}

const EVP_MD* digestOfAlgorithm(const BYTE* data, const der::Item& algorithm)
{
    der::Item oid;
    // The OID is the first element inside the AlgorithmIdentifier. Parsing is bounded by the
    // identifier's end so it cannot read into the next field, and any parameters after the OID are
    // ignored.
    if (!der::parse(data, algorithm.end(), algorithm.contentStart(), &oid) || oid.tag != 0x06) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    const BYTE* p = data + oid.start;
    // Decodes the OID so OpenSSL can map it to a digest. An OID with no registered digest gives
    // CRYPT_E_UNKNOWN_ALGO.
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(oid.end() - oid.start));
    const EVP_MD* md = obj ? EVP_get_digestbyobj(obj) : nullptr;
    ASN1_OBJECT_free(obj);
    if (!md)
        SetLastError(static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO));
    return md;
}

// The value of the messageDigest attribute among the signed attributes.
bool messageDigestValue(const BYTE* data, const der::Item& attrs, std::vector<BYTE>* out)
{
    std::vector<der::Item> list;
    if (!der::children(data, attrs, &list))
        return fail(CRYPT_E_ASN1_BADTAG);
    // Scans the attributes in order. The first messageDigest wins and other attribute types are
    // skipped, but any malformed attribute fails the whole search.
    for (const der::Item& attr : list) {
        std::vector<der::Item> parts;
        if (attr.tag != 0x30 || !der::children(data, attr, &parts) || parts.size() != 2)
            return fail(CRYPT_E_ASN1_BADTAG);
        if (parts[0].end() - parts[0].start != sizeof kMessageDigestOid
            || std::memcmp(data + parts[0].start, kMessageDigestOid, sizeof kMessageDigestOid) != 0)
            continue;
        std::vector<der::Item> values;
        // The attribute value must be a SET holding exactly one OCTET STRING, whose content is the
        // digest.
        if (parts[1].tag != 0x31 || !der::children(data, parts[1], &values) || values.size() != 1
            || values[0].tag != 0x04)
            return fail(CRYPT_E_ASN1_BADTAG);
        *out = der::content(data, values[0]);
        return true;
    }
    // Signed attributes without a messageDigest cannot tie the signature to the content.
    return fail(CRYPT_E_AUTH_ATTR_MISSING);
}

}  // namespace

const EVP_MD* signerInfoDigest(const BYTE* signerInfo, size_t len)
{
    SignerFields fields;
    // ensureGostEngine must succeed before the digest lookup. A failure there, a malformed
    // SignerInfo or an unknown digestAlgorithm yields null.
    if (!ensureGostEngine() || !signerFields(signerInfo, len, &fields))
        return nullptr;
    return digestOfAlgorithm(signerInfo, fields.digestAlgorithm);
}

bool verifySignerInfo(const BYTE* data, size_t len, const std::vector<BYTE>& digest, const EVP_MD* md, EVP_PKEY* key)
{
    SignerFields fields;
    if (!signerFields(data, len, &fields))
        return false;
    const BYTE* signature = data + fields.signature.contentStart();
    const size_t signatureLen = fields.signature.len;
    bool ok = false;
    if (fields.hasSignedAttrs) {
        std::vector<BYTE> attested;
        if (!messageDigestValue(data, fields.signedAttrs, &attested))
            return false;
        // The messageDigest attribute must equal the digest passed in, byte for byte. Otherwise
        // the content does not match what was signed.
        if (attested != digest)
            return fail(static_cast<DWORD>(CRYPT_E_HASH_VALUE));
        // The signature covers the attributes encoded as a SET OF.
        std::vector<BYTE> signedBytes = der::slice(data, fields.signedAttrs);
        // The attributes are stored with the implicit [0] tag 0xA0 but signed as a SET OF. Only
        // the first byte is swapped to 0x31; the length bytes stay the same.
        signedBytes[0] = 0x31;
        std::unique_ptr<EVP_MD_CTX, OsslFree> ctx(EVP_MD_CTX_new());
        // With attributes, the signature is checked over the re-tagged attribute bytes, which are
        // hashed here with md.
        ok = ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1
             && EVP_DigestVerify(ctx.get(), signature, signatureLen, signedBytes.data(), signedBytes.size()) == 1;
    } else {
        std::unique_ptr<EVP_PKEY_CTX, OsslFree> ctx(EVP_PKEY_CTX_new(key, nullptr));
        // Without attributes, the signature covers the content digest itself. The precomputed
        // digest is therefore verified directly, with md named as its hash.
        ok = ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_signature_md(ctx.get(), md) > 0
             && EVP_PKEY_verify(ctx.get(), signature, signatureLen, digest.data(), digest.size()) == 1;
    }
    // Drops whatever OpenSSL queued, so any failed step reports only NTE_BAD_SIGNATURE.
    ERR_clear_error();
    return ok || fail(static_cast<DWORD>(NTE_BAD_SIGNATURE));
}

EVP_PKEY* publicKeyFromInfo(const CERT_PUBLIC_KEY_INFO* info)
{
    // Null info, a null OID, or key bytes that are null with a nonzero size are refused. Empty key
    // bytes are let through to the parser.
    if (!info || !info->Algorithm.pszObjId || (!info->PublicKey.pbData && info->PublicKey.cbData)) {
        SetLastError(static_cast<DWORD>(NTE_BAD_KEY_STATE));
        return nullptr;
    }
    // SubjectPublicKeyInfo ::= SEQUENCE { AlgorithmIdentifier, BIT STRING }
    ASN1_OBJECT* obj = OBJ_txt2obj(info->Algorithm.pszObjId, 1);
    if (!obj) {
        SetLastError(static_cast<DWORD>(CRYPT_E_OID_FORMAT));
        return nullptr;
    }
    // The first i2d_ASN1_OBJECT call only measures. The second writes the full DER of the OID, tag
    // and length included.
    std::vector<BYTE> oid(static_cast<size_t>(i2d_ASN1_OBJECT(obj, nullptr)));
    BYTE* p = oid.data();
    i2d_ASN1_OBJECT(obj, &p);
    ASN1_OBJECT_free(obj);
    der::Bytes algorithm = oid;
    // Parameters are already DER and are appended after the OID unchanged. With no parameters, the
    // AlgorithmIdentifier holds the OID alone.
    if (info->Algorithm.Parameters.cbData)
        algorithm.insert(algorithm.end(), info->Algorithm.Parameters.pbData,
                         info->Algorithm.Parameters.pbData + info->Algorithm.Parameters.cbData);
    // The BIT STRING content starts with its unused-bits count. For example, a 64-byte key with 0
    // unused bits gives 65 content bytes.
    der::Bytes bits(1, static_cast<BYTE>(info->PublicKey.cUnusedBits));
    bits.insert(bits.end(), info->PublicKey.pbData, info->PublicKey.pbData + info->PublicKey.cbData);
    const der::Bytes spki = der::wrapAll(0x30, {der::wrap(0x30, algorithm), der::wrap(0x03, bits)});
    const BYTE* q = spki.data();
    // OpenSSL picks the key type from the rebuilt SubjectPublicKeyInfo. An unsupported or
    // malformed key gives NTE_BAD_KEY_STATE.
    EVP_PKEY* key = d2i_PUBKEY(nullptr, &q, static_cast<long>(spki.size()));
    ERR_clear_error();
    if (!key)
        SetLastError(static_cast<DWORD>(NTE_BAD_KEY_STATE));
    return key;
}

}  // namespace capi
