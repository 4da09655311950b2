// The engine over the CryptoAPI. Its operations are split by group into cryptpluginimpl_<group>.cpp files.
#pragma once

#include "cryptplugin.h"

#include <QDateTime>
#include <QHash>
#include <QVector>

#include <functional>

class MsgHandle;

enum CspKind
{
    CspDefault = 0,
    CspCryptoPro = 1,
    CspLissi = 2,
    CspSignalCom = 3,
    CspTumar = 4,
    CspVipNet = 5
};

// The provider family a provider name tells.
CspKind cspKindFromName(const QString& name);

class CryptPluginImpl : public CryptPlugin
{
public:
    CryptPluginImpl();
    ~CryptPluginImpl() override;

    // Recipient registry (cryptpluginimpl_receivers.cpp).
    bool addTheirCertFromData(const QByteArray& data, ReceiverCertificate* receiver) override;
    bool addTheirCertFromFile(const QString& fileName, ReceiverCertificate* receiver) override;
    void addTheirCert(ReceiverCertificate* receiver) override;
    bool replaceTheirCert(const QString& fileName, ReceiverCertificate* receiver) override;
    bool removeTheirCert(ReceiverCertificate* receiver) override;
    void forgetTheirCert(ReceiverCertificate* receiver) override;
    QByteArray getTheirCertPem(int type, const QString& receiverId) override;
    QByteArray getTheirCertBase64(int type, const QString& receiverId) override;
    QString saveTheirCertToTemp(int id) override;
    QString getTheirCertName(ReceiverCertificate* receiver, DWORD nameType, DWORD flags, void* typePara) override;
    QString getCertName(PCCERT_CONTEXT cert, DWORD nameType, DWORD flags, void* typePara) override;

    // Provider, state and key selection (cryptpluginimpl.cpp).
    bool init() override;
    QString getProviderUrl() override;
    QString getProviderName() override;
    QList<ProviderInfo> getProviders() override;
    bool setDefaultProvider(const QString& name, int type) override;
    QDate getPersonalCertEndDate() override;
    QString getLastError() override;
    PCCERT_CONTEXT getPersonalCert() override;
    PCCERT_CONTEXT getSignerCert() override;
    bool setPersonalCert(PCCERT_CONTEXT cert) override;
    bool setSignerCert(PCCERT_CONTEXT cert) override;

    // Signing (cryptpluginimpl_sign.cpp).
    QByteArray signWithCert(const QByteArray& data, PCCERT_CONTEXT cert, bool der) override;
    QByteArray signDetached(const QByteArray& data) override;
    QByteArray sign(const QByteArray& data, const SignParams& params, PCCERT_CONTEXT cert) override;
    bool signStream(QIODevice* data, qint64 size, QIODevice* out, const SignParams& params, PCCERT_CONTEXT cert,
                    bool armored) override;

    // Co-signing and countersigning (cryptpluginimpl_cosign.cpp).
    QByteArray countersign(const QByteArray& signedData, int signerIndex) override;
    QByteArray cosignWithCert(const QByteArray& signedData, PCCERT_CONTEXT cert) override;
    QByteArray cosign(const QByteArray& signedData) override;
    QByteArray cosignDetached(const QByteArray& content, const QByteArray& signature) override;

    // Verification (cryptpluginimpl_verify.cpp).
    QStringList verifyCountersigns(const QByteArray& signature, int signerIndex, const QByteArray& content) override;
    void verifyToText(const QByteArray& signature, const QByteArray& content, QStringList* lines,
                      bool detached) override;
    VerifyReport verify(const QByteArray& signature, QByteArray& content, bool detached) override;
    VerifyReport verifyStream(const QByteArray& signature, QIODevice* data) override;
    VerifyReport verifyStreamAgainst(QIODevice* message, QIODevice* data) override;
    VerifyReport verifyAttachedStream(QIODevice* message) override;
    VerifyReport verifyAttachedStreamTo(QIODevice* message, QIODevice* content) override;
    QString getSigningTime(const QByteArray& signature, int signerIndex) override;
    QString getSignComment(const QByteArray& signature, int signerIndex) override;

    // Encryption and decryption (cryptpluginimpl_encrypt.cpp).
    QByteArray encryptForCerts(const QByteArray& data, const QList<PCCERT_CONTEXT>& certs, bool der) override;
    bool encryptStream(QIODevice* data, qint64 size, QIODevice* out, const QList<PCCERT_CONTEXT>& certs,
                       bool der) override;
    bool encryptStreamFor(QIODevice* data, qint64 size, QIODevice* out, const QStringList& ids) override;
    QByteArray encrypt(const QByteArray& data, const QStringList& ids) override;
    QByteArray encryptForReceiver(const QByteArray& data, int type, const QString& receiverId) override;
    QByteArray decryptDer(const QByteArray& data) override;
    QByteArray decrypt(QByteArray data, QList<CERT_INFO>* recipients) override;
    QByteArray decryptWithInfo(QByteArray data, QList<ReceiverInfo>* recipients) override;
    bool decryptStream(QIODevice* message, QIODevice* out, QList<CERT_INFO>* recipients) override;
    bool decryptStreamWithInfo(QIODevice* message, QIODevice* out, QList<ReceiverInfo>* recipients) override;
    QByteArray signAndEncrypt(const QByteArray& data, int type, const QString& receiverId) override;
    QByteArray signGzipEncrypt(const QByteArray& data, int type, const QString& receiverId) override;

