// Token access through the token makers' PKCS#11 modules.
#pragma once

#include <wincrypt.h>
#include <windows.h>

#include <p11-kit/pkcs11.h>

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <list>
#include <string>
#include <vector>

// One certificate found on a token: the display name shown to the user and the slot that holds it.
struct TokenCertEntry
{
    std::wstring name;
    CK_SLOT_ID slot;
};

// Common interface of the token modules. Every operation returns the module's CK_RV when a module call fails,
// CKR_OK on success and CKR_FUNCTION_FAILED for its own failures.
class PKCS11
{
public:
    virtual ~PKCS11() = default;

    virtual std::list<CK_SLOT_ID> getSlotList() = 0;
    virtual CK_RV login(CK_SLOT_ID slot, std::string pin) = 0;
    virtual CK_RV logout(CK_SLOT_ID slot) = 0;
    virtual CK_RV changePin(CK_SLOT_ID slot, std::string oldPin, std::string newPin) = 0;
    virtual CK_RV gostExchangeTest(CK_SLOT_ID slot, PCCERT_CONTEXT peerCert, void* reserved1, void* reserved2) = 0;
    virtual CK_RV decrypt(std::wstring certName, std::vector<char> data, std::vector<char>& output) = 0;
    virtual CK_RV load() = 0;
    virtual CK_RV unload() = 0;
    virtual CK_RV pkcs7Sign(std::wstring certName, std::vector<char> data, std::vector<char>& output,
                            bool detached) = 0;
    virtual CK_RV enumerateCertificates(std::list<TokenCertEntry>& output) = 0;
    // The certificate (DER) that the last enumerateCertificates listed under a display name; empty for none.
    virtual QByteArray namedCertificate(const std::wstring& certName) const = 0;
    virtual CK_RV openSession(CK_SLOT_ID slot) = 0;
    virtual bool isLoggedIn(CK_SLOT_ID slot) = 0;
    virtual QList<QPair<QString, QByteArray>> listCertificates(CK_SLOT_ID slot) = 0;
    virtual QList<QPair<QString, QByteArray>> listPrivKeys(CK_SLOT_ID slot) = 0;
    virtual QByteArray certificateValue(CK_SLOT_ID slot, QByteArray id) = 0;
    virtual CK_RV destroyObjectById(CK_SLOT_ID slot, CK_OBJECT_CLASS objectClass, QByteArray id) = 0;
    virtual CK_RV getAttributeValues(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE* attrTemplate,
                                     CK_ULONG count) = 0;
    virtual CK_RV scanPrivKeys(CK_SLOT_ID slot) = 0;
    virtual QString nameToString(QByteArray name) = 0;
    virtual CK_RV findObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attrTemplate, CK_ULONG count,
                              std::list<CK_OBJECT_HANDLE>& output) = 0;
};
