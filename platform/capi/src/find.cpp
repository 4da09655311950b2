// CertFindCertificateInStore: by issuer and serial number, by subject text, by SHA-1 hash, by identity, or any.
#include "names_internal.h"
#include "osslfree.h"

#include <openssl/sha.h>

#include <cstring>
#include <memory>

namespace capi {

namespace {

// An integer blob (least significant byte first) without its redundant sign bytes.
std::vector<BYTE> trimmedInteger(const CRYPT_INTEGER_BLOB& blob)
{
    // The blob is least significant byte first, so the sign-extension bytes sit at the back.
    // Example: {0x2A, 0x00, 0x00} becomes {0x2A}, and an all-zero blob becomes empty, so two
    // encodings of one serial compare equal.
    std::vector<BYTE> v(blob.pbData, blob.pbData + blob.cbData);
    const bool negative = !v.empty() && (v.back() & 0x80);
    const BYTE pad = negative ? 0xFF : 0x00;
    while (!v.empty() && v.back() == pad)
        v.pop_back();
    return v;
}

bool sameBlob(const CRYPT_DATA_BLOB& a, const CRYPT_DATA_BLOB& b)
{
    // A zero length matches without calling memcmp, so the data pointers of empty blobs are never
    // read.
    return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
}

// Lowers ASCII, Latin-1 capitals except 0xD7, 0x410–0x42F to 0x430–0x44F, and 0x400–0x40F to
// 0x450–0x45F. An even code point in 0x460–0x4FF becomes the odd one after it. Every other
// character passes unchanged, so the subject search ignores case only in these ranges.
char16_t foldCase(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return static_cast<char16_t>(c + 0x20);
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x410 && c <= 0x42F))
        return static_cast<char16_t>(c + 0x20);
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<char16_t>(c + 0x50);
    if (c >= 0x460 && c <= 0x4FF && (c % 2) == 0)
        return static_cast<char16_t>(c + 1);
    return c;
}

std::u16string folded(std::u16string text)
{
    for (char16_t& c : text)
        c = foldCase(c);
    return text;
}

bool matchesSubjectCert(PCCERT_CONTEXT cert, const CERT_INFO* id)
{
    const CERT_INFO* info = cert->pCertInfo;
    // The issuer must match as exact encoded bytes, while the serial numbers are compared after
    // trimming.
    return sameBlob(info->Issuer, id->Issuer) && trimmedInteger(info->SerialNumber) == trimmedInteger(id->SerialNumber);
}

// The subject's simple string, unquoted and folded like the needle, must contain the needle. An
// empty needle matches every certificate whose subject decodes, and a subject that fails to decode
// never matches.
bool matchesSubjectText(PCCERT_CONTEXT cert, const std::u16string& needle)
{
    std::unique_ptr<X509_NAME, OsslFree> name(decodeX509Name(&cert->pCertInfo->Subject));
    if (!name)
        return false;
    const std::u16string subject =
        folded(nameToString(name.get(), CERT_SIMPLE_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG));
    return subject.find(needle) != std::u16string::npos;
}

bool matchesHash(PCCERT_CONTEXT cert, const CRYPT_HASH_BLOB* hash)
{
    // A hash of any length other than 20 bytes never matches; the digest covers the whole encoded
    // certificate.
    if (hash->cbData != SHA_DIGEST_LENGTH)
        return false;
    BYTE digest[SHA_DIGEST_LENGTH];
    SHA1(cert->pbCertEncoded, cert->cbCertEncoded, digest);
    return std::memcmp(digest, hash->pbData, SHA_DIGEST_LENGTH) == 0;
}

bool sameCertificate(PCCERT_CONTEXT a, PCCERT_CONTEXT b)
{
    return a->cbCertEncoded == b->cbCertEncoded
           && std::memcmp(a->pbCertEncoded, b->pbCertEncoded, a->cbCertEncoded) == 0;
}

}  // namespace

}  // namespace capi

// Returns the first matching certificate after pPrevCertContext, ignoring the encoding type and
// flags. The returned context is the only one from the store's list left unreleased, so the caller
// owns it and passes it back as pPrevCertContext to continue.
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE hCertStore, DWORD /*dwCertEncodingType*/, DWORD /*dwFindFlags*/,
                                          DWORD dwFindType, const void* pvFindPara, PCCERT_CONTEXT pPrevCertContext)
{
    // The previous context is freed in every case, as on Windows.
    struct PrevGuard
    {
        PCCERT_CONTEXT prev;
        ~PrevGuard()
        {
            if (prev)
                CertFreeCertificateContext(prev);
        }
    } prevGuard{pPrevCertContext};

    // Only CERT_FIND_ANY may pass a null pvFindPara.
    const bool needsPara = dwFindType != CERT_FIND_ANY;
    if (!hCertStore || (needsPara && !pvFindPara)) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    // The subject text is folded once here rather than once per certificate.
    std::u16string needle;
    switch (dwFindType) {
    case CERT_FIND_ANY:
    case CERT_FIND_SUBJECT_CERT:
    case CERT_FIND_SHA1_HASH:
    case CERT_FIND_EXISTING:
        break;
    case CERT_FIND_SUBJECT_STR_W:
        needle = capi::folded(std::u16string(static_cast<LPCWSTR>(pvFindPara)));
        break;
    // Any other find type fails before the store is read.
    default:
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }

    std::vector<PCCERT_CONTEXT> certs = capi::storeCertificates(hCertStore);
    size_t start = 0;
    // The search resumes after the first certificate whose encoding equals the previous one. When
    // none does, start is past the end and nothing is found.
    if (pPrevCertContext) {
        start = certs.size();
        for (size_t i = 0; i < certs.size(); ++i) {
            if (capi::sameCertificate(certs[i], pPrevCertContext)) {
                start = i + 1;
                break;
            }
        }
    }
    PCCERT_CONTEXT found = nullptr;
    // The loop stops at the first match.
    for (size_t i = start; i < certs.size() && !found; ++i) {
        PCCERT_CONTEXT c = certs[i];
        bool match = false;
        switch (dwFindType) {
        case CERT_FIND_ANY:
            match = true;
            break;
        case CERT_FIND_SUBJECT_CERT:
            match = capi::matchesSubjectCert(c, static_cast<const CERT_INFO*>(pvFindPara));
            break;
        case CERT_FIND_SUBJECT_STR_W:
            match = capi::matchesSubjectText(c, needle);
            break;
        case CERT_FIND_SHA1_HASH:
            match = capi::matchesHash(c, static_cast<const CRYPT_HASH_BLOB*>(pvFindPara));
            break;
        case CERT_FIND_EXISTING:
            match = capi::sameCertificate(c, static_cast<PCCERT_CONTEXT>(pvFindPara));
            break;
        default:
            break;
        }
        if (match)
            found = c;
    }
    // Every context storeCertificates returned, except the match, is released here.
    for (PCCERT_CONTEXT c : certs) {
        if (c != found)
            CertFreeCertificateContext(c);
    }
    // Null with CRYPT_E_NOT_FOUND both when nothing matches and when the previous certificate is
    // no longer in the store.
    if (!found)
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return found;
}
