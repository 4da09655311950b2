// The engine interface: every cryptographic operation of both programs goes through it.
#pragma once

#include "certsearchparams.h"
#include "chainproblem.h"
#include "receivercertificate.h"
#include "signparams.h"

#include <wincrypt.h>

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <string>

class QIODevice;

// Verification result: key -> text lines "field;value" (see CryptPlugin::verify).
typedef QHash<QString, QStringList> VerifyReport;
// One installed provider: "provName", "provType", "isDefault".
typedef QVariantMap ProviderInfo;
// One recipient of an enveloped message as display fields.
typedef QMap<QString, QString> ReceiverInfo;
// Thumbprint -> {"EndDate", "Subject", "Issuer"}.
typedef QMap<QString, QHash<QString, QString>> StoreCertList;
// Personal certificates with their display labels; the caller frees the contexts.
typedef QList<QPair<PCCERT_CONTEXT, QString>> PersonalCertList;
// Subject and issuer attributes by OID or name key.
typedef QMap<QByteArray, QString> CertAttributes;

class CryptPlugin
{
public:
    CryptPlugin() = default;
    virtual ~CryptPlugin() = default;
    CryptPlugin(const CryptPlugin&) = delete;
    CryptPlugin& operator=(const CryptPlugin&) = delete;

    virtual bool addTheirCertFromData(const QByteArray& data, ReceiverCertificate* receiver) = 0;
    virtual bool addTheirCertFromFile(const QString& fileName, ReceiverCertificate* receiver) = 0;
    virtual void addTheirCert(ReceiverCertificate* receiver) = 0;
    virtual QString installCertFromFile(const QString& fileName, const QString& storeName, bool linkKey) = 0;
    virtual bool replaceTheirCert(const QString& fileName, ReceiverCertificate* receiver) = 0;
    virtual bool removeTheirCert(ReceiverCertificate* receiver) = 0;
    virtual QByteArray getTheirCertPem(int type, const QString& receiverId) = 0;
    virtual QByteArray getTheirCertBase64(int type, const QString& receiverId) = 0;
    virtual bool init() = 0;
    virtual QByteArray signWithCert(const QByteArray& data, PCCERT_CONTEXT cert, bool der) = 0;
    virtual QByteArray signDetached(const QByteArray& data) = 0;
    virtual QByteArray sign(const QByteArray& data, const SignParams& params, PCCERT_CONTEXT cert) = 0;
    // The same signature of what the device holds from its position on (size bytes), written to `out` as it is
    // made, the file read, hashed and written at the same time in little memory whatever its size (attached data of
    // 4 GiB or more makes BER with indefinite lengths). DER, or the "PKCS7 SIGNED" armour when armored. False,
    // logged, when reading, signing or writing fails; what was written is then incomplete.
    virtual bool signStream(QIODevice* data, qint64 size, QIODevice* out, const SignParams& params, PCCERT_CONTEXT cert,
                            bool armored) = 0;
    virtual QByteArray countersign(const QByteArray& signedData, int signerIndex) = 0;
    virtual QByteArray cosignWithCert(const QByteArray& signedData, PCCERT_CONTEXT cert) = 0;
    virtual QByteArray cosign(const QByteArray& signedData) = 0;
    virtual QByteArray cosignDetached(const QByteArray& content, const QByteArray& signature) = 0;
    virtual QStringList verifyCountersigns(const QByteArray& signature, int signerIndex, const QByteArray& content) = 0;
    virtual QByteArray encryptForCerts(const QByteArray& data, const QList<PCCERT_CONTEXT>& certs, bool der) = 0;
    // The envelope of encryptForCerts for what the device holds from its position on (size bytes; 4 GiB or more
    // makes BER with indefinite lengths), written to `out` as it is encrypted, in little memory whatever the size.
    // False, logged, when reading, encrypting or writing fails; what was written is then incomplete.
    virtual bool encryptStream(QIODevice* data, qint64 size, QIODevice* out, const QList<PCCERT_CONTEXT>& certs,
                               bool der) = 0;
    virtual QByteArray encrypt(const QByteArray& data, const QStringList& ids) = 0;
    // encryptStream (DER) for the recipients of the encryption list with these ids, as encrypt finds them; false,
    // with the reason in getLastError, when none is there or encrypting fails.
    virtual bool encryptStreamFor(QIODevice* data, qint64 size, QIODevice* out, const QStringList& ids) = 0;
    virtual QByteArray encryptForReceiver(const QByteArray& data, int type, const QString& receiverId) = 0;
    virtual QByteArray decryptDer(const QByteArray& data) = 0;
    // The message is taken by value: moved in (std::move), it is decrypted in its own bytes, not held twice.
    virtual QByteArray decrypt(QByteArray data, QList<CERT_INFO>* recipients) = 0;
    virtual QByteArray decryptWithInfo(QByteArray data, QList<ReceiverInfo>* recipients) = 0;
    // decrypt for a message read from the device in blocks (DER, armour or Base64), the plaintext written to `out`
    // as it is decrypted, in little memory whatever the size. False when the message does not decrypt, its
    // content's check value does not match, or reading or writing fails: what was written is then no plaintext
    // to keep. The recipients are listed as decrypt lists them.
    virtual bool decryptStream(QIODevice* message, QIODevice* out, QList<CERT_INFO>* recipients) = 0;
    // decryptStream with the recipients listed as decryptWithInfo lists them.
    virtual bool decryptStreamWithInfo(QIODevice* message, QIODevice* out, QList<ReceiverInfo>* recipients) = 0;
    virtual QString getProviderUrl() = 0;
    virtual QString getProviderName() = 0;
    virtual QByteArray signAndEncrypt(const QByteArray& data, int type, const QString& receiverId) = 0;
    virtual QByteArray signGzipEncrypt(const QByteArray& data, int type, const QString& receiverId) = 0;
    virtual QDate getPersonalCertEndDate() = 0;
    virtual QDate getCertEndDate(PCCERT_CONTEXT cert) = 0;
    virtual QDate getSignerCertEndDate() = 0;
    virtual QString getLastError() = 0;
    virtual QString saveTheirCertToTemp(int id) = 0;
    virtual PCCRL_CONTEXT downloadCrl(PCCERT_CONTEXT cert) = 0;
    virtual bool checkTheirCertChain(ReceiverCertificate* receiver, QString* report) = 0;
    virtual bool checkCertChain(PCCERT_CONTEXT cert, QString* report) = 0;
    // True when a revocation list this machine already holds names the certificate: the chain is built against the
    // stored lists only, nothing is downloaded and no connection is tried.
    virtual bool isRevokedByStoredList(PCCERT_CONTEXT cert) = 0;
    // The same checks; *problem receives what the report names, for callers that act on it.
    virtual bool checkTheirCertChain(ReceiverCertificate* receiver, QString* report, ChainProblem* problem) = 0;
    virtual bool checkCertChain(PCCERT_CONTEXT cert, QString* report, ChainProblem* problem) = 0;
    virtual PCCERT_CONTEXT getPersonalCert() = 0;
    virtual PCCERT_CONTEXT getSignerCert() = 0;
    virtual PersonalCertList getPersonalCerts() = 0;
    virtual bool setPersonalCert(PCCERT_CONTEXT cert) = 0;
    virtual bool setSignerCert(PCCERT_CONTEXT cert) = 0;
    virtual PCCERT_CONTEXT downloadTheirIssuerCert(ReceiverCertificate* receiver) = 0;
    virtual PCCERT_CONTEXT downloadIssuerCert(PCCERT_CONTEXT cert) = 0;
    // The root the certificate's chain lacks, as a caIssuers address serves it, for the question that offers to
    // install it: for a chain ending in an untrusted root (problem RootMissing), the certificate's issuer; for a chain
    // the stores cannot complete (a partial chain, problem Other), the issuer of its top certificate when that is a
    // self-signed root. Null otherwise. The chain is built from the stores; only the issuer is downloaded, bounded
    // as every download.
    virtual PCCERT_CONTEXT downloadRootCert(PCCERT_CONTEXT cert, ChainProblem problem) = 0;
    virtual PCCERT_CONTEXT downloadTheirRootCert(ReceiverCertificate* receiver, ChainProblem problem) = 0;
    virtual bool installRootCert(PCCERT_CONTEXT cert) = 0;
    virtual QString getExpiryWarnings() = 0;
    virtual void verifyToText(const QByteArray& signature, const QByteArray& content, QStringList* lines,
                              bool detached) = 0;
    virtual VerifyReport verify(const QByteArray& signature, QByteArray& content, bool detached) = 0;
    // The same report for a signature whose detached content is read from the device in blocks, so that a file
    // of any size is verified in little memory (data null: an attached signature; its content is not copied out).
    // A signature that holds its data is verified against it and the device is not read.
    virtual VerifyReport verifyStream(const QByteArray& signature, QIODevice* data) = 0;
    // The same for a signature that is read from a device in blocks too (DER, armour or Base64): a signature of any
    // size, a copy of the data it may hold passed over unhashed, in a few blocks of memory.
    virtual VerifyReport verifyStreamAgainst(QIODevice* message, QIODevice* data) = 0;
    // The report of verify for a signature that holds its data, read from the device in blocks (DER, armour or
    // Base64) and hashed as it is read: a message of any size in little memory. Its content is not kept.
    virtual VerifyReport verifyAttachedStream(QIODevice* message) = 0;
    // The same, the content written to `content` as it passes (nothing is written for a detached signature). A
    // failed write ends the reading: the report then names no signature, and the device's error says why.
    virtual VerifyReport verifyAttachedStreamTo(QIODevice* message, QIODevice* content) = 0;
    virtual bool isTheirCertQualified(ReceiverCertificate* receiver) = 0;
    virtual bool checkQualified(PCCERT_CONTEXT cert, QString* issuerLabel, QString* report) = 0;
    virtual QString getTheirCertName(ReceiverCertificate* receiver, DWORD nameType, DWORD flags, void* typePara) = 0;
    virtual QString getCertName(PCCERT_CONTEXT cert, DWORD nameType, DWORD flags, void* typePara) = 0;
    virtual PCCERT_CONTEXT makeSelfSignedCert(const std::wstring& subject) = 0;
    virtual StoreCertList getStoreCerts(const QString& storeName) = 0;
    virtual PCCERT_CONTEXT findAddressBookCert(const QString& thumbprint) = 0;
    virtual CertAttributes getCertAttributes(PCCERT_CONTEXT cert) = 0;
    virtual void findCerts(const CertSearchParams& params, QList<PCCERT_CONTEXT>& certs) = 0;
    virtual QList<ProviderInfo> getProviders() = 0;
    virtual bool setDefaultProvider(const QString& name, int type) = 0;
    virtual QString getSigningTime(const QByteArray& signature, int signerIndex) = 0;
    virtual QString getSignComment(const QByteArray& signature, int signerIndex) = 0;
    // Unmaps the record and frees its context; the store is not touched. Whoever frees a record calls it first.
    virtual void forgetTheirCert(ReceiverCertificate* receiver) = 0;

    // Base64 armour of a DER message between "----- BEGIN <label> -----" and "----- END <label> -----".
    QByteArray armor(const QByteArray& der, const QString& label) const;
};
