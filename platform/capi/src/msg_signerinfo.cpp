/*
 * Builds CMS SignerInfo structures and edits ones that already exist. A SignerSpec supplies the
 * issuer and serial, key, digest and attributes. SignerHash hashes the content block by block:
 * with no signed attributes it signs the content directly, and otherwise it digests the content
 * and then signs a SET of attributes holding that digest. buildSignerInfo runs the start, update
 * and finish steps over a list of blocks, or only measures the result. signerSignature reads the
 * signature back from a SignerInfo, and addCountersignature adds a value to its unsigned
 * attributes.
 */
#include "capi_internal.h"
#include "msg_signeddata.h"
#include "osslfree.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <algorithm>
#include <memory>

namespace capi {

namespace {

// Attribute types in dotted form; oidDer turns them into DER at each use.
const char kContentTypeOid[] = "1.2.840.113549.1.9.3";
const char kMessageDigestOid[] = "1.2.840.113549.1.9.4";
const char kCountersignatureOid[] = "1.2.840.113549.1.9.6";

typedef std::unique_ptr<EVP_MD_CTX, OsslFree> MdCtx;

der::Bytes toDer(const X509_NAME* name)
{
    // This is the usual two-pass i2d. An empty result means failure, and signerIdFromCert reports
    // it as such.
    der::Bytes out(static_cast<size_t>(std::max(0, i2d_X509_NAME(name, nullptr))));
    BYTE* p = out.data();
    if (out.empty() || i2d_X509_NAME(name, &p) <= 0)
        out.clear();
    return out;
}

der::Bytes toDer(const ASN1_INTEGER* serial)
{
    der::Bytes out(static_cast<size_t>(std::max(0, i2d_ASN1_INTEGER(serial, nullptr))));
    BYTE* p = out.data();
    if (out.empty() || i2d_ASN1_INTEGER(serial, &p) <= 0)
        out.clear();
    return out;
}

// The signature algorithm of a GOST key in CMS: the key's own algorithm OID with NULL parameters.
der::Bytes signatureAlgorithmDer(EVP_PKEY* key)
{
    // The key's base NID is mapped to its OpenSSL object; a NID with no object yields empty bytes,
    // which assembleSignerInfo reports as NTE_BAD_ALGID.
    ASN1_OBJECT* obj = OBJ_nid2obj(EVP_PKEY_get_base_id(key));
    if (!obj)
        return der::Bytes();
    der::Bytes oid(static_cast<size_t>(std::max(0, i2d_ASN1_OBJECT(obj, nullptr))));
    BYTE* p = oid.data();
    if (oid.empty() || i2d_ASN1_OBJECT(obj, &p) <= 0)
        return der::Bytes();
    return der::wrapAll(0x30, {oid, der::Bytes{0x05, 0x00}});
}

bool signBlocks(EVP_PKEY* key, const EVP_MD* md, const DataBlocks& blocks, der::Bytes* signature)
{
    // The engine's failures stay in OpenSSL's error queue otherwise.
    struct ClearErrors
    {
        // Runs on every return path, success included, so no OpenSSL error outlives the call.
        ~ClearErrors() { ERR_clear_error(); }
    } clearErrors;
    MdCtx ctx(EVP_MD_CTX_new());
    size_t len = 0;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key) != 1)
        return fail(NTE_BAD_KEY_STATE);
    for (const auto& block : blocks) {
        // Empty blocks are skipped rather than passed to the update call.
        if (block.second && EVP_DigestSignUpdate(ctx.get(), block.first, block.second) != 1)
            return fail(NTE_FAIL);
    }
    // The first EVP_DigestSignFinal gives the buffer size, the second the actual length, to which
    // the signature is shrunk.
    if (EVP_DigestSignFinal(ctx.get(), nullptr, &len) != 1)
        return fail(NTE_FAIL);
    signature->assign(len, 0);
    if (EVP_DigestSignFinal(ctx.get(), signature->data(), &len) != 1)
        return fail(NTE_FAIL);
    signature->resize(len);
    return true;
}

