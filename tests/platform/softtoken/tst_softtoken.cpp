// The software token module itself, called through its PKCS#11 function lists.
#include "tokenextensions.h"
#include "tokentest.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

#include <dlfcn.h>

namespace {

// PIN of the user token made in init; tests also search the trace and token.conf for it to show it
// is never stored there in clear.
const QByteArray Pin = "24682468";

// One flavour of the module, loaded and initialised for one test.
class Module
{
public:
    explicit Module(const char* envVar)
    {
        // RTLD_NOW resolves all symbols at load; RTLD_LOCAL keeps this library's symbols from
        // resolving references of libraries loaded later, such as the other flavour.
        m_handle = dlopen(qgetenv(envVar).constData(), RTLD_NOW | RTLD_LOCAL);
        auto getList =
            m_handle ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(m_handle, "C_GetFunctionList")) : nullptr;
        // list is null when C_Initialize fails, and also when the library or its entry point is
        // missing, so tests check module.list before using it.
        if (getList && getList(&list) == CKR_OK && list->C_Initialize(nullptr) != CKR_OK)
            list = nullptr;
    }
    ~Module()
    {
        // C_Finalize only for a module that was initialised, and before dlclose, since its code
        // lives in the library.
        if (list)
            list->C_Finalize(nullptr);
        if (m_handle)
            dlclose(m_handle);
    }
    // A copy would finalise and close the same library twice.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    template <typename T>
    T entry(const char* name) const
    {
        // Looks up an extension entry point in the same library; null when the library does not
        // export that name.
        T get = reinterpret_cast<T>(dlsym(m_handle, name));
        return get;
    }
    CK_SESSION_HANDLE open(CK_SLOT_ID slot) const
    {
        CK_SESSION_HANDLE session = 0;
        // Serial read-write session; 0 stands for failure, which tests check with
        // QVERIFY(session).
        return list->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session) == CKR_OK
                   ? session
                   : 0;
    }
    CK_RV login(CK_SESSION_HANDLE session, QByteArray pin = Pin) const
    {
        // The PIN goes with its explicit length, so it needs no terminator; the default is the
        // init token's PIN.
        return list->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    }
    // Handles of the objects of a class, or the code of the first failing call.
    CK_RV find(CK_SESSION_HANDLE session, CK_OBJECT_CLASS objectClass, QList<CK_OBJECT_HANDLE>& found) const
    {
        // A one-attribute template matching every object of the class that the session can see.
        CK_ATTRIBUTE search = {CKA_CLASS, &objectClass, sizeof objectClass};
        CK_RV rv = list->C_FindObjectsInit(session, &search, 1);
        // One C_FindObjects call reads at most 8 handles, more than the objects these tests
        // create.
        CK_OBJECT_HANDLE handles[8];
        CK_ULONG count = 0;
        if (rv == CKR_OK)
            rv = list->C_FindObjects(session, handles, 8, &count);
        for (CK_ULONG i = 0; rv == CKR_OK && i < count; ++i)
            found.append(handles[i]);
        // C_FindObjectsFinal runs only when the earlier calls succeeded, and its code is returned;
        // otherwise the first failing code is.
        return rv == CKR_OK ? list->C_FindObjectsFinal(session) : rv;
    }

    CK_FUNCTION_LIST_PTR list = nullptr;

private:
    void* m_handle = nullptr;
};

}  // namespace

class TestSoftToken : public QObject
{
    Q_OBJECT

private:
    tokentest::Tokens m_tokens;

private slots:
    void init()
    {
        m_tokens.reset();
        // Every test starts with slot 0 holding the user's certificate and key under id 0a.
        QCOMPARE(m_tokens.add(0, QStringLiteral("user"), QString::fromLatin1(Pin), {"--id", "0a"}),
                 QStringLiteral("0a"));
    }