    // Stores, look-ups, installation, self-signed certificates (cryptpluginimpl_stores.cpp).
    QString installCertFromFile(const QString& fileName, const QString& storeName, bool linkKey) override;
    QDate getCertEndDate(PCCERT_CONTEXT cert) override;
    QDate getSignerCertEndDate() override;
    PersonalCertList getPersonalCerts() override;
    bool installRootCert(PCCERT_CONTEXT cert) override;
    QString getExpiryWarnings() override;
    PCCERT_CONTEXT makeSelfSignedCert(const std::wstring& subject) override;
    StoreCertList getStoreCerts(const QString& storeName) override;
    PCCERT_CONTEXT findAddressBookCert(const QString& thumbprint) override;
    CertAttributes getCertAttributes(PCCERT_CONTEXT cert) override;
    void findCerts(const CertSearchParams& params, QList<PCCERT_CONTEXT>& certs) override;

    // Qualified-certificate rules (cryptpluginimpl_qualified.cpp).
    bool isTheirCertQualified(ReceiverCertificate* receiver) override;
    bool checkQualified(PCCERT_CONTEXT cert, QString* issuerLabel, QString* report) override;

    // Chains, revocation and downloads (cryptpluginimpl_chain.cpp).
    PCCRL_CONTEXT downloadCrl(PCCERT_CONTEXT cert) override;
    bool checkTheirCertChain(ReceiverCertificate* receiver, QString* report) override;
    bool checkCertChain(PCCERT_CONTEXT cert, QString* report) override;
    bool isRevokedByStoredList(PCCERT_CONTEXT cert) override;
    bool checkTheirCertChain(ReceiverCertificate* receiver, QString* report, ChainProblem* problem) override;
    bool checkCertChain(PCCERT_CONTEXT cert, QString* report, ChainProblem* problem) override;
    // What the chain check found besides its report.
    struct ChainFindings
    {
        DWORD trustErrors = 0;  // the chain's CERT_TRUST_* error bits (0 when no chain was built)
        ChainProblem problem = ChainProblem::None;
        QDateTime revokedAt;        // a revoked certificate's revocation date, when the list gives it
        int revocationReason = -1;  // its CRL_REASON_* code, -1 when the list gives none
    };
    bool checkCertChain(PCCERT_CONTEXT cert, QString* report, ChainFindings* findings);
    PCCERT_CONTEXT downloadTheirIssuerCert(ReceiverCertificate* receiver) override;
    PCCERT_CONTEXT downloadIssuerCert(PCCERT_CONTEXT cert) override;
    PCCERT_CONTEXT downloadRootCert(PCCERT_CONTEXT cert, ChainProblem problem) override;
    PCCERT_CONTEXT downloadTheirRootCert(ReceiverCertificate* receiver, ChainProblem problem) override;

private:
    PCCERT_CONTEXT m_signerCert = nullptr;
    PCCERT_CONTEXT m_personalCert = nullptr;
    QHash<ReceiverCertificate*, PCCERT_CONTEXT> m_receivers;
    HCERTSTORE m_addressBookStore = nullptr;
    HCERTSTORE m_myStore = nullptr;
    QString m_lastError;
    bool m_fInit = false;
    CspKind m_cspKind = CspDefault;
    HCRYPTPROV m_hProv = 0;
    QByteArray m_encryptAlgorithm;
    DWORD m_provType = 0;
    HCRYPTPROV m_hPersonalProv = 0;

    // The result of an operation that sets no last-error text of its own: when it is empty, the text becomes what
    // failed and the reason of the CryptoAPI call that failed (the thread's last error, cleared before the operation).
    QByteArray explained(const QString& what, const std::function<QByteArray()>& operation);
    // Acquires the private key of a certificate into *held, releasing what it held only on success.
    bool acquireKey(PCCERT_CONTEXT cert, HCRYPTPROV* held);
    static void holdCert(PCCERT_CONTEXT* held, PCCERT_CONTEXT cert);

