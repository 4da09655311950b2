/*
 * Checks the holder returned by CryptPluginWrapper::instance() as the owner of one engine and of
 * one token object per token kind. Giving it an object clears the caller's pointer. Replacing an
 * object deletes the old one. Deleting the holder deletes what it holds, and the next instance()
 * call starts empty. CountedEngine and CountedToken count their deletions in process-wide counters
 * so the test can see each deletion. A default ReceiverCertificate is checked to have empty
 * fields.
 */
#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "pkcs11.h"
#include "receivercertificate.h"
#include "types.h"

#include <QtTest>

namespace {

// Start at zero and are read only by holderLifecycle, so its expected counts are absolute.
int g_deletedEngines = 0;
int g_deletedTokens = 0;

// Counts its own deletion so the test can see when the holder deletes an engine.
class CountedEngine : public CryptPluginImpl
{
public:
    ~CountedEngine() override { ++g_deletedEngines; }
};

class CountedToken : public PKCS11
{
public:
    ~CountedToken() override { ++g_deletedTokens; }
    // Every token operation is stubbed to fail or return nothing, except load, unload and
    // enumerateCertificates, which report CKR_OK. The object can then be created without a real
    // library.
    std::list<CK_SLOT_ID> getSlotList() override { return {}; }
    CK_RV login(CK_SLOT_ID, std::string) override { return CKR_FUNCTION_FAILED; }
    CK_RV logout(CK_SLOT_ID) override { return CKR_FUNCTION_FAILED; }
    CK_RV changePin(CK_SLOT_ID, std::string, std::string) override { return CKR_FUNCTION_FAILED; }
    CK_RV gostExchangeTest(CK_SLOT_ID, PCCERT_CONTEXT, void*, void*) override { return CKR_FUNCTION_FAILED; }
    CK_RV decrypt(std::wstring, std::vector<char>, std::vector<char>&) override { return CKR_FUNCTION_FAILED; }
    CK_RV load() override { return CKR_OK; }
    CK_RV unload() override { return CKR_OK; }
    CK_RV pkcs7Sign(std::wstring, std::vector<char>, std::vector<char>&, bool) override { return CKR_FUNCTION_FAILED; }
    CK_RV enumerateCertificates(std::list<TokenCertEntry>&) override { return CKR_OK; }
    QByteArray namedCertificate(const std::wstring&) const override { return {}; }
    CK_RV openSession(CK_SLOT_ID) override { return CKR_FUNCTION_FAILED; }
    bool isLoggedIn(CK_SLOT_ID) override { return false; }
    QList<QPair<QString, QByteArray>> listCertificates(CK_SLOT_ID) override { return {}; }
    QList<QPair<QString, QByteArray>> listPrivKeys(CK_SLOT_ID) override { return {}; }
    QByteArray certificateValue(CK_SLOT_ID, QByteArray) override { return {}; }
    CK_RV destroyObjectById(CK_SLOT_ID, CK_OBJECT_CLASS, QByteArray) override { return CKR_FUNCTION_FAILED; }
    CK_RV getAttributeValues(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE*, CK_ULONG) override
    {
        return CKR_FUNCTION_FAILED;
    }
    CK_RV scanPrivKeys(CK_SLOT_ID) override { return CKR_FUNCTION_FAILED; }
    QString nameToString(QByteArray) override { return {}; }
    CK_RV findObjects(CK_SESSION_HANDLE, CK_ATTRIBUTE*, CK_ULONG, std::list<CK_OBJECT_HANDLE>&) override
    {
        return CKR_FUNCTION_FAILED;
    }
};

}  // namespace

class TestWrapper : public QObject
{
    Q_OBJECT

private slots:
    void holderLifecycle()
    {
        // Two calls must return the same object, and it starts with no engine and no token.
        CryptPluginWrapper* holder = CryptPluginWrapper::instance();
        QCOMPARE(CryptPluginWrapper::instance(), holder);
        QVERIFY(!holder->plugin());
        QVERIFY(!holder->pkcs11(JACARTA));

        CryptPlugin* first = new CountedEngine;
        holder->setPlugin(first);
        // The holder cleared the caller's pointer, so it now owns the engine.
        QVERIFY(!first);
        QVERIFY(holder->plugin());
        CryptPlugin* second = new CountedEngine;
        // Kept because setPlugin clears second as it did first.
        CryptPlugin* secondCopy = second;
        holder->setPlugin(second);
        // Replacing the engine deleted the one held before.
        QCOMPARE(g_deletedEngines, 1);
        QCOMPARE(holder->plugin(), secondCopy);

        PKCS11* tokenA = new CountedToken;
        holder->setPkcs11(RUTOKEN, tokenA);
        QVERIFY(!tokenA);
        PKCS11* tokenB = new CountedToken;
        PKCS11* tokenBCopy = tokenB;
        holder->setPkcs11(RUTOKEN, tokenB);
        QCOMPARE(g_deletedTokens, 1);
        QCOMPARE(holder->pkcs11(RUTOKEN), tokenBCopy);
        // Setting the RUTOKEN slot leaves the JACARTA slot empty.
        QVERIFY(!holder->pkcs11(JACARTA));

        // Deleting the holder deletes the second engine and the second token, bringing each count
        // to 2.
        delete holder;
        QCOMPARE(g_deletedEngines, 2);
        QCOMPARE(g_deletedTokens, 2);
        // After deletion, instance() gives a new holder with nothing set, which is deleted in
        // turn.
        CryptPluginWrapper* fresh = CryptPluginWrapper::instance();
        QVERIFY(!fresh->plugin());
        delete fresh;
    }

    void newReceiverIsEmpty()
    {
        ReceiverCertificate receiver;
        QVERIFY(receiver.name.isEmpty() && receiver.receiverId.isEmpty() && receiver.org.isEmpty());
        QVERIFY(receiver.issuer.isEmpty() && receiver.serialNumber.isEmpty());
        QVERIFY(receiver.date.isNull());
    }
};

QTEST_GUILESS_MAIN(TestWrapper)
#include "tst_wrapper.moc"
