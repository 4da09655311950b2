/*
 * Fetches a certificate's CRL from its distribution points, and its issuer's certificate from its
 * authority information access, over WinINet. Both paths decode the extension with decodeExtension
 * and do nothing when networkstate reports no interface. They then try each address through fetch,
 * which claims the address with networkstate first and reports back whether it failed. A session
 * that cannot be opened ends the search at once, while a failed address moves on to the next.
 * Returned contexts belong to the caller.
 */
#include "cryptpluginimpl.h"

#include "capihandles.h"
#include "certificatedecoder.h"
#include "networkstate.h"

#include <wininet.h>

#include <vector>

namespace {

// Downloads leave nothing in the cache, send no cookies and never show a dialog; the two redirect
// flags let redirects between HTTP and HTTPS through.
const DWORD kUrlFlags = INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES
                        | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS
                        | INTERNET_FLAG_NO_UI;
// Bytes asked for per read; a read returning fewer ends the body.
const DWORD kPiece = 1024;

// SessionFailed ends the whole search, UrlFailed moves on to the next address, and Body carries
// whatever was read.
enum class Fetch
{
    Body,
    SessionFailed,
    UrlFailed
};

LPCWSTR wide(const QString& text)
{
    // The pointer lives only as long as text; every caller uses it within one call expression.
    return reinterpret_cast<LPCWSTR>(text.utf16());
}

// One session per address; the body is read in pieces until a short or failed read.
Fetch fetchOnce(const QString& agent, const QString& url, QByteArray* body)
{
    HINTERNET session = InternetOpenW(wide(agent), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    if (!session) {
        qCritical("InternetOpen error = %d", int(GetLastError()));
        return Fetch::SessionFailed;
    }
    HINTERNET file = InternetOpenUrlW(session, wide(url), nullptr, 0, kUrlFlags, 0);
    if (!file) {
        qWarning("The download from %s failed, error = %d", qUtf8Printable(url), int(GetLastError()));
        InternetCloseHandle(session);
        return Fetch::UrlFailed;
    }
    body->clear();
    DWORD read = 0;
    do {
        // The array grows by one piece before each read and shrinks to what arrived. A 2500-byte
        // body reads 1024, 1024 and 452 bytes and stops; a body of exactly 2048 bytes needs a
        // third read that returns 0.
        const int used = body->size();
        body->resize(used + int(kPiece));
        // A failed read counts as zero bytes, which ends the loop and keeps what was read so far
        // as the body.
        if (!InternetReadFile(file, body->data() + used, kPiece, &read))
            read = 0;
        body->resize(used + int(read));
    } while (read == kPiece);
    InternetCloseHandle(file);
    InternetCloseHandle(session);
    return Fetch::Body;
}

// An address that failed is not tried again while the network state holds, nor by two threads at once.
Fetch fetch(const QString& agent, const QString& url, QByteArray* body)
{
    // An address that is already claimed, or that failed earlier, counts as a failed address and
    // no request is made.
    if (!networkstate::claimAddress(url))
        return Fetch::UrlFailed;
    const Fetch fetched = fetchOnce(agent, url, body);
    // Only a failed address is marked as failed; a session failure or a body releases it unmarked.
    networkstate::releaseAddress(url, fetched == Fetch::UrlFailed);
    return fetched;
}

// An extension of the certificate decoded with CryptDecodeObject (sizing, then decoding); empty when missing.
std::vector<quint64> decodeExtension(PCCERT_CONTEXT cert, const char* oid)
{
    const PCERT_EXTENSION ext = CertFindExtension(oid, cert->pCertInfo->cExtension, cert->pCertInfo->rgExtension);
    DWORD size = 0;
    if (!ext || !CryptDecodeObject(X509_ASN_ENCODING, oid, ext->Value.pbData, ext->Value.cbData, 0, nullptr, &size))
        return {};
    // The size is rounded up to whole 8-byte units so the decoded structure is aligned: 100 bytes
    // give 13 elements, or 104 bytes.
    std::vector<quint64> buffer((size + sizeof(quint64) - 1) / sizeof(quint64));
    if (!CryptDecodeObject(X509_ASN_ENCODING, oid, ext->Value.pbData, ext->Value.cbData, 0, buffer.data(), &size))
        return {};
    // The decoded structure and the data it points to live inside this vector, which callers keep
    // while they read it.
    return buffer;
}

QString fromWide(LPCWSTR text)
{
    // Reads up to the terminating null.
    return QString::fromUtf16(reinterpret_cast<const ushort*>(text));
}

// The downloaded certificate names the certificate's issuer and its key verifies the certificate.
bool issues(PCCERT_CONTEXT candidate, PCCERT_CONTEXT cert)
{
    // Both the subject-to-issuer name match and the signature check must hold.
    return CertCompareCertificateName(X509_ASN_ENCODING, &candidate->pCertInfo->Subject, &cert->pCertInfo->Issuer)
           && CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                                                const_cast<CERT_CONTEXT*>(cert), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                                const_cast<CERT_CONTEXT*>(candidate), 0, nullptr);
}

}  // namespace

