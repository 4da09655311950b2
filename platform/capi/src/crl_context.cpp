/*
 * Turns DER CRLs into CRL_CONTEXT handles and checks CRL signatures and time ranges. newCrlData
 * parses the bytes with OpenSSL, then fillInfo flattens the result into a CRL_INFO whose pointers
 * all aim into storage owned by the same CrlData. That CrlData is shared through shared_ptr by
 * every context built over it. newCrlContext wraps it in a reference-counted CrlContextImpl, and
 * crlImpl casts a handle back to that impl; CertDuplicateCRLContext and CertFreeCRLContext move
 * the count. crlSignedBy passes each verification through verifiedOnce, keyed by a SHA-256 digest
 * of the CRL.
 */
#include "capi_core.h"
#include "crl_internal.h"
#include "signature_cache.h"

#include <openssl/err.h>

#include <algorithm>

namespace capi {

namespace {

// The content bytes of a DER INTEGER, least significant first (as CryptoAPI keeps serial numbers).
std::vector<BYTE> serialBlob(const ASN1_INTEGER* serial)
{
    const BYTE* data = ASN1_STRING_get0_data(serial);
    std::vector<BYTE> bytes(data, data + ASN1_STRING_length(serial));
    // An INTEGER with no content bytes becomes a single zero byte rather than an empty blob.
    if (bytes.empty())
        bytes.push_back(0);
    // A non-negative value whose top bit is set gets a leading zero, so it still reads as
    // positive. For example, content 80 01 becomes 00 80 01 and, after the reversal below, 01 80
    // 00.
    if (ASN1_STRING_type(serial) != V_ASN1_NEG_INTEGER && (bytes.front() & 0x80))
        bytes.insert(bytes.begin(), 0);
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

BYTE* keep(CrlData* data, std::vector<BYTE> bytes)
{
    // blobs is a deque, so push_back never moves the vectors already stored. The moved vector
    // keeps its buffer, so the returned pointer stays valid for the life of data.
    data->blobs.push_back(std::move(bytes));
    return data->blobs.back().data();
}

LPSTR keepOid(CrlData* data, const ASN1_OBJECT* obj)
{
    char text[128];
    // The last argument 1 asks for the dotted numeric form; text longer than the buffer is cut to
    // 127 characters.
    OBJ_obj2txt(text, sizeof text, obj, 1);
    // strings is a deque as well, so pointers handed out for earlier OIDs stay valid.
    data->strings.emplace_back(text);
    return &data->strings.back()[0];
}

std::vector<BYTE> derOf(const ASN1_TYPE* value)
{
    std::vector<BYTE> out;
    if (!value)
        return out;
    // The first call only measures; the second writes and advances p. Output stays empty for a
    // null value or a failed encoding.
    int len = i2d_ASN1_TYPE(value, nullptr);
    if (len <= 0)
        return out;
    out.resize(len);
    BYTE* p = out.data();
    i2d_ASN1_TYPE(value, &p);
    return out;
}

CRYPT_DATA_BLOB blobOf(CrlData* data, std::vector<BYTE> bytes)
{
    CRYPT_DATA_BLOB blob{DWORD(bytes.size()), nullptr};
    blob.pbData = keep(data, std::move(bytes));
    return blob;
}

// The extensions of a CRL or of one of its entries, their bytes kept in data.
std::vector<CERT_EXTENSION> extensionsOf(CrlData* data, const STACK_OF(X509_EXTENSION) * exts)
{
    std::vector<CERT_EXTENSION> out;
    for (int i = 0; i < sk_X509_EXTENSION_num(exts); ++i) {
        X509_EXTENSION* ext = sk_X509_EXTENSION_value(exts, i);
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
        CERT_EXTENSION e{};
        e.pszObjId = keepOid(data, X509_EXTENSION_get_object(ext));
        e.fCritical = X509_EXTENSION_get_critical(ext) ? TRUE : FALSE;
        const BYTE* v = ASN1_STRING_get0_data(value);
        // Value holds the content of the extension's OCTET STRING, not the OCTET STRING wrapper.
        e.Value = blobOf(data, std::vector<BYTE>(v, v + ASN1_STRING_length(value)));
        out.push_back(e);
    }
    return out;
}

void fillInfo(CrlData* data)
{
    X509_CRL* crl = data->crl;
    CRL_INFO& info = data->info;
    // OpenSSL reports 0 for a v1 CRL and 1 for a v2 CRL, and the value is kept as reported.
    info.dwVersion = DWORD(X509_CRL_get_version(crl));

    const X509_ALGOR* alg = nullptr;
    X509_CRL_get0_signature(crl, nullptr, &alg);
    const ASN1_OBJECT* algObj = nullptr;
    int paramType = 0;
    const void* param = nullptr;
    X509_ALGOR_get0(&algObj, &paramType, &param, alg);
    info.SignatureAlgorithm.pszObjId = keepOid(data, algObj);
    // Parameters stay empty only when the algorithm identifier has no parameters field. A present
    // ASN.1 NULL is kept as its DER, 05 00.
    if (paramType != V_ASN1_UNDEF) {
        ASN1_TYPE* t = ASN1_TYPE_new();
        ASN1_TYPE_set1(t, paramType, param);
        info.SignatureAlgorithm.Parameters = blobOf(data, derOf(t));
        ASN1_TYPE_free(t);
    }

    const unsigned char* nameDer = nullptr;
    size_t nameLen = 0;
    X509_NAME_get0_der(X509_CRL_get_issuer(crl), &nameDer, &nameLen);
    info.Issuer = blobOf(data, std::vector<BYTE>(nameDer, nameDer + nameLen));
    asn1TimeToFileTime(X509_CRL_get0_lastUpdate(crl), &info.ThisUpdate);
    // NextUpdate stays zeroed when the CRL carries no next update.
    if (X509_CRL_get0_nextUpdate(crl))
        asn1TimeToFileTime(X509_CRL_get0_nextUpdate(crl), &info.NextUpdate);

    STACK_OF(X509_REVOKED)* revoked = X509_CRL_get_REVOKED(crl);
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        CRL_ENTRY entry{};
        entry.SerialNumber = blobOf(data, serialBlob(X509_REVOKED_get0_serialNumber(r)));
        asn1TimeToFileTime(X509_REVOKED_get0_revocationDate(r), &entry.RevocationDate);
        // entryExtensions is a deque, so the address taken from back() stays valid while later
        // entries are added.
        data->entryExtensions.push_back(extensionsOf(data, X509_REVOKED_get0_extensions(r)));
        std::vector<CERT_EXTENSION>& exts = data->entryExtensions.back();
        entry.cExtension = DWORD(exts.size());
        entry.rgExtension = exts.empty() ? nullptr : exts.data();
        data->entries.push_back(entry);
    }
    info.cCRLEntry = DWORD(data->entries.size());
    // rgCRLEntry is taken only after the loop, because push_back on the entries vector may
    // reallocate it.
    info.rgCRLEntry = data->entries.empty() ? nullptr : data->entries.data();

    data->extensions = extensionsOf(data, X509_CRL_get0_extensions(crl));
    info.cExtension = DWORD(data->extensions.size());
    info.rgExtension = data->extensions.empty() ? nullptr : data->extensions.data();
}

}  // namespace

CrlData::~CrlData()
{
    // CrlData owns the parsed CRL, which is freed when the last shared owner goes away.
    X509_CRL_free(crl);
}

CrlContextImpl::~CrlContextImpl()
{
    // Releases the store reference that newCrlContext duplicated.
    if (pub.hCertStore)
        CertCloseStore(pub.hCertStore, 0);
}

CrlContextImpl* crlImpl(PCCRL_CONTEXT crl)
{
    return reinterpret_cast<CrlContextImpl*>(const_cast<CRL_CONTEXT*>(crl));
}

std::shared_ptr<CrlData> newCrlData(const BYTE* der, DWORD len)
{
    if (!der || !len) {
        SetLastError(DWORD(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    const BYTE* p = der;
    // d2i advances p past the one CRL it parsed. The der copy below therefore keeps only those
    // bytes and drops anything that follows them.
    X509_CRL* crl = d2i_X509_CRL(nullptr, &p, long(len));
    if (!crl) {
        // Clears OpenSSL's error queue so later checks do not see a stale parse error.
        ERR_clear_error();
        SetLastError(DWORD(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    auto data = std::make_shared<CrlData>();
    data->crl = crl;
    data->der.assign(der, p);
    fillInfo(data.get());
    return data;
}

PCCRL_CONTEXT newCrlContext(const std::shared_ptr<CrlData>& data, HCERTSTORE store)
{
    auto* impl = new CrlContextImpl;
    impl->data = data;
    impl->pub.dwCertEncodingType = X509_ASN_ENCODING;
    // These pointers aim into the shared CrlData, which impl->data keeps alive.
    impl->pub.pbCrlEncoded = data->der.data();
    impl->pub.cbCrlEncoded = DWORD(data->der.size());
    impl->pub.pCrlInfo = &data->info;
    impl->pub.hCertStore = store ? CertDuplicateStore(store) : nullptr;
    return &impl->pub;
}

PCCRL_CONTEXT newCrlContext(const BYTE* der, DWORD len, HCERTSTORE store)
{
    const std::shared_ptr<CrlData> data = newCrlData(der, len);
    return data ? newCrlContext(data, store) : nullptr;
}

std::shared_ptr<CrlData> CrlItem::contextData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Decodes once under the mutex, so contexts made from one store item share a single CrlData.
    // After a failed decode the member stays null and the next call tries again.
    if (!m_contextData && crl)
        m_contextData = newCrlData(der.data(), DWORD(der.size()));
    return m_contextData;
}

namespace {

bool signedBy(X509_CRL* crl, const ObjectDigest& digest, X509* issuer)
{
    // The name test comes first, so a CRL from another issuer never reaches a signature check.
    if (!crl || !issuer || X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_subject_name(issuer)) != 0)
        return false;
    return verifiedOnce(digest, issuer, [crl](EVP_PKEY* key) { return X509_CRL_verify(crl, key) == 1; });
}

}  // namespace

bool crlSignedBy(X509_CRL* crl, X509* issuer)
{
    ObjectDigest digest;
    unsigned int len = 0;
    // The digest must fill ObjectDigest exactly; otherwise the CRL counts as unsigned and the
    // OpenSSL error is cleared.
    if (!crl || X509_CRL_digest(crl, EVP_sha256(), digest.data(), &len) != 1 || len != digest.size()) {
        ERR_clear_error();
        return false;
    }
    return signedBy(crl, digest, issuer);
}

bool crlSignedBy(const CrlItem& item, X509* issuer)
{
    // A CrlItem carries its digest already, so no hashing is needed here.
    return signedBy(item.crl, item.digest, issuer);
}

bool crlTimeValid(X509_CRL* crl, time_t at)
{
    const ASN1_TIME* next = X509_CRL_get0_nextUpdate(crl);
    // X509_cmp_time returns 0 for a malformed time, which fails both tests, so such a CRL is never
    // time-valid.
    return X509_cmp_time(X509_CRL_get0_lastUpdate(crl), &at) < 0 && (!next || X509_cmp_time(next, &at) > 0);
}

}  // namespace capi

using namespace capi;

PCCRL_CONTEXT CertCreateCRLContext(DWORD dwCertEncodingType, const BYTE* pbCrlEncoded, DWORD cbCrlEncoded)
{
    // Only the X509_ASN_ENCODING bit is required; other bits are ignored. The new context belongs
    // to no store.
    if (!(dwCertEncodingType & X509_ASN_ENCODING)) {
        SetLastError(DWORD(E_INVALIDARG));
        return nullptr;
    }
    return newCrlContext(pbCrlEncoded, cbCrlEncoded, nullptr);
}

PCCRL_CONTEXT CertDuplicateCRLContext(PCCRL_CONTEXT pCrlContext)
{
    // Returns the same handle with its count raised, so each duplicate needs its own
    // CertFreeCRLContext.
    if (pCrlContext)
        ++crlImpl(pCrlContext)->refs;
    return pCrlContext;
}

BOOL CertFreeCRLContext(PCCRL_CONTEXT pCrlContext)
{
    // Null is accepted, and the result is TRUE in every case. The last free deletes the impl,
    // which also closes its store.
    if (pCrlContext && --crlImpl(pCrlContext)->refs == 0)
        delete crlImpl(pCrlContext);
    return TRUE;
}