// The SET OF signed attributes over a content of this digest: the caller's, then contentType (when the spec
// names one) and messageDigest.
der::Bytes signedAttributes(const SignerSpec& spec, const der::Bytes& digest)
{
    // The caller's attributes come first, then contentType, then messageDigest, with the digest
    // wrapped as an OCTET STRING.
    std::vector<der::Bytes> attrs = spec.authAttrs;
    if (!spec.contentType.empty())
        attrs.push_back(attributeDer(oidDer(kContentTypeOid), {spec.contentType}));
    attrs.push_back(attributeDer(oidDer(kMessageDigestOid), {der::wrap(0x04, digest)}));
    return der::setOf(attrs);
}

// The SignerInfo of the spec with its signed attributes ([0] form, empty when none) and signature value.
bool assembleSignerInfo(const SignerSpec& spec, const der::Bytes& signedAttrs, const der::Bytes& signature,
                        der::Bytes* out)
{
    const der::Bytes digestAlg = digestAlgorithmDer(spec.md);
    const der::Bytes signatureAlg = signatureAlgorithmDer(spec.key);
    if (digestAlg.empty() || signatureAlg.empty())
        return fail(NTE_BAD_ALGID);
    std::vector<der::Bytes> fields;
    // The version INTEGER 1 goes with the issuerAndSerialNumber signer identifier that follows.
    fields.push_back({0x02, 0x01, 0x01});
    fields.push_back(der::wrapAll(0x30, {spec.issuer, spec.serial}));
    fields.push_back(digestAlg);
    // Without signed attributes the field is left out entirely, not written empty.
    if (!signedAttrs.empty())
        fields.push_back(signedAttrs);
    fields.push_back(signatureAlg);
    fields.push_back(der::wrap(0x04, signature));
    if (!spec.unauthAttrs.empty()) {
        der::Bytes unsignedAttrs = der::setOf(spec.unauthAttrs);
        // Only the tag byte changes, from SET to [1] constructed, so the length bytes stay valid.
        unsignedAttrs[0] = 0xA1;
        fields.push_back(unsignedAttrs);
    }
    *out = der::wrapAll(0x30, fields);
    return true;
}

}  // namespace

bool signerIdFromCert(X509* cert, SignerSpec* spec)
{
    spec->issuer = toDer(X509_get_issuer_name(cert));
    spec->serial = toDer(X509_get0_serialNumber(cert));
    if (spec->issuer.empty() || spec->serial.empty())
        return fail(CRYPT_E_ISSUER_SERIALNUMBER);
    return true;
}

bool signerIdFromCertInfo(const CERT_INFO* info, SignerSpec* spec)
{
    // Issuer and serial must both be non-empty, and the issuer must be one complete TLV.
    if (!info || !info->Issuer.cbData || !info->SerialNumber.cbData
        || !der::isSingleTlv(info->Issuer.pbData, info->Issuer.cbData))
        return fail(CRYPT_E_ISSUER_SERIALNUMBER);
    spec->issuer.assign(info->Issuer.pbData, info->Issuer.pbData + info->Issuer.cbData);
    // CERT_INFO keeps the integer's content octets least significant first.
    der::Bytes serial(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData);
    // For example, stored octets 34 12 become the INTEGER 02 02 12 34.
    std::reverse(serial.begin(), serial.end());
    spec->serial = der::wrap(0x02, serial);
    return true;
}

bool signerAttributes(DWORD cAuth, const CRYPT_ATTRIBUTE* auth, DWORD cUnauth, const CRYPT_ATTRIBUTE* unauth,
                      SignerSpec* spec)
{
    // A null array is refused only when its count is non-zero.
    if ((cAuth && !auth) || (cUnauth && !unauth))
        return fail(E_INVALIDARG);
    der::Bytes attr;
    for (DWORD i = 0; i < cAuth; ++i) {
        // On failure the attributes read before the failing one stay in the spec.
        if (!attributeDer(auth[i], &attr))
            return false;
        spec->authAttrs.push_back(attr);
    }
    for (DWORD i = 0; i < cUnauth; ++i) {
        if (!attributeDer(unauth[i], &attr))
            return false;
        spec->unauthAttrs.push_back(attr);
    }
    return true;
}

