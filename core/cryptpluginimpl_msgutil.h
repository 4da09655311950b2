// Helpers of the verification and encryption operations of the engine: parameter reads under
// the sizing protocol, temporary certificate copies and certificate texts.
#pragma once

#include "capihandles.h"
#include "cryptplugin.h"
#include "cryptpluginimpl.h"

#include <wincrypt.h>

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

namespace msgutil {

constexpr DWORD Encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The content length a streamed message announces: the size itself, or CMSG_INDEFINITE_LENGTH for a size no DWORD
// holds (such a message is BER, its content written in segments).
constexpr DWORD announcedLength(qint64 size)
{
    return size >= qint64(CMSG_INDEFINITE_LENGTH) ? CMSG_INDEFINITE_LENGTH : static_cast<DWORD>(size);
}

// CryptMsgGetParam with the sizing call and then the data call into a zero-filled buffer. On failure returns false
// and *failedCall is 1 (sizing call) or 2 (data call); the last error is that of the failed call.
bool readParam(HCRYPTMSG msg, DWORD type, DWORD index, QByteArray* out, int* failedCall = nullptr);

// A message opened for decoding and updated with the bytes (and, when detached, the content), each as the final
// block. Logs "CryptMsgOpenToDecode failed. Last error = 0x%X" or "CryptMsgUpdate failed. Last error = 0x%X".
HCRYPTMSG openToDecode(const QByteArray& der, bool detached, const QByteArray& content);

// The chain of the end certificate with revocation checking of the end certificate against the lists the stores
// hold (current user's engine, current time, no extra store, no requested usage); nothing is downloaded.
bool buildChain(PCCERT_CONTEXT cert, PCCERT_CHAIN_CONTEXT* chain);

// The certificate of a signer (its CMSG_SIGNER_CERT_INFO_PARAM): from the message's own store, else from the current
// user's My, AddressBook, CA and Root stores, by issuer and serial number or by key identifier. A new context, or
// null when it is nowhere.
PCCERT_CONTEXT findSignerCert(HCERTSTORE messageStore, PCERT_INFO signerId);

// The signer's certificate as its identifier names it, for a user looking for it: "издатель: ..., серийный номер:
// ..." or "идентификатор ключа: ..."; empty when the identifier cannot be read.
QString signerIdText(HCRYPTMSG msg, DWORD index);
// The same of a signer's CERT_INFO: issuer and serial number, or the key identifier name and no serial number.
QString signerIdText(const CERT_INFO& signerId);
// The same of any certificate identifier.
QString certIdText(const CERT_ID& id);

// Checks the signature of one signer of a decoded message with that certificate's key.
bool verifySigner(HCRYPTMSG msg, DWORD index, PCCERT_CONTEXT cert);

// The certificate DER written to the process's folder of certificate copies (certcopyfiles); the path, or empty.
QString saveCertCopy(PCCERT_CONTEXT cert);

// The UTC calendar date of a FILETIME, and the instant it names.
QDate fileTimeDate(const FILETIME& time);
QDateTime fileTimeUtc(const FILETIME& time);

// The value of a signing-time attribute (szOID_RSA_signingTime) for the present moment: a DER UTCTime. Empty when
// it cannot be encoded, with the last error of CryptEncodeObject.
QByteArray signingTimeNow();

// A name as X.500 text (CERT_X500_NAME_STR). On failure an empty text, with *failedCall 1 (sizing call) or 2
// (data call) and the last error that of the failed call.
QString nameText(const CERT_NAME_BLOB& name, int* failedCall = nullptr);

// Bytes of a CryptoAPI integer blob (least significant first) as lower-case hexadecimal, most significant first.
QString serialText(const CRYPT_INTEGER_BLOB& serial);

// What the reports show of a certificate (a signer's, a countersigner's or a recipient's).
struct CertDescription
{
    CertAttributes attributes;
    QString issuerHtml;    // the "Issuer" attribute with the issuer's O and e-mail HTML-escaped
    QString notAfter;      // "yyyy.MM.dd"
    QString chainReport;   // empty when the chain has no problem
    bool altered = false;  // a certificate of the chain does not verify against its issuer
    ChainProblem chainProblem = ChainProblem::None;
    bool qualified = false;
    QString copyPath;  // temporary copy for the viewer link, empty when it could not be written
};
// The chain report is followed by the revocation date and reason when the revocation list gives them.
CertDescription describeCert(CryptPluginImpl* plugin, PCCERT_CONTEXT cert);

// The lines "Дата отзыва: ..." and "Причина отзыва: ..." of a revoked certificate, each ending in a line feed; empty
// when the list gives neither.
QString revocationDetails(const CryptPluginImpl::ChainFindings& chain);

// The sixteen print lines (field;value) of a signer or countersigner: its certificate, its description, whether
// its signature holds, its signing time and the computed hash (both may be empty).
QStringList printLines(CryptPluginImpl* plugin, PCCERT_CONTEXT cert, const CertDescription& cd, bool good,
                       const QString& signingTime, const QByteArray& hash);

// Line texts shared by the reports.
QString qualifiedText(bool qualified);
QString copyLink(const QString& path, const QString& text);

// The DER element of the tag around the content, its length encoded for the content's size.
QByteArray rewrap(uchar tag, const QByteArray& content);

// A SignedData or EnvelopedData without its (signed or encrypted) content, for the readers that need only its
// signers, certificates or recipients; other input, or input not in definite-length form, comes back unchanged.
QByteArray withoutContent(const QByteArray& der);

// True when a SignedData carries encapsulated content (eContent), also when it is empty.
bool hasEncapsulatedContent(const QByteArray& der);

}  // namespace msgutil
