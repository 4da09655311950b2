// The engine over the CryptoAPI. Its operations are split by group into cryptpluginimpl_<group>.cpp files.
#pragma once

#include "cryptplugin.h"

#include <QHash>

enum CspKind
{
    CspDefault = 0,
    CspCryptoPro = 1,
    CspLissi = 2,
    CspSignalCom = 3,
    CspTumar = 4,
    CspVipNet = 5
};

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
    QString getSigningTime(const QByteArray& signature, int signerIndex) override;
    QString getSignComment(const QByteArray& signature, int signerIndex) override;

    // Encryption and decryption (cryptpluginimpl_encrypt.cpp).
    QByteArray encryptForCerts(const QByteArray& data, const QList<PCCERT_CONTEXT>& certs, bool der) override;
    QByteArray encrypt(const QByteArray& data, const QStringList& ids) override;
    QByteArray encryptForReceiver(const QByteArray& data, int type, const QString& receiverId) override;
    QByteArray decryptDer(const QByteArray& data) override;
    QByteArray decrypt(const QByteArray& data, QList<CERT_INFO>* recipients) override;
    QByteArray decryptWithInfo(const QByteArray& data, QList<ReceiverInfo>* recipients) override;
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
    PCCERT_CONTEXT downloadTheirIssuerCert(ReceiverCertificate* receiver) override;
    PCCERT_CONTEXT downloadIssuerCert(PCCERT_CONTEXT cert) override;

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

    // Helpers of the operation groups; each group adds its own below its heading.
    // -- signing
    // -- co-signing
    // -- verification
    // -- encryption
    // -- recipients
    // -- stores
    // -- qualified rules
    // -- chains
};
