/*
 * Decodes DER certificates into shared CertData records: each holds an OpenSSL X509, the DER
 * bytes, and a CERT_INFO whose pointers refer to blobs, strings and extensions stored in the same
 * record. newCertData first looks in a bounded cache keyed by the certificate's exact DER bytes.
 * On a miss it decodes through decodeCertData and fillCertInfo. newCertContext wraps a CertData in
 * a reference-counted CertContextImpl whose public CERT_CONTEXT points into that shared data;
 * contextForEntry also ties the context to a store and to the entry's properties. The exported
 * Cert* functions build on these or compare raw bytes.
 */
#include "capi_core.h"
#include "der.h"

#include <openssl/x509v3.h>

#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <unordered_map>

namespace capi {

namespace {

// Keeps the bytes in data->blobs and returns a blob that points at the kept copy rather than the
// argument; an empty vector gives cbData 0 and a null pbData.
CRYPT_INTEGER_BLOB blobOf(CertData* data, std::vector<BYTE> bytes)
{
    data->blobs.push_back(std::move(bytes));
    std::vector<BYTE>& stored = data->blobs.back();
    CRYPT_INTEGER_BLOB blob;
    blob.cbData = static_cast<DWORD>(stored.size());
    blob.pbData = stored.empty() ? nullptr : stored.data();
    return blob;
}

// Returns a writable pointer to the characters of the string kept in data->strings, so the
// CERT_INFO field shares the record's lifetime.
LPSTR stringOf(CertData* data, std::string text)
{
    data->strings.push_back(std::move(text));
    return &data->strings.back()[0];
}

// AlgorithmIdentifier: the OID as text and the parameters' DER as they are.
bool fillAlgorithm(CertData* data, const Tlv& seq, CRYPT_ALGORITHM_IDENTIFIER* alg)
{
    // Only a SEQUENCE is accepted; the first element must be the OID, and every byte after it up
    // to the end is kept raw as Parameters (DER NULL gives the two bytes 05 00; absent parameters
    // give an empty blob).
    if (seq.tag != 0x30)
        return false;
    const uint8_t* p = seq.content;
    const uint8_t* end = p + seq.length;
    Tlv oid;
    if (!readTlv(p, end, &oid))
        return false;
    const std::string text = oidText(oid);
    if (text.empty())
        return false;
    alg->pszObjId = stringOf(data, text);
    alg->Parameters = blobOf(data, std::vector<BYTE>(p, end));
    return true;
}

// The first content byte of a BIT STRING is its unused-bit count, masked to 0..7; the key is the
// rest. For content 00 04 41 …, cUnusedBits is 0 and cbData is length − 1.
bool fillBits(CertData* data, const Tlv& bits, CRYPT_BIT_BLOB* blob)
{
    // A zero-length BIT STRING lacks even the count byte and is rejected.
    if (bits.length < 1)
        return false;
    const CRYPT_INTEGER_BLOB stored = blobOf(data, std::vector<BYTE>(bits.content + 1, bits.content + bits.length));
    blob->cbData = stored.cbData;
    blob->pbData = stored.pbData;
    blob->cUnusedBits = bits.content[0] & 7;
    return true;
}

// Extensions come from the parsed X509 rather than from a DER walk; the vector is sized once
// before the loop, so data() stays put while the entries are filled.
bool fillExtensions(CertData* data)
{
    const int count = X509_get_ext_count(data->x509);
    data->extensions.resize(static_cast<size_t>(count > 0 ? count : 0));
    for (int i = 0; i < count; ++i) {
        X509_EXTENSION* ext = X509_get_ext(data->x509, i);
        char oid[256];
        // Flag 1 asks for the dotted numeric OID; a failed or truncated conversion (n at least
        // 256) rejects the whole certificate.
        const int n = OBJ_obj2txt(oid, sizeof oid, X509_EXTENSION_get_object(ext), 1);
        if (n <= 0 || n >= static_cast<int>(sizeof oid))
            return false;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(ext);
        CERT_EXTENSION& out = data->extensions[static_cast<size_t>(i)];
        out.pszObjId = stringOf(data, oid);
        out.fCritical = X509_EXTENSION_get_critical(ext) ? TRUE : FALSE;
        out.Value = blobOf(data, std::vector<BYTE>(ASN1_STRING_get0_data(value),
                                                   ASN1_STRING_get0_data(value) + ASN1_STRING_length(value)));
    }
    data->info.cExtension = static_cast<DWORD>(data->extensions.size());
    data->info.rgExtension = data->extensions.empty() ? nullptr : data->extensions.data();
    return true;
}

// Fills CERT_INFO from the DER of the certificate; false when the structure is not a certificate.
bool fillCertInfo(CertData* data)
{
    // Walks Certificate → TBSCertificate → fields in order: optional [0] version, serial,
    // signature algorithm, issuer, validity, subject, SPKI, then the optional tagged fields.
    CERT_INFO& info = data->info;
    const uint8_t* p = data->der.data();
    const uint8_t* end = p + data->der.size();
    Tlv cert, tbs, e;
    if (!readTlv(p, end, &cert) || cert.tag != 0x30)
        return false;
    p = cert.content;
    if (!readTlv(p, cert.content + cert.length, &tbs) || tbs.tag != 0x30)
        return false;
    p = tbs.content;
    end = tbs.content + tbs.length;
    if (!readTlv(p, end, &e))
        return false;
    // An absent [0] version means v1.
    info.dwVersion = CERT_V1;
    if (e.tag == 0xA0) {
        const uint8_t* v = e.content;
        Tlv version;
        // The version INTEGER must be one byte and is stored as is, so the encoded value 2 becomes
        // CERT_V3.
        if (!readTlv(v, e.content + e.length, &version) || version.tag != V_ASN1_INTEGER || version.length != 1)
            return false;
        info.dwVersion = version.content[0];
        if (!readTlv(p, end, &e))
            return false;
    }
    if (e.tag != V_ASN1_INTEGER || e.length == 0)
        return false;
    // The serial is reversed into little-endian order: the DER bytes 01 02 03 are stored as 03 02
    // 01.
    info.SerialNumber = blobOf(data, std::vector<BYTE>(std::make_reverse_iterator(e.content + e.length),
                                                       std::make_reverse_iterator(e.content)));
    Tlv alg, issuer, validity, subject, spki;
    if (!readTlv(p, end, &alg) || !fillAlgorithm(data, alg, &info.SignatureAlgorithm))
        return false;
    if (!readTlv(p, end, &issuer) || issuer.tag != 0x30 || !readTlv(p, end, &validity) || validity.tag != 0x30
        || !readTlv(p, end, &subject) || subject.tag != 0x30 || !readTlv(p, end, &spki) || spki.tag != 0x30)
        return false;
    // Issuer and subject keep their full DER, tag and length included, which is what
    // CertCompareCertificateName compares byte for byte.
    info.Issuer = blobOf(data, std::vector<BYTE>(issuer.begin, issuer.begin + issuer.total));
    info.Subject = blobOf(data, std::vector<BYTE>(subject.begin, subject.begin + subject.total));
    // The times are read from the OpenSSL object; the validity TLV is only checked to be a
    // SEQUENCE.
    if (!asn1TimeToFileTime(X509_get0_notBefore(data->x509), &info.NotBefore)
        || !asn1TimeToFileTime(X509_get0_notAfter(data->x509), &info.NotAfter))
        return false;
    const uint8_t* k = spki.content;
    const uint8_t* kend = spki.content + spki.length;
    Tlv keyAlg, keyBits;
    if (!readTlv(k, kend, &keyAlg) || !fillAlgorithm(data, keyAlg, &info.SubjectPublicKeyInfo.Algorithm)
        || !readTlv(k, kend, &keyBits) || keyBits.tag != V_ASN1_BIT_STRING
        || !fillBits(data, keyBits, &info.SubjectPublicKeyInfo.PublicKey))
        return false;
    // Tags 0x81 and 0x82 are the implicitly tagged issuer and subject unique IDs; any other
    // trailing element, such as the [3] extensions, is skipped here.
    while (p < end) {
        if (!readTlv(p, end, &e))
            return false;
        if (e.tag == 0x81 && !fillBits(data, e, &info.IssuerUniqueId))
            return false;
        if (e.tag == 0x82 && !fillBits(data, e, &info.SubjectUniqueId))
            return false;
    }
    return fillExtensions(data);
}

}  // namespace

CertData::~CertData()
{
    // CertData owns the X509 and frees it when the last shared_ptr to it goes.
    X509_free(x509);
}

CertContextImpl::~CertContextImpl()
{
    // Releases the store reference that contextForEntry took.
    if (store)
        storeRelease(store);
}

CertContextImpl* certImpl(PCCERT_CONTEXT cert)
{
    // Only valid for pointers returned by newCertContext, which hands out &impl->pub; this cast
    // maps that pointer back to the impl.
    return reinterpret_cast<CertContextImpl*>(const_cast<CERT_CONTEXT*>(cert));
}

X509* certX509(PCCERT_CONTEXT cert)
{
    return cert ? certImpl(cert)->data->x509 : nullptr;
}

namespace {

// Certificates decoded lately, by their DER: a folder of one signer's files decodes the signer's certificate once.
// Decoded certificates never change, so one is shared by every context made from the same bytes.
const size_t kMaxDecoded = 256;

std::mutex& decodedMutex()
{
    // A function-local static is initialised once, even when several threads call this first.
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<std::string, std::shared_ptr<CertData>>& decoded()
{
    static std::unordered_map<std::string, std::shared_ptr<CertData>> certs;
    return certs;
}

std::shared_ptr<CertData> decodeCertData(const BYTE* der, DWORD len)
{
    if (!der || len == 0) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_EOD));
        return nullptr;
    }
    const uint8_t* p = der;
    Tlv outer;
    // A certificate must start with a SEQUENCE tag; other input gets BADTAG, while empty or
    // truncated input gets EOD.
    if (der[0] != 0x30) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    if (!readTlv(p, der + len, &outer)) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_EOD));
        return nullptr;
    }
    const unsigned char* q = der;
    // Only outer.total bytes are parsed and kept, so bytes after the certificate are ignored.
    X509* x509 = d2i_X509(nullptr, &q, static_cast<long>(outer.total));
    if (!x509) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    // OpenSSL fills a certificate's extension cache on first use; filled now, before the certificate is shared
    // between threads, later uses only read it.
    X509_check_purpose(x509, -1, 0);
    auto data = std::make_shared<CertData>();
    data->x509 = x509;
    data->der.assign(der, der + outer.total);
    if (!fillCertInfo(data.get())) {
        SetLastError(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    // The SHA-1 hash of the kept DER, as hex.
    data->sha1 = toHex(sha1Of(data->der.data(), data->der.size()).data(), 20);
    return data;
}

}  // namespace