PCCRL_CONTEXT CryptPluginImpl::downloadCrl(PCCERT_CONTEXT cert)
{
    // Without a certificate, its info or a network interface, nothing is fetched.
    if (!cert || !cert->pCertInfo || !networkstate::interfaceUp())
        return nullptr;
    const std::vector<quint64> decoded = decodeExtension(cert, szOID_CRL_DIST_POINTS);
    if (decoded.empty())
        return nullptr;
    const auto* points = reinterpret_cast<const CRL_DIST_POINTS_INFO*>(decoded.data());

    // The addresses of the first distribution point that names any.
    QStringList urls;
    // Stops at the first distribution point that yields a URL; relative names and other
    // alternative-name kinds are skipped.
    for (DWORD i = 0; i < points->cDistPoint && urls.isEmpty(); ++i) {
        const CRL_DIST_POINT_NAME& name = points->rgDistPoint[i].DistPointName;
        if (name.dwDistPointNameChoice != CRL_DIST_POINT_FULL_NAME)
            continue;
        for (DWORD j = 0; j < name.FullName.cAltEntry; ++j) {
            if (name.FullName.rgAltEntry[j].dwAltNameChoice == CERT_ALT_NAME_URL)
                urls << fromWide(name.FullName.rgAltEntry[j].pwszURL);
        }
    }
    for (const QString& url : urls) {
        QByteArray body;
        const Fetch fetched = fetch(QStringLiteral("NimboSignCRLloader"), url, &body);
        // A session that cannot be opened will not open for the next address either, so the search
        // ends.
        if (fetched == Fetch::SessionFailed)
            return nullptr;
        // The first body fetched decides the result: bytes that are not a CRL give null without
        // trying further addresses.
        if (fetched == Fetch::Body)
            return CertCreateCRLContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(body.constData()),
                                        DWORD(body.size()));
    }
    return nullptr;
}

PCCERT_CONTEXT CryptPluginImpl::downloadTheirIssuerCert(ReceiverCertificate* receiver)
{
    // The handle frees the receiver's own certificate when this returns; only the issuer's context
    // is handed on.
    const CertContextHandle cert(findTheirCert(receiver));
    if (!cert)
        return nullptr;
    return downloadIssuerCert(cert.get());
}

PCCERT_CONTEXT CryptPluginImpl::downloadIssuerCert(PCCERT_CONTEXT cert)
{
    if (!cert || !cert->pCertInfo || !networkstate::interfaceUp())
        return nullptr;
    const std::vector<quint64> decoded = decodeExtension(cert, szOID_AUTHORITY_INFO_ACCESS);
    if (decoded.empty())
        return nullptr;
    const auto* access = reinterpret_cast<const CERT_AUTHORITY_INFO_ACCESS*>(decoded.data());
    // Each caIssuers URL is tried in order until one yields a certificate that issued cert.
    for (DWORD i = 0; i < access->cAccDescr; ++i) {
        const CERT_ACCESS_DESCRIPTION& d = access->rgAccDescr[i];
        if (qstrcmp(d.pszAccessMethod, szOID_PKIX_CA_ISSUERS) != 0
            || d.AccessLocation.dwAltNameChoice != CERT_ALT_NAME_URL)
            continue;
        QByteArray body;
        const Fetch fetched = fetch(QStringLiteral("NimboSignCertloader"), fromWide(d.AccessLocation.pwszURL), &body);
        if (fetched == Fetch::SessionFailed)
            return nullptr;
        if (fetched == Fetch::UrlFailed)
            continue;
        // Base64 text when it decodes as such, DER otherwise.
        CertContextHandle issuer = certificatedecoder::decode(body);
        if (!issuer)
            continue;
        // Only the certificate's own issuer is handed on (it may be installed as a root next).
        if (issues(issuer.get(), cert))
            return issuer.release();
        qWarning("The certificate downloaded from %s is not the issuer",
                 qUtf8Printable(fromWide(d.AccessLocation.pwszURL)));
    }
    return nullptr;
}