der::Bytes digestAlgorithmDer(const EVP_MD* md)
{
    X509_ALGOR* alg = X509_ALGOR_new();
    der::Bytes out;
    if (alg) {
        X509_ALGOR_set_md(alg, md);
        out.resize(static_cast<size_t>(std::max(0, i2d_X509_ALGOR(alg, nullptr))));
        BYTE* p = out.data();
        if (out.empty() || i2d_X509_ALGOR(alg, &p) <= 0)
            out.clear();
        X509_ALGOR_free(alg);
    }
    return out;
}

bool SignerHash::start(const SignerSpec& spec)
{
    // Only the pointer is kept, which is why the spec must outlive the SignerHash.
    m_spec = &spec;
    m_ctx.reset(EVP_MD_CTX_new());
    if (!m_ctx)
        return fail(NTE_NO_MEMORY);
    // Without signed attributes the signature is over the content itself; with them, over their SET, which
    // holds the content's digest.
    const bool ok = spec.authAttrs.empty() ? EVP_DigestSignInit(m_ctx.get(), nullptr, spec.md, nullptr, spec.key) == 1
                                           : EVP_DigestInit_ex(m_ctx.get(), spec.md, nullptr) == 1;
    if (!ok) {
        ERR_clear_error();
        m_ctx.reset();
        // A failed signing init points to the key, and a failed digest init points to the
        // algorithm.
        return fail(spec.authAttrs.empty() ? NTE_BAD_KEY_STATE : NTE_BAD_ALGID);
    }
    return true;
}

bool SignerHash::update(const BYTE* data, size_t len)
{
    // A zero-length block succeeds without touching the context.
    if (!len)
        return true;
    const bool ok = m_spec->authAttrs.empty() ? EVP_DigestSignUpdate(m_ctx.get(), data, len) == 1
                                              : EVP_DigestUpdate(m_ctx.get(), data, len) == 1;
    if (ok)
        return true;
    ERR_clear_error();
    return fail(NTE_FAIL);
}

bool SignerHash::finish(der::Bytes* out)
{
    const SignerSpec& spec = *m_spec;
    der::Bytes signedAttrs;
    der::Bytes signature;
    if (spec.authAttrs.empty()) {
        size_t len = 0;
        if (EVP_DigestSignFinal(m_ctx.get(), nullptr, &len) != 1) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
        signature.assign(len, 0);
        if (EVP_DigestSignFinal(m_ctx.get(), signature.data(), &len) != 1) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
        signature.resize(len);
    } else {
        // The buffer starts at the largest digest size and is shrunk to the length the digest
        // actually produced.
        der::Bytes digest(EVP_MAX_MD_SIZE, 0);
        unsigned len = 0;
        if (!EVP_DigestFinal_ex(m_ctx.get(), digest.data(), &len)) {
            ERR_clear_error();
            return fail(NTE_FAIL);
        }
        digest.resize(len);
        signedAttrs = signedAttributes(spec, digest);
        // The SET is signed while still tagged 0x31, and it is retagged only after the signature
        // is made.
        if (!signBlocks(spec.key, spec.md, {{signedAttrs.data(), signedAttrs.size()}}, &signature))
            return false;
        signedAttrs[0] = 0xA0;  // [0] IMPLICIT in the SignerInfo; the signature covers the SET form
    }
    return assembleSignerInfo(spec, signedAttrs, signature, out);
}