std::shared_ptr<CertData> newCertData(const BYTE* der, DWORD len)
{
    ensureGostEngine();
    // Input that fails the cheap checks skips the cache so that decodeCertData sets the matching
    // error code.
    if (!der || len == 0 || der[0] != 0x30)
        return decodeCertData(der, len);
    const uint8_t* p = der;
    Tlv outer;
    if (!readTlv(p, der + len, &outer))
        return decodeCertData(der, len);
    // The key is the exact DER of the outer certificate, so trailing bytes do not change it.
    std::string key(reinterpret_cast<const char*>(der), outer.total);
    {
        // The lock is not held while decoding, so two threads can decode the same bytes at once;
        // emplace then keeps the first entry, and the second thread returns its own copy.
        std::lock_guard<std::mutex> lock(decodedMutex());
        const auto found = decoded().find(key);
        if (found != decoded().end())
            return found->second;
    }
    std::shared_ptr<CertData> data = decodeCertData(der, len);
    if (data) {
        std::lock_guard<std::mutex> lock(decodedMutex());
        // At 256 entries the whole cache is emptied. Contexts already made keep their CertData
        // alive through their own shared_ptr.
        if (decoded().size() >= kMaxDecoded)
            decoded().clear();
        decoded().emplace(std::move(key), data);
    }
    return data;
}

