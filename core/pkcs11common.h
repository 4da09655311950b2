// State and flows shared by the two token makers' implementations of PKCS11.
#pragma once

#include "pkcs11.h"

#include <map>

class PKCS11common : public PKCS11
{
public:
    std::list<CK_SLOT_ID> getSlotList() override;
    CK_RV login(CK_SLOT_ID slot, std::string pin) override;
    CK_RV logout(CK_SLOT_ID slot) override;
    CK_RV changePin(CK_SLOT_ID slot, std::string oldPin, std::string newPin) override;
    CK_RV decrypt(std::wstring certName, std::vector<char> data, std::vector<char> &output) override;
    CK_RV unload() override;
    CK_RV enumerateCertificates(std::list<TokenCertEntry> &output) override;
    CK_RV openSession(CK_SLOT_ID slot) override;
    bool isLoggedIn(CK_SLOT_ID slot) override;
    QList<QPair<QString, QByteArray>> listCertificates(CK_SLOT_ID slot) override;
    QList<QPair<QString, QByteArray>> listPrivKeys(CK_SLOT_ID slot) override;
    QByteArray certificateValue(CK_SLOT_ID slot, QByteArray id) override;
    CK_RV destroyObjectById(CK_SLOT_ID slot, CK_OBJECT_CLASS objectClass, QByteArray id) override;
    CK_RV getAttributeValues(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE *attrTemplate,
                             CK_ULONG count) override;
    CK_RV scanPrivKeys(CK_SLOT_ID slot) override;
    QString nameToString(QByteArray name) override;
    CK_RV findObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE *attrTemplate, CK_ULONG count,
                      std::list<CK_OBJECT_HANDLE> &output) override;

    std::list<CK_MECHANISM_TYPE> mechanismList(CK_SLOT_ID slot);

    // Where a module file is looked for: the environment variable, else the INI key of the desktop program's
    // settings, else the maker's default file name.
    static QString modulePath(const char *defaultName, const char *envVar, const QString &iniKey);

protected:
    struct CertLocation
    {
        CK_SLOT_ID slot;
        CK_OBJECT_HANDLE cert;
    };

    // The maker's part of the display names of enumerateCertificates.
    virtual std::wstring slotPrefix(int number, CK_SLOT_ID slot) = 0;
    virtual std::wstring cnPart(const std::wstring &infoText) const = 0;
    virtual std::wstring infoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert) = 0;
    // Forgets the maker's extension list once the module is gone.
    virtual void releaseExtensions() = 0;

    // Opens the module file; on failure logs the two load failure lines and returns false.
    bool openModule(const QString &path);
    void *moduleSymbol(const char *name) const;
    // False, with the "m_pFunctionList = 0" log line, when no module is loaded.
    bool hasModule() const;
    CK_RV ensureSession(CK_SLOT_ID slot);
    // A module code that says the session or token is gone drops the slot's session and logged-in state, so that
    // the next call opens a new session.
    CK_RV checked(CK_SESSION_HANDLE session, CK_RV rv);
    void dropSlot(CK_SLOT_ID slot);
    const CertLocation *certLocation(const std::wstring &name) const;

    HMODULE m_hModule = nullptr;
    CK_FUNCTION_LIST_PTR m_pFunctionList = nullptr;
    std::map<CK_SLOT_ID, CK_SESSION_HANDLE> m_sessions;
    std::list<CK_SLOT_ID> m_slotList;
    std::map<std::wstring, CertLocation> m_certNames;
    std::map<CK_SLOT_ID, bool> m_loggedIn;

private:
    enum ObjectText { CertificateText, PrivateKeyText };
    QList<QPair<QString, QByteArray>> listObjects(CK_SLOT_ID slot, ObjectText kind);
};