    // Helpers of the operation groups; each group adds its own below its heading.
    // -- signing
    // The hash algorithm OID for a signing certificate (by its public key algorithm).
    static const char* hashAlgorithm(PCCERT_CONTEXT cert);
    // The signing parameters: X509|PKCS7 encoding, *cert as signer and only certificate, its hash algorithm, no
    // attributes, flags 0, inner content type data. *cert must stay valid while the parameters are used.
    static void fillSignPara(CRYPT_SIGN_MESSAGE_PARA* para, PCCERT_CONTEXT* cert);
    // -- co-signing
    // -- verification
    // The report of verify and verifyStream: the detached content read from data in blocks (data null: an
    // attached signature); the attached content is copied to *content when it is not null.
    VerifyReport verifyMessage(const QByteArray& signature, QIODevice* data, QByteArray* content);
    // The report of a message read from a device in blocks: against the detached content read from data in blocks
    // (a content the message holds passed over), or, data null, against the content it holds, written to content
    // as it passes when that is not null.
    VerifyReport verifyMessageStream(QIODevice* message, QIODevice* data, QIODevice* content);
    // The report of a message that could not be read: the provider line and the common error.
    VerifyReport unreadMessageReport();
    // Adds the report of each of the count signers of an open message, then the summary line.
    void reportSigners(const MsgHandle& msg, LONG count, VerifyReport& report);
    // What the check of one signer's countersignature found besides its report lines.
    struct CountersignFindings
    {
        // Why the countersignature does not vouch for the signature, as plain text (its report lines begin with
        // them); empty when it does.
        QStringList reasons;
        ChainProblem problem = ChainProblem::None;  // what the countersigner's chain check found
        QStringList print;                          // the countersigner's print lines, empty when it was not found
    };
    // The report lines of the countersignature of one signer of an open message (verifyCountersigns' lines).
    QStringList countersignLines(HCRYPTMSG msg, DWORD signerIndex, CountersignFindings* findings = nullptr);
    // The lines and findings of a countersignature that is there but cannot be read: it vouches for nothing.
    static QStringList unreadableCountersignature(CountersignFindings* findings);
    // -- encryption
    // Recipient certificates of the registry (borrowed): by id text among types 8 and 9, or by group.
    // The details of a recipient of an envelope that the recipients dialog shows.
    ReceiverInfo recipientFields(const CERT_INFO* info);
    QList<PCCERT_CONTEXT> receiversById(const QStringList& ids) const;
    QList<PCCERT_CONTEXT> receiversByGroup(int type, const QString& receiverId) const;
    // CryptEncryptMessage with the engine's parameters (sizing call, then the data call, repeated on
    // ERROR_MORE_DATA at most three times); failures set the last error and log.
    QByteArray encryptToDer(const QByteArray& data, const QList<PCCERT_CONTEXT>& list);
    // The stores decryption looks in: MY for the recipient's certificate and key; MY and AddressBook for the
    // certificate of a key-agreement originator the message names.
    QVector<HCERTSTORE> decryptionStores() const;
    // Decrypts DER, else armour, in data's own bytes; *listing receives the message without its content, whose
    // recipients are to be listed.
    QByteArray decryptAny(QByteArray data, QByteArray* listing);
    // The issuer-and-serial CERT_INFO of each recipient of an enveloped message (flat, the blobs pointing into the
    // same bytes), in message order; each recipient key of a key agreement counts as a recipient.
    QList<QByteArray> listRecipients(const QByteArray& der);
    // The certificate of a recipient from MY, else from AddressBook (new context or null).
    PCCERT_CONTEXT findRecipientCert(const CERT_INFO* info) const;
    // The text of the last error after a message (listed without its content) failed to decrypt with the code.
    QString decryptionFailure(DWORD code, const QByteArray& listing) const;
    // The senders (originators) that the key agreements of a message name by certificate and whose certificates are
    // in neither My nor AddressBook, as the reports name a certificate: those of the agreements with a recipient
    // key of the user's, else all of them.
    QStringList missingAgreementSenders(const QByteArray& listing) const;
    // The recipients of the message without its content, as decrypt lists them.
    void appendRecipients(const QByteArray& listing, QList<CERT_INFO>* recipients);
    // -- recipients
    // The AddressBook certificate of a record by issuer and serial number: a new reference, or null.
    PCCERT_CONTEXT findTheirCert(ReceiverCertificate* receiver);
    // Maps the record to the context (owned by the map from now on), freeing a context it replaces.
    void mapReceiver(ReceiverCertificate* receiver, PCCERT_CONTEXT cert);
    // Decodes certificate bytes (PEM, Base64 or DER) and adds them to AddressBook; the new context or null.
    PCCERT_CONTEXT addToAddressBook(const QByteArray& data);
    // -- stores
    // Finds the container holding the certificate's key and links the certificate to it; empty on success,
    // else the text for the user.
    QString linkKeyContainer(PCCERT_CONTEXT cert, HCRYPTPROV verifyProv);
    // A certificate read from a file, linked to its key when it has no link: the same certificate of MY (which
    // replaces it) when that one has a key, else a container whose key matches. Takes the context; returns the one
    // to use, linked or, without any such key, as it was.
    PCCERT_CONTEXT withKeyLink(PCCERT_CONTEXT cert);
    // The self-signed certificate over a new key in the opened container (released here), added to MY; null on failure.
    PCCERT_CONTEXT makeSelfSignedInContainer(HCRYPTPROV prov, QString container, const QString& subject);
    // -- qualified rules
    // -- chains
};
