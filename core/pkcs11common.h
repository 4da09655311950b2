// State and flows shared by the two token makers' implementations of PKCS11.
#pragma once

#include "appsettings.h"
#include "pkcs11.h"
#include "tokenextensions.h"

#include <QtGlobal>

#include <functional>
#include <map>

class PKCS11common : public PKCS11
{
public:
    std::list<CK_SLOT_ID> getSlotList() override;
    CK_RV login(CK_SLOT_ID slot, std::string pin) override;
    CK_RV logout(CK_SLOT_ID slot) override;
    CK_RV changePin(CK_SLOT_ID slot, std::string oldPin, std::string newPin) override;
    CK_RV decrypt(std::wstring certName, std::vector<char> data, std::vector<char>& output) override;
    CK_RV pkcs7Sign(std::wstring certName, std::vector<char> data, std::vector<char>& output, bool detached) override;
    CK_RV unload() override;
    CK_RV enumerateCertificates(std::list<TokenCertEntry>& output) override;
    QByteArray namedCertificate(const std::wstring& certName) const override;
    CK_RV openSession(CK_SLOT_ID slot) override;
    bool isLoggedIn(CK_SLOT_ID slot) override;
    QList<QPair<QString, QByteArray>> listCertificates(CK_SLOT_ID slot) override;
    QList<QPair<QString, QByteArray>> listPrivKeys(CK_SLOT_ID slot) override;
    QByteArray certificateValue(CK_SLOT_ID slot, QByteArray id) override;
    CK_RV destroyObjectById(CK_SLOT_ID slot, CK_OBJECT_CLASS objectClass, QByteArray id) override;
    CK_RV getAttributeValues(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attrTemplate,
                             CK_ULONG count) override;
    CK_RV scanPrivKeys(CK_SLOT_ID slot) override;
    QString nameToString(QByteArray name) override;
    CK_RV findObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attrTemplate, CK_ULONG count,
                      std::list<CK_OBJECT_HANDLE>& output) override;

    std::list<CK_MECHANISM_TYPE> mechanismList(CK_SLOT_ID slot);
    // The module's information text of a token certificate, decoded as the maker writes it.
    std::wstring certificateInfoText(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE cert);

protected:
    struct CertLocation
    {
        CK_SLOT_ID slot;
        CK_OBJECT_HANDLE cert;
        // The certificate the object held when it was listed (its CKA_VALUE).
        QByteArray value;
    };

    // The calls that both makers' extension lists offer, taken from the list once it is loaded.
    struct ExtensionCalls
    {
        CK_TOKEN_PKCS7_SIGN pkcs7Sign = nullptr;
        CK_TOKEN_GET_CERTIFICATE_INFO_TEXT certificateInfoText = nullptr;
        CK_TOKEN_FREE_BUFFER freeBuffer = nullptr;
    };

    // The maker's part of the display names of enumerateCertificates.
    virtual std::wstring slotPrefix(int number, CK_SLOT_ID slot) = 0;
    virtual std::wstring cnPart(const std::wstring& infoText) const = 0;
    // The certificate information text as the maker's module returns it, decoded.
    virtual std::wstring decodedInfoText(const char* text, CK_ULONG length) const = 0;
    // Forgets what the maker keeps of its extension list once the module is gone.
    virtual void releaseExtensions() {}

    // Opens the module file; on failure logs the two load failure lines and returns false.
    bool openModule(const QString& path);
    // Opens the module file, takes its function list and initializes it; logs the step that fails, with
    // `noGetterText` when the module has no C_GetFunctionList.
    bool loadModule(const QString& path, const char* noGetterText);
    // Takes a function list through the module's getter `symbol`; logs `noGetterText` when the module has no such
    // getter and `failedText` when the getter fails.
    template <typename List>
    bool takeFunctionList(const char* symbol, List** list, const char* noGetterText, const char* failedText);
    void* moduleSymbol(const char* name) const;
    // False, with the "m_pFunctionList = 0" log line, when no module is loaded.
    bool hasModule() const;
    // False, with the "m_pFunctionListEx = 0" log line, when the maker's extension list is not loaded.
    bool hasExtensions() const;
    CK_RV ensureSession(CK_SLOT_ID slot);
    // The slot and object of a certificate listed by enumerateCertificates, with an open session on its slot.
    // Logs "Cert not found" for a name never listed and for an object that no longer holds the certificate listed
    // under the name (a module may give its handle to an object of another token put into the reader).
    CK_RV certificateSession(const std::wstring& certName, CertLocation& location, CK_SESSION_HANDLE& session);
    // A module code that says the session or token is gone drops the slot's session and logged-in state, so that
    // the next call opens a new session.
    CK_RV checked(CK_SESSION_HANDLE session, CK_RV rv);
    void dropSlot(CK_SLOT_ID slot);
    const CertLocation* certLocation(const std::wstring& name) const;
    // The CKA_VALUE of an object; empty when it cannot be read.
    QByteArray objectValue(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_RV* rv = nullptr);
    static CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, void* value, CK_ULONG length);

    // Object searches: C_FindObjectsInit (its failure logged), then one C_FindObjects call at a time with each
    // object found handed to `visit` while the search is open (the first failing call ends the walk and is returned
    // unlogged), then C_FindObjectsFinal (its failure logged).
    CK_RV startSearch(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attrTemplate, CK_ULONG count);
    CK_RV walkSearch(CK_SESSION_HANDLE session, const std::function<void(CK_OBJECT_HANDLE)>& visit);
    CK_RV finishSearch(CK_SESSION_HANDLE session);

    HMODULE m_hModule = nullptr;
    CK_FUNCTION_LIST_PTR m_pFunctionList = nullptr;
    std::map<CK_SLOT_ID, CK_SESSION_HANDLE> m_sessions;
    std::list<CK_SLOT_ID> m_slotList;
    std::map<std::wstring, CertLocation> m_certNames;
    std::map<CK_SLOT_ID, bool> m_loggedIn;
    ExtensionCalls m_extensions;

private:
    enum ObjectText
    {
        CertificateText,
        PrivateKeyText
    };
    QList<QPair<QString, QByteArray>> listObjects(CK_SLOT_ID slot, ObjectText kind);
};

template <typename List>
bool PKCS11common::takeFunctionList(const char* symbol, List** list, const char* noGetterText, const char* failedText)
{
    using Getter = CK_RV (*)(List**);
    const auto getter = reinterpret_cast<Getter>(moduleSymbol(symbol));
    if (!getter) {
        qCritical("%s", noGetterText);
        return false;
    }
    if (getter(list) != CKR_OK || !*list) {
        *list = nullptr;
        qCritical("%s", failedText);
        return false;
    }
    return true;
}