bool buildSignerInfo(const SignerSpec& spec, const DataBlocks& blocks, bool sizeOnly, der::Bytes* out)
{
    if (!sizeOnly) {
        SignerHash hash;
        if (!hash.start(spec))
            return false;
        for (const auto& block : blocks) {
            if (!hash.update(block.first, block.second))
                return false;
        }
        return hash.finish(out);
    }
    // The final length, with zero bytes where the digest and signature go.
    der::Bytes signedAttrs;
    if (!spec.authAttrs.empty()) {
        // The zero digest has the digest's real size, so the signed attributes have their final
        // length.
        signedAttrs = signedAttributes(spec, der::Bytes(static_cast<size_t>(EVP_MD_get_size(spec.md)), 0));
        signedAttrs[0] = 0xA0;
    }
    // EVP_PKEY_get_size gives the largest signature the key can produce, so the measured
    // SignerInfo is sized for that maximum.
    const der::Bytes signature(static_cast<size_t>(std::max(0, EVP_PKEY_get_size(spec.key))), 0);
    return assembleSignerInfo(spec, signedAttrs, signature, out);
}

bool signerSignature(const der::Bytes& signerInfo, der::Bytes* signature)
{
    der::Item si;
    std::vector<der::Item> fields;
    if (!der::parse(signerInfo.data(), signerInfo.size(), 0, &si) || !der::children(signerInfo.data(), si, &fields))
        return fail(CRYPT_E_ASN1_BADTAG);
    for (const der::Item& f : fields) {
        // In the SignerInfo built here, the signature is the only top-level field tagged 0x04.
        if (f.tag == 0x04) {
            *signature = der::content(signerInfo.data(), f);
            return true;
        }
    }
    return fail(CRYPT_E_ASN1_BADTAG);
}

bool addCountersignature(const der::Bytes& signerInfo, const der::Bytes& countersignature, der::Bytes* out)
{
    const BYTE* data = signerInfo.data();
    der::Item si;
    std::vector<der::Item> fields;
    if (!der::parse(data, signerInfo.size(), 0, &si) || !der::children(data, si, &fields) || fields.empty())
        return fail(CRYPT_E_ASN1_BADTAG);
    const der::Bytes csOid = oidDer(kCountersignatureOid);

    std::vector<der::Bytes> kept;
    for (const der::Item& f : fields)
        kept.push_back(der::slice(data, f));
    std::vector<der::Bytes> attrs;
    // An existing [1] is dropped from the copied fields and its attributes are taken out, so it
    // can be rebuilt with the new value.
    if (fields.back().tag == 0xA1) {
        kept.pop_back();
        std::vector<der::Item> items;
        if (!der::children(data, fields.back(), &items))
            return fail(CRYPT_E_ASN1_BADTAG);
        for (const der::Item& a : items)
            attrs.push_back(der::slice(data, a));
    }

    // A further countersignature joins the values of the attribute that is already there.
    bool merged = false;
    for (der::Bytes& attr : attrs) {
        der::Item whole;
        std::vector<der::Item> parts;
        // Attributes that are not a two-part SEQUENCE, or that have another type, are kept
        // unchanged.
        if (!der::parse(attr.data(), attr.size(), 0, &whole) || !der::children(attr.data(), whole, &parts)
            || parts.size() != 2 || der::slice(attr.data(), parts[0]) != csOid)
            continue;
        std::vector<der::Item> values;
        if (!der::children(attr.data(), parts[1], &values))
            return fail(CRYPT_E_ASN1_BADTAG);
        std::vector<der::Bytes> list;
        for (const der::Item& v : values)
            list.push_back(der::slice(attr.data(), v));
        // Existing values keep their order and the new one goes last; for example, two
        // countersignatures become three.
        list.push_back(countersignature);
        attr = der::wrapAll(0x30, {csOid, der::wrapAll(0x31, list)});
        merged = true;
        break;
    }
    if (!merged)
        attrs.push_back(der::wrapAll(0x30, {csOid, der::wrapAll(0x31, {countersignature})}));
    // The rebuilt [1] goes last, where unsigned attributes belong.
    kept.push_back(der::wrapAll(0xA1, attrs));
    *out = der::wrapAll(0x30, kept);
    return true;
}

}  // namespace capi