PCCERT_CONTEXT newCertContext(const std::shared_ptr<CertData>& data)
{
    auto* impl = new CertContextImpl;
    impl->data = data;
    // A fresh property holder; contextForEntry replaces it.
    impl->props = std::make_shared<PropHolder>();
    impl->pub.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    impl->pub.pbCertEncoded = data->der.data();
    impl->pub.cbCertEncoded = static_cast<DWORD>(data->der.size());
    impl->pub.pCertInfo = &data->info;
    // A context made here belongs to no store.
    impl->pub.hCertStore = nullptr;
    return &impl->pub;
}

PCCERT_CONTEXT newCertContext(const BYTE* der, DWORD len)
{
    const std::shared_ptr<CertData> data = newCertData(der, len);
    return data ? newCertContext(data) : nullptr;
}

PCCERT_CONTEXT contextForEntry(Store* store, const std::shared_ptr<StoreEntry>& entry)
{
    PCCERT_CONTEXT cert = newCertContext(entry->data);
    CertContextImpl* impl = certImpl(cert);
    // Sharing the entry's property holder makes properties set through this context visible
    // through the store entry too.
    impl->props = entry->props;
    storeAddRef(store);
    impl->store = store;
    impl->pub.hCertStore = store;
    return cert;
}

// Follows the size-query convention: a null info returns the needed size, and a buffer that is too
// small gets the size and ERROR_MORE_DATA. Everything is laid out after the struct: key bytes,
// parameters, then the NUL-terminated OID.
BOOL publicKeyInfoOut(const std::vector<BYTE>& spkiDer, PCERT_PUBLIC_KEY_INFO info, DWORD* pcb)
{
    const uint8_t* p = spkiDer.data();
    const uint8_t* end = p + spkiDer.size();
    Tlv spki, alg, oid, bits;
    if (!readTlv(p, end, &spki) || spki.tag != 0x30)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    p = spki.content;
    end = spki.content + spki.length;
    if (!readTlv(p, end, &alg) || alg.tag != 0x30 || !readTlv(p, end, &bits) || bits.tag != V_ASN1_BIT_STRING
        || bits.length < 1)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    const uint8_t* a = alg.content;
    if (!readTlv(a, alg.content + alg.length, &oid))
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    const std::string oidString = oidText(oid);
    // The parameters are whatever follows the OID inside the AlgorithmIdentifier.
    const size_t paramsLen = static_cast<size_t>(alg.content + alg.length - a);
    const size_t keyLen = bits.length - 1;
    // For example, a 65-byte key, parameters 06 05 … (7 bytes) and the OID "1.2.840.10045.2.1"
    // need sizeof(CERT_PUBLIC_KEY_INFO) + 65 + 7 + 18 bytes.
    const size_t total = sizeof(CERT_PUBLIC_KEY_INFO) + keyLen + paramsLen + oidString.size() + 1;
    // pcb is checked only after parsing, so a malformed SPKI reports BADTAG even when pcb is null.
    if (!pcb)
        return fail(ERROR_INVALID_PARAMETER);
    if (!info) {
        *pcb = static_cast<DWORD>(total);
        return TRUE;
    }
    if (*pcb < total) {
        *pcb = static_cast<DWORD>(total);
        return fail(ERROR_MORE_DATA);
    }
    BYTE* out = reinterpret_cast<BYTE*>(info) + sizeof(CERT_PUBLIC_KEY_INFO);
    info->PublicKey.cbData = static_cast<DWORD>(keyLen);
    info->PublicKey.pbData = out;
    info->PublicKey.cUnusedBits = bits.content[0] & 7;
    std::memcpy(out, bits.content + 1, keyLen);
    out += keyLen;
    info->Algorithm.Parameters.cbData = static_cast<DWORD>(paramsLen);
    info->Algorithm.Parameters.pbData = paramsLen ? out : nullptr;
    std::memcpy(out, a, paramsLen);
    out += paramsLen;
    info->Algorithm.pszObjId = reinterpret_cast<LPSTR>(out);
    std::memcpy(out, oidString.c_str(), oidString.size() + 1);
    *pcb = static_cast<DWORD>(total);
    return TRUE;
}

}  // namespace capi