    void slotList()
    {
        m_tokens.add(2, QStringLiteral("user2"), QString::fromLatin1(Pin));
        m_tokens.add(4, QStringLiteral("user512"), QString::fromLatin1(Pin));
        QVERIFY(m_tokens.pull(4));
        Module module("SOFTTOKEN_RUTOKEN");
        QVERIFY(module.list);
        CK_SLOT_ID ids[3] = {};
        CK_ULONG count = 1;
        // With room for one id, the module answers CKR_BUFFER_TOO_SMALL and sets count to the
        // needed 2: slots 0 and 2, since slot 4 is pulled.
        QCOMPARE(module.list->C_GetSlotList(CK_TRUE, ids, &count), CKR_BUFFER_TOO_SMALL);
        QCOMPARE(count, CK_ULONG(2));
        QCOMPARE(module.list->C_GetSlotList(CK_TRUE, ids, &count), CKR_OK);
        QCOMPARE(ids[0], CK_SLOT_ID(0));
        QCOMPARE(ids[1], CK_SLOT_ID(2));
        count = 3;
        // CK_FALSE also lists the slot without a token, giving 3.
        QCOMPARE(module.list->C_GetSlotList(CK_FALSE, ids, &count), CKR_OK);
        QCOMPARE(count, CK_ULONG(3));
        CK_SESSION_HANDLE session = 0;
        // A known slot without a token and an unknown slot are told apart by their codes.
        QCOMPARE(module.list->C_OpenSession(4, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_TOKEN_NOT_PRESENT);
        QCOMPARE(module.list->C_OpenSession(9, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_SLOT_ID_INVALID);
    }

    void loginHidesKeys()
    {
        Module module("SOFTTOKEN_RUTOKEN");
        QVERIFY(module.list);
        const CK_SESSION_HANDLE session = module.open(0);
        QVERIFY(session);
        QList<CK_OBJECT_HANDLE> keys;
        // Before login no private key is visible.
        QCOMPARE(module.find(session, CKO_PRIVATE_KEY, keys), CKR_OK);
        QVERIFY(keys.isEmpty());
        QCOMPARE(module.login(session, "wrong-pin"), CKR_PIN_INCORRECT);
        QCOMPARE(module.login(session), CKR_OK);
        QCOMPARE(module.login(session), CKR_USER_ALREADY_LOGGED_IN);
        QCOMPARE(module.find(session, CKO_PRIVATE_KEY, keys), CKR_OK);
        QCOMPARE(keys.size(), 1);

        CK_BYTE buffer[4];
        CK_ATTRIBUTE value = {CKA_VALUE, buffer, sizeof buffer};
        // The key's value is sensitive and cannot be read.
        QCOMPARE(module.list->C_GetAttributeValue(session, keys[0], &value, 1), CKR_ATTRIBUTE_SENSITIVE);
        QList<CK_OBJECT_HANDLE> certs;
        QCOMPARE(module.find(session, CKO_CERTIFICATE, certs), CKR_OK);
        QCOMPARE(certs.size(), 1);
        // Reset because the earlier call wrote to ulValueLen; a 4-byte buffer is too small for the
        // certificate, and the length comes back as CK_UNAVAILABLE_INFORMATION.
        value.ulValueLen = sizeof buffer;
        QCOMPARE(module.list->C_GetAttributeValue(session, certs[0], &value, 1), CKR_BUFFER_TOO_SMALL);
        QCOMPARE(value.ulValueLen, CK_UNAVAILABLE_INFORMATION);

        QCOMPARE(module.list->C_Logout(session), CKR_OK);
        QCOMPARE(module.list->C_Logout(session), CKR_USER_NOT_LOGGED_IN);
        // After logout the key handle found while logged in is invalid.
        QCOMPARE(module.list->C_GetAttributeValue(session, keys[0], &value, 1), CKR_OBJECT_HANDLE_INVALID);
        QVERIFY(!m_tokens.trace().contains(Pin));
        QVERIFY(!m_tokens.trace().contains("wrong-pin"));
        // The trace records each C_Login with its session, user type and return code, and no PIN.
        QVERIFY(QString::fromLatin1(m_tokens.trace())
                    .contains(QRegularExpression(QStringLiteral("^C_Login session=\\d+ user=1 -> 0xa0$"),
                                                 QRegularExpression::MultilineOption)));
    }

    void removal()
    {
        Module module("SOFTTOKEN_RUTOKEN");
        QVERIFY(module.list);
        const CK_SESSION_HANDLE first = module.open(0);
        QCOMPARE(module.login(first), CKR_OK);
        QVERIFY(m_tokens.pull(0));
        QList<CK_OBJECT_HANDLE> found;
        // The first call after pulling reports CKR_DEVICE_REMOVED and ends the session, so the
        // next call finds the handle invalid.
        QCOMPARE(module.find(first, CKO_CERTIFICATE, found), CKR_DEVICE_REMOVED);
        QCOMPARE(module.find(first, CKO_CERTIFICATE, found), CKR_SESSION_HANDLE_INVALID);
        QVERIFY(m_tokens.insert(0));

        // A session of the earlier insertion is gone even when no call saw the token out.
        const CK_SESSION_HANDLE second = module.open(0);
        QVERIFY(second);
        QVERIFY(m_tokens.pull(0));
        QVERIFY(m_tokens.insert(0));
        QCOMPARE(module.login(second), CKR_SESSION_HANDLE_INVALID);
        const CK_SESSION_HANDLE third = module.open(0);
        QCOMPARE(module.login(third), CKR_OK);
    }

    void extendedTokenInfo()
    {
        m_tokens.add(1, QStringLiteral("user2"), QString::fromLatin1(Pin), {"--type", "3", "--class", "0"});
        Module module("SOFTTOKEN_RUTOKEN");
        QVERIFY(module.list);
        CK_FUNCTION_LIST_EXTENDED_PTR extended = nullptr;
        auto get = module.entry<CK_C_EX_GetFunctionListExtended>("C_EX_GetFunctionListExtended");
        QVERIFY(get);
        QCOMPARE(get(&extended), CKR_OK);
        TOKEN_INFO_EXTENDED info = {};
        QCOMPARE(extended->C_EX_GetTokenInfoExtended(1, &info), CKR_ARGUMENTS_BAD);
        // The call answers CKR_ARGUMENTS_BAD while the size field is zero.
        info.ulSizeofThisStructure = TOKEN_INFO_EXTENDED_SIZE;
        QCOMPARE(extended->C_EX_GetTokenInfoExtended(1, &info), CKR_OK);
        QCOMPARE(info.ulTokenType, 3u);
        QCOMPARE(info.ulTokenClass, 0u);
        QCOMPARE(extended->C_EX_GetTokenInfoExtended(0, &info), CKR_OK);
        // Slot 0 was made without --class and reports the ECP class.
        QCOMPARE(info.ulTokenClass, TOKEN_CLASS_ECP);
        QVERIFY(m_tokens.pull(1));
        QCOMPARE(extended->C_EX_GetTokenInfoExtended(1, &info), CKR_TOKEN_NOT_PRESENT);
    }

    void setPin_data()
    {
        QTest::addColumn<QByteArray>("oldPin");
        QTest::addColumn<QByteArray>("newPin");
        QTest::addColumn<CK_RV>("expected");
        // Rows cover a wrong old PIN, new PINs of 3 and 33 characters that are out of range, a tab
        // refused as a control character, and a valid change.
        QTest::newRow("wrong old") << QByteArray("00000000") << QByteArray("13571357") << CK_RV(CKR_PIN_INCORRECT);
        QTest::newRow("too short") << Pin << QByteArray("123") << CK_RV(CKR_PIN_LEN_RANGE);
        QTest::newRow("too long") << Pin << QByteArray(33, '7') << CK_RV(CKR_PIN_LEN_RANGE);
        QTest::newRow("control character") << Pin << QByteArray("1357\t1357") << CK_RV(CKR_PIN_INVALID);
        QTest::newRow("changed") << Pin << QByteArray("13571357") << CK_RV(CKR_OK);
    }

    // The new PIN is kept in the token folder: a module loaded afterwards takes it and nothing else.
    void setPin()
    {
        QFETCH(QByteArray, oldPin);
        QFETCH(QByteArray, newPin);
        QFETCH(CK_RV, expected);
        // Read before the change so a refused change can be shown to leave the file unchanged byte
        // for byte.
        const QByteArray configBefore = testutil::readFile(m_tokens.slotDir(0) + "/token.conf");
        {
            // This module is finalised and unloaded at the end of its block, so the one below
            // reads the token state from disk again.
            Module module("SOFTTOKEN_RUTOKEN");
            QVERIFY(module.list);
            const CK_SESSION_HANDLE session = module.open(0);
            QCOMPARE(module.list->C_SetPIN(session, reinterpret_cast<CK_UTF8CHAR_PTR>(oldPin.data()), oldPin.size(),
                                           reinterpret_cast<CK_UTF8CHAR_PTR>(newPin.data()), newPin.size()),
                     expected);
        }
        Module module("SOFTTOKEN_RUTOKEN");
        QVERIFY(module.list);
        const CK_SESSION_HANDLE session = module.open(0);
        const QByteArray config = testutil::readFile(m_tokens.slotDir(0) + "/token.conf");
        // A refused change leaves token.conf unchanged and the old PIN working.
        if (expected != CKR_OK) {
            QCOMPARE(config, configBefore);
            QCOMPARE(module.login(session), CKR_OK);
            return;
        }
        QCOMPARE(module.login(session), CKR_PIN_INCORRECT);
        QCOMPARE(module.login(session, newPin), CKR_OK);
        // Only the pin-sha256= line may change; every other line of token.conf must stay the same.
        const auto withoutPin = [](const QByteArray& text) {
            QList<QByteArray> lines = text.split('\n');
            lines.erase(std::remove_if(lines.begin(), lines.end(),
                                       [](const QByteArray& line) { return line.startsWith("pin-sha256="); }),
                        lines.end());
            return lines;
        };
        QCOMPARE(withoutPin(config), withoutPin(configBefore));
        QVERIFY(!m_tokens.trace().contains(newPin));
    }

    void certificateInfoTexts()
    {
        QByteArray rutokenText, jacartaText;
        {
            // Each module is finalised and unloaded at the end of its block before the other
            // flavour loads.
            Module module("SOFTTOKEN_RUTOKEN");
            QVERIFY(module.list);
            CK_FUNCTION_LIST_EXTENDED_PTR extended = nullptr;
            QCOMPARE(module.entry<CK_C_EX_GetFunctionListExtended>("C_EX_GetFunctionListExtended")(&extended), CKR_OK);
            const CK_SESSION_HANDLE session = module.open(0);
            QList<CK_OBJECT_HANDLE> certs;
            QCOMPARE(module.find(session, CKO_CERTIFICATE, certs), CKR_OK);
            CK_CHAR_PTR text = nullptr;
            CK_ULONG length = 0;
            // The returned text is zero-terminated one byte past the reported length and is freed
            // with the module's own free call.
            QCOMPARE(extended->C_EX_GetCertificateInfoText(session, certs[0], &text, &length), CKR_OK);
            rutokenText = QByteArray(reinterpret_cast<const char*>(text), int(length));
            QCOMPARE(text[length], CK_CHAR(0));
            QCOMPARE(extended->C_EX_FreeBuffer(text), CKR_OK);
        }
        {
            Module module("SOFTTOKEN_JACARTA");
            QVERIFY(module.list);
            JC_FUNCTION_LIST_PTR extended = nullptr;
            QCOMPARE(module.entry<JC_C_GetFunctionList>("JC_GetFunctionList")(&extended), CKR_OK);
            const CK_SESSION_HANDLE session = module.open(0);
            QList<CK_OBJECT_HANDLE> certs;
            QCOMPARE(module.find(session, CKO_CERTIFICATE, certs), CKR_OK);
            CK_CHAR_PTR text = nullptr;
            CK_ULONG length = 0;
            QCOMPARE(extended->JC_GetCertificateInfo(session, certs[0], &text, &length), CKR_OK);
            jacartaText = QByteArray(reinterpret_cast<const char*>(text), int(length));
            QCOMPARE(extended->JC_FreeBuffer(text), CKR_OK);
        }
        // One flavour writes the subject in UTF-8 on one "Subject:" line with comma-separated
        // parts; the other puts each part on its own line with non-ASCII bytes written as a
        // backslash and two hex digits, so the raw byte checked below never appears.
        QVERIFY2(
            rutokenText.contains(QString::fromUtf8("\nSubject: CN=Иванов Иван Иванович, O=ООО Ромашка, ").toUtf8()),
            rutokenText.constData());
        QVERIFY2(jacartaText.contains("\nCN=\\D0\\98\\D0\\B2\\D0\\B0\\D0\\BD\\D0\\BE\\D0\\B2 "),
                 jacartaText.constData());
        QVERIFY(jacartaText.contains("\nC=RU\n"));
        QVERIFY(!jacartaText.contains(char(0xD0)));
    }

    void tokenFolderTool()
    {
        const QByteArray der = testutil::readFile(testutil::pki("user2.cer"));
        const QString id = m_tokens.add(3, QStringLiteral("user2"), QString::fromLatin1(Pin));
        // The default id is the first 16 hex digits of the SHA-1 of the DER certificate.
        QCOMPARE(id, QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha1).toHex().left(16)));
        QCOMPARE(testutil::readFile(m_tokens.slotDir(3) + "/" + id + ".cer"), der);
        const QFile::Permissions keyPermissions = QFile(m_tokens.slotDir(3) + "/" + id + ".key").permissions();
        // The key file is not readable by group or others, and token.conf does not hold the PIN in
        // clear.
        QVERIFY(!(keyPermissions & (QFile::ReadGroup | QFile::ReadOther)));
        QVERIFY(!testutil::readFile(m_tokens.slotDir(3) + "/token.conf").contains(Pin));

        // The tool's create command, given slot 9 and --id XY with the PIN on standard input,
        // exits with code 2.
        const testutil::ProcessResult bad =
            testutil::run("sh",
                          {qEnvironmentVariable("SOFTTOKEN_TOOL"), "create", QFileInfo(m_tokens.slotDir(0)).path(), "9",
                           testutil::pki("user.pem"), testutil::pki("user.key"), "--id", "XY"},
                          Pin + "\n");
        QCOMPARE(bad.exitCode, 2);
    }
};

QTEST_MAIN(TestSoftToken)
#include "tst_softtoken.moc"