using namespace capi;

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded, DWORD cbCertEncoded)
{
    // The X509_ASN_ENCODING bit must be set; PKCS_7_ASN_ENCODING alone is rejected.
    if (!(dwCertEncodingType & X509_ASN_ENCODING)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    return newCertContext(pbCertEncoded, cbCertEncoded);
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext)
{
    if (pCertContext)
        ++certImpl(pCertContext)->refs;
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext)
{
    // Deleting the impl drops its CertData reference; the CertData itself lives on while the cache
    // or other contexts hold it. A null context is ignored, and the result is always TRUE.
    if (pCertContext && --certImpl(pCertContext)->refs == 0)
        delete certImpl(pCertContext);
    return TRUE;
}

BOOL CertComparePublicKeyInfo(DWORD, PCERT_PUBLIC_KEY_INFO pPublicKey1, PCERT_PUBLIC_KEY_INFO pPublicKey2)
{
    if (!pPublicKey1 || !pPublicKey2)
        return FALSE;
    const CRYPT_BIT_BLOB& a = pPublicKey1->PublicKey;
    const CRYPT_BIT_BLOB& b = pPublicKey2->PublicKey;
    // Only the key bits and unused-bit count are compared; the algorithm identifiers are not.
    return a.cbData == b.cbData && a.cUnusedBits == b.cUnusedBits
           && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

BOOL CertCompareCertificateName(DWORD, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2)
{
    if (!pCertName1 || !pCertName2)
        return FALSE;
    // A byte-for-byte DER comparison, so names that differ only in string encoding compare
    // unequal.
    return pCertName1->cbData == pCertName2->cbData
           && (pCertName1->cbData == 0 || std::memcmp(pCertName1->pbData, pCertName2->pbData, pCertName1->cbData) == 0);
}

PCERT_EXTENSION CertFindExtension(LPCSTR pszObjId, DWORD cExtensions, CERT_EXTENSION rgExtensions[])
{
    if (!pszObjId || !rgExtensions) {
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        return nullptr;
    }
    // The first extension with a matching OID wins; entries with a null OID are skipped.
    for (DWORD i = 0; i < cExtensions; ++i) {
        if (rgExtensions[i].pszObjId && std::strcmp(rgExtensions[i].pszObjId, pszObjId) == 0)
            return &rgExtensions[i];
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

LONG CertVerifyTimeValidity(LPFILETIME pTimeToVerify, PCERT_INFO pCertInfo)
{
    FILETIME now;
    if (!pTimeToVerify) {
        GetSystemTimeAsFileTime(&now);
        pTimeToVerify = &now;
    }
    // Both bounds are inclusive: a time equal to NotBefore or NotAfter gives 0.
    const int64_t t = fileTimeTicks(*pTimeToVerify);
    if (t < fileTimeTicks(pCertInfo->NotBefore))
        return -1;
    if (t > fileTimeTicks(pCertInfo->NotAfter))
        return 1;
    return 0;
}
