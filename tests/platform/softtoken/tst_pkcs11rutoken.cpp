// PKCS11rutoken and the common token flows against the Rutoken flavour of the software token.
#include "appsettings.h"
#include "pkcs11rutoken.h"
#include "tokentest.h"

#include <memory>

using tokentest::criticalLines;

namespace {

const QString Pin = QStringLiteral("12345678");
// Ids passed with --id; add returns them, and listings show them as "ID 01a1" and "ID 02b2".
const QString UserId = QStringLiteral("01a1");
const QString User2Id = QStringLiteral("02b2");

std::wstring w(const char* utf8)
{
    return QString::fromUtf8(utf8).toStdWString();
}

// Sets or (with an empty path) removes the module key of the desktop program's INI settings.
void setIniModule(const QString& path)
{
    // Writes the same INI key the loader reads, so loadFromIniSetting can exercise that path with
    // the environment entry unset.
    const std::unique_ptr<QSettings> settings = openAppSettings();
    if (path.isEmpty())
        settings->remove(QLatin1String(settingEntry(PKCS11rutoken::ModuleSetting).iniKey));
    else
        settings->setValue(QLatin1String(settingEntry(PKCS11rutoken::ModuleSetting).iniKey), path);
}

}  // namespace

// A Rutoken object whose module answers the next C_FindObjects with a device error.
class FailingSearchToken : public PKCS11rutoken
{
public:
    // Copies the module's function list into m_list, swaps in a C_FindObjects that always answers
    // CKR_DEVICE_ERROR and points m_pFunctionList at the copy, so every search through this object
    // fails until restoreModule; the lambda captures nothing, so it converts to the plain function
    // pointer the list needs.
    void failNextSearch()
    {
        // The real list pointer is saved first, since the next lines replace the only pointer the
        // object holds.
        s_real = m_pFunctionList;
        m_list = *m_pFunctionList;
        m_list.C_FindObjects = [](CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) -> CK_RV {
            return CKR_DEVICE_ERROR;
        };
        m_pFunctionList = &m_list;
    }
    // Points back at the module's own list saved by failNextSearch.
    void restoreModule() { m_pFunctionList = s_real; }

private:
    static CK_FUNCTION_LIST_PTR s_real;
    // Must live as long as the object, since m_pFunctionList points into it while the failing
    // search is in place.
    CK_FUNCTION_LIST m_list{};
};
CK_FUNCTION_LIST_PTR FailingSearchToken::s_real = nullptr;

class TestPkcs11Rutoken : public QObject
{
    Q_OBJECT

private:
    tokentest::Tokens m_tokens;

    // Slot 0: the user's and user2's certificates with their keys.
    void makeUserToken()
    {
        QCOMPARE(m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", UserId}), UserId);
        QCOMPARE(m_tokens.add(0, QStringLiteral("user2"), Pin, {"--id", User2Id}), User2Id);
    }

    std::unique_ptr<PKCS11rutoken> loaded()
    {
        auto token = std::make_unique<PKCS11rutoken>();
        // Null when load() fails, so QVERIFY(token) ends the test before any use.
        return token->load() == CKR_OK ? std::move(token) : nullptr;
    }

    // Display name of the first certificate of slot 0 after enumerating.
    std::wstring firstName(PKCS11& token)
    {
        std::list<TokenCertEntry> entries;
        // Gives an empty name on an enumeration error or when no certificate is found, instead of
        // reading front() of an empty list.
        if (token.enumerateCertificates(entries) != CKR_OK || entries.empty())
            return std::wstring();
        return entries.front().name;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!qEnvironmentVariableIsEmpty("SOFTTOKEN_RUTOKEN"));
        // Both flavours must be set before any test runs.
        QVERIFY(!qEnvironmentVariableIsEmpty("SOFTTOKEN_JACARTA"));
        tokentest::captureLog();
    }

    void init()
    {
        m_tokens.reset();
        criticalLines().clear();
        // Each test loads through this environment entry; loadFromIniSetting removes it to use the
        // INI path instead.
        qputenv(settingEntry(PKCS11rutoken::ModuleSetting).environmentName, qgetenv("SOFTTOKEN_RUTOKEN"));
    }

    void loadFromIniSetting()
    {
        // With the environment entry gone, load() can only take the module path from the INI key.
        qunsetenv(settingEntry(PKCS11rutoken::ModuleSetting).environmentName);
        setIniModule(qEnvironmentVariable("SOFTTOKEN_RUTOKEN"));
        PKCS11rutoken token;
        const CK_RV rv = token.load();
        // The key is removed before the QCOMPARE, because a failing QCOMPARE returns at once and
        // would leave the key behind for later tests.
        setIniModule(QString());
        QCOMPARE(rv, CKR_OK);
    }

    void slotsAndDisplayNames()
    {
        makeUserToken();
        // Slot 3 gets type 2 and class 0, which modelName maps to the Lite model; slot 5 is
        // pulled, so it must be missing from getSlotList.
        m_tokens.add(3, QStringLiteral("user512"), Pin, {"--id", "03c3", "--type", "2", "--class", "0"});
        m_tokens.add(5, QStringLiteral("user2001"), Pin);
        QVERIFY(m_tokens.pull(5));
        auto token = loaded();
        QVERIFY(token);
        QCOMPARE(token->getSlotList(), (std::list<CK_SLOT_ID>{0, 3}));

        std::list<TokenCertEntry> entries;
        QCOMPARE(token->enumerateCertificates(entries), CKR_OK);
        QCOMPARE(int(entries.size()), 3);
        auto it = entries.begin();
        // Name layout is "<n>. <model> #<slot id> | <CN part>": n counts the slots that have
        // certificates, so slot 3 is number 2, while the number after # is the slot id itself.
        QCOMPARE(it->name, w("1. Rutoken ECP #0 | Subject: CN=Иванов Иван Иванович"));
        QCOMPARE(it->slot, CK_SLOT_ID(0));
        ++it;
        QCOMPARE(it->name, w("1. Rutoken ECP #0 | Subject: CN=Иванов Иван ИвановичSubject: CN=Петров Пётр Петрович"));
        QCOMPARE(it->slot, CK_SLOT_ID(0));
        ++it;
        QCOMPARE(it->name, w("2. Rutoken Lite #3 | Subject: CN=Сидоров 512"));
        QCOMPARE(it->slot, CK_SLOT_ID(3));
        QVERIFY(criticalLines().isEmpty());
    }

    void modelNames_data()
    {
        QTest::addColumn<uint>("type");
        QTest::addColumn<uint>("tokenClass");
        QTest::addColumn<QString>("model");
        // Rows fix modelName: class 1 gives the ECP model even with type 2, type 2 with class 0
        // the Lite model, type 3 with class 7 the S model, and unknown type 9 an empty string.
        QTest::newRow("ECP class wins over type") << 2u << 1u << "Rutoken ECP";
        QTest::newRow("Lite") << 2u << 0u << "Rutoken Lite";
        QTest::newRow("S") << 3u << 7u << "Rutoken(S)";
        QTest::newRow("unknown") << 9u << 0u << "";
    }

    void modelNames()
    {
        QFETCH(uint, type);
        QFETCH(uint, tokenClass);
        QFETCH(QString, model);
        // Zeroed so only the type and class fields affect the result.
        TOKEN_INFO_EXTENDED info = {};
        info.ulTokenType = type;
        info.ulTokenClass = tokenClass;
        QCOMPARE(QString::fromStdWString(PKCS11rutoken::modelName(info)), model);
    }

    void subjectCnPart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("part");
        // Only the first Subject line counts: with CN first the part keeps the "Subject:" label
        // and ends before the next comma; with CN later it starts at the blank after the comma
        // before CN; a first Subject line without CN, or no Subject line, gives an empty part.
        QTest::newRow("CN first") << "Serial: 1\nSubject: CN=A B, O=C\nIssuer: CN=X\n"
                                  << "Subject: CN=A B";
        QTest::newRow("CN later keeps the blank") << "Subject: O=C, CN=A B, C=RU\n"
                                                  << " CN=A B";
        QTest::newRow("first Subject line only") << "Subject: O=C\nSubject: CN=Z\n"
                                                 << "";
        QTest::newRow("no Subject line") << "Issuer: CN=X\n"
                                         << "";
    }

    void subjectCnPart()
    {
        QFETCH(QString, text);
        QFETCH(QString, part);
        QCOMPARE(QString::fromStdWString(PKCS11rutoken::subjectCnPart(text.toStdWString())), part);
    }

    void failedTokenInfoLeavesModelOut()
    {
        makeUserToken();
        // Without token.conf the extended token info call fails, yet loading and enumeration still
        // succeed: the model is left empty, which gives the two blanks after "1.", and one
        // critical line is logged.
        QVERIFY(QFile::remove(m_tokens.slotDir(0) + "/token.conf"));
        auto token = loaded();
        QVERIFY(token);
        QCOMPARE(firstName(*token), w("1.  #0 | Subject: CN=Иванов Иван Иванович"));
        QVERIFY(criticalLines().contains("C_EX_GetTokenInfoExtended failed"));
    }

    void listsAndValues()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        // Each pair holds a display text starting "ID <hex id> | " and the raw id bytes, which
        // must agree with each other.
        const auto certs = token->listCertificates(0);
        QCOMPARE(certs.size(), 2);
        QVERIFY2(certs[0].first.startsWith("ID 01a1 | "), qPrintable(certs[0].first));
        QVERIFY2(certs[0].first.contains(QString::fromUtf8("Иванов Иван Иванович")), qPrintable(certs[0].first));
        QCOMPARE(certs[0].second, QByteArray::fromHex("01a1"));
        QVERIFY(certs[1].first.startsWith("ID 02b2 | "));

        // Private keys are hidden until login, so the list is empty here and holds both keys after
        // it.
        QVERIFY(token->listPrivKeys(0).isEmpty());
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        const auto keys = token->listPrivKeys(0);
        QCOMPARE(keys.size(), 2);
        QCOMPARE(keys[0].first, QStringLiteral("ID 01a1"));
        QCOMPARE(keys[1], qMakePair(QStringLiteral("ID 02b2"), QByteArray::fromHex("02b2")));

        QCOMPARE(token->certificateValue(0, QByteArray::fromHex("02b2")),
                 testutil::readFile(testutil::pki("user2.cer")));
        // An unknown id gives an empty value and logs a critical line.
        QVERIFY(token->certificateValue(0, QByteArray::fromHex("ffff")).isEmpty());
        QVERIFY(criticalLines().contains("Cert search failed"));
    }

    // A subject with a line break and a direction override is listed on one line that reads as it is.
    void listedNamesStayOnOneLine()
    {
        const QString pem = m_tokens.path(QStringLiteral("odd.pem"));
        // -utf8 makes openssl read the subject as UTF-8, so the line break and the U+202E
        // direction override reach the certificate as real characters.
        QCOMPARE(
            testutil::openssl({"req", "-new", "-x509", "-key", testutil::pki("user.key"), "-days", "10", "-utf8",
                               "-subj", QString::fromUtf8("/CN=Строка\nвторая \u202Eтсет/O=ООО Ромашка"), "-out", pem})
                .exitCode,
            0);
        QVERIFY(QDir().mkpath(m_tokens.slotDir(0)));
        // The DER file goes into slot 0 as id 0c0c before add, and add keeps it beside the user's
        // certificate.
        QCOMPARE(testutil::openssl({"x509", "-in", pem, "-outform", "DER", "-out", m_tokens.slotDir(0) + "/0c0c.cer"})
                     .exitCode,
                 0);
        QCOMPARE(m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", UserId}), UserId);
        auto token = loaded();
        QVERIFY(token);
        QStringList texts;
        for (const auto& cert : token->listCertificates(0))
            texts << cert.first;
        const QString odd = texts.filter(QStringLiteral("ID 0c0c | ")).value(0);
        // Both the line break and the override are listed as U+FFFD, so the text stays on one line
        // and its direction cannot be flipped.
        QVERIFY2(odd.contains(QString::fromUtf8("Строка\uFFFDвторая \uFFFDтсет")), qPrintable(odd));
    }

    void failedSearchIsClosed()
    {
        makeUserToken();
        FailingSearchToken token;
        QCOMPARE(token.load(), CKR_OK);
        // The session is opened through the real function list; only the search afterwards goes
        // through the failing copy.
        QCOMPARE(token.openSession(0), CKR_OK);
        token.failNextSearch();
        QVERIFY(token.certificateValue(0, QByteArray::fromHex("02b2")).isEmpty());
        QVERIFY(criticalLines().contains("C_FindObjects failed"));
        token.restoreModule();
        // The same lookup succeeds once the real list is back, which needs the failed search to
        // have been ended, since PKCS#11 refuses a new C_FindObjectsInit while a search on the
        // session is still active.
        QCOMPARE(token.certificateValue(0, QByteArray::fromHex("02b2")),
                 testutil::readFile(testutil::pki("user2.cer")));
    }

    void login()
    {
        makeUserToken();
        m_tokens.add(3, QStringLiteral("user512"), Pin);
        auto token = loaded();
        QVERIFY(token);

        const QStringList callsBefore = m_tokens.traceCalls();
        // An empty PIN is refused before any module call: the trace is the same before and after.
        QCOMPARE(token->login(0, std::string()), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines(), QStringList{"User pin is empty"});
        QCOMPARE(m_tokens.traceCalls(), callsBefore);

        QCOMPARE(token->login(0, "87654321"), CKR_PIN_INCORRECT);
        QVERIFY(criticalLines().contains("C_Login failed"));
        QVERIFY(!token->isLoggedIn(0));

        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        QVERIFY(token->isLoggedIn(0));
        // A second login reports CKR_USER_ALREADY_LOGGED_IN but leaves the slot logged in; login
        // state is kept per slot, so slot 3 stays out.
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_USER_ALREADY_LOGGED_IN);
        QVERIFY(token->isLoggedIn(0));
        QVERIFY(!token->isLoggedIn(3));

        QCOMPARE(token->logout(0), CKR_OK);
        QVERIFY(!token->isLoggedIn(0));
        // Logging out of a slot that never logged in still gives CKR_OK.
        QCOMPARE(token->logout(3), CKR_OK);

        const QByteArray trace = m_tokens.trace();
        QVERIFY(trace.contains("C_Login"));
        // The trace shows the C_Login calls but never the PINs given to them.
        QVERIFY(!trace.contains(Pin.toLatin1()));
        QVERIFY(!trace.contains("87654321"));
    }

    void changePin()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        // An empty old or new PIN is refused with one "Invalid input args" line each; the module's
        // own codes come through for a wrong old PIN and a too short new PIN.
        QCOMPARE(token->changePin(0, std::string(), "11112222"), CKR_FUNCTION_FAILED);
        QCOMPARE(token->changePin(0, Pin.toStdString(), std::string()), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines(), (QStringList{"Invalid input args", "Invalid input args"}));
        QCOMPARE(token->changePin(0, "00000000", "11112222"), CKR_PIN_INCORRECT);
        QCOMPARE(token->changePin(0, Pin.toStdString(), "12"), CKR_PIN_LEN_RANGE);
        // No login is needed first; after the change the old PIN fails, the new one works, and the
        // new PIN never shows in the trace.
        QCOMPARE(token->changePin(0, Pin.toStdString(), "11112222"), CKR_OK);

        QCOMPARE(token->logout(0), CKR_OK);
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_PIN_INCORRECT);
        QCOMPARE(token->login(0, "11112222"), CKR_OK);
        QVERIFY(!m_tokens.trace().contains("11112222"));
    }

    void destroyObjects()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        // Login comes first, since private keys are only found by a logged-in session.
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        QCOMPARE(token->destroyObjectById(0, CKO_CERTIFICATE, QByteArray::fromHex("02b2")), CKR_OK);
        QCOMPARE(token->destroyObjectById(0, CKO_PRIVATE_KEY, QByteArray::fromHex("02b2")), CKR_OK);
        QCOMPARE(token->listCertificates(0).size(), 1);
        QCOMPARE(token->listPrivKeys(0).size(), 1);
        // Destroying the certificate also deletes its file from the slot folder.
        QVERIFY(!QFile::exists(m_tokens.slotDir(0) + "/02b2.cer"));

        // A second destroy finds no object with that id, so it fails with "Object search failed".
        QCOMPARE(token->destroyObjectById(0, CKO_CERTIFICATE, QByteArray::fromHex("02b2")), CKR_FUNCTION_FAILED);
        QVERIFY(criticalLines().contains("Object search failed"));
    }

    void destroySharedIdDeletesNothing()
    {
        m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", "0a0a"});
        // Both certificates get id 0a0a, so a search by that id matches two objects.
        m_tokens.add(0, QStringLiteral("user2"), Pin, {"--id", "0a0a"});
        auto token = loaded();
        QVERIFY(token);
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        // Two matches are treated like none: nothing is destroyed, both certificates stay, and
        // certificateValue for the shared id is empty too.
        QCOMPARE(token->destroyObjectById(0, CKO_CERTIFICATE, QByteArray::fromHex("0a0a")), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines(), QStringList{"Object search failed"});
        QCOMPARE(token->listCertificates(0).size(), 2);
        QVERIFY(token->certificateValue(0, QByteArray::fromHex("0a0a")).isEmpty());
    }

    void pkcs7SignFailures()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        std::vector<char> output;
        // A name not produced by enumeration is refused before the module is called.
        QCOMPARE(token->pkcs7Sign(L"1. Rutoken ECP #0 | never listed", tokentest::bytes("data"), output, false),
                 CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines(), QStringList{"Cert not found"});

        const std::wstring name = firstName(*token);
        // A listed name without login reaches the module, whose CKR_USER_NOT_LOGGED_IN is passed
        // back unchanged, and output stays empty.
        QCOMPARE(token->pkcs7Sign(name, tokentest::bytes("data"), output, false), CKR_USER_NOT_LOGGED_IN);
        QVERIFY(criticalLines().contains("C_EX_PKCS7Sign failed"));
        QVERIFY(output.empty());
    }

    void pullOutAndPutBack()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        const std::wstring name = firstName(*token);
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        std::vector<char> output;
        QCOMPARE(token->pkcs7Sign(name, tokentest::bytes("before"), output, false), CKR_OK);

        QVERIFY(m_tokens.pull(0));
        // While the token is out, signing gives CKR_DEVICE_REMOVED, the slot drops out of
        // getSlotList and its login state is cleared, so login answers CKR_TOKEN_NOT_PRESENT.
        QCOMPARE(token->pkcs7Sign(name, tokentest::bytes("while out"), output, false), CKR_DEVICE_REMOVED);
        QVERIFY(!token->isLoggedIn(0));
        QVERIFY(token->getSlotList().empty());
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_TOKEN_NOT_PRESENT);

        QVERIFY(m_tokens.insert(0));
        QCOMPARE(token->getSlotList(), std::list<CK_SLOT_ID>{0});
        // After insertion a fresh login is needed, and the name listed before pulling still signs.
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        QCOMPARE(token->pkcs7Sign(name, tokentest::bytes("after"), output, false), CKR_OK);
        QCOMPARE(tokentest::verifyCms(m_tokens, tokentest::qbytes(output), "after", false), QByteArray("after"));
    }

    // Another token in the reader, whose certificate the module gives the handle the listed one had: the listed
    // name signs nothing until the list is made again, and then names the certificate it shows.
    void anotherTokenInTheReader()
    {
        QCOMPARE(m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", UserId}), UserId);
        auto token = loaded();
        QVERIFY(token);
        const std::wstring ivanov = firstName(*token);
        QVERIFY(m_tokens.pull(0));
        QVERIFY(QDir(m_tokens.slotDir(0)).removeRecursively());
        QCOMPARE(m_tokens.add(0, QStringLiteral("user2"), Pin, {"--id", UserId}), UserId);

        // The first call after the swap finds the session of the earlier insertion invalid and
        // returns that code; the next login opens a new session and succeeds.
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_SESSION_HANDLE_INVALID);
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        std::vector<char> output;
        // The name listed for the first certificate signs nothing with the certificate now in the
        // slot.
        QCOMPARE(token->pkcs7Sign(ivanov, tokentest::bytes("data"), output, false), CKR_FUNCTION_FAILED);
        QVERIFY(output.empty());
        QVERIFY(criticalLines().contains("Cert not found"));

        // Enumerating again lists the new certificate under a different name, and that name signs.
        const std::wstring petrov = firstName(*token);
        QVERIFY(petrov != ivanov);
        QCOMPARE(token->pkcs7Sign(petrov, tokentest::bytes("data"), output, false), CKR_OK);
        QCOMPARE(tokentest::verifyCms(m_tokens, tokentest::qbytes(output), "data", false), QByteArray("data"));
    }

    void puttingBackEndsTheOldSession()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        QVERIFY(m_tokens.pull(0));
        QVERIFY(m_tokens.insert(0));
        // Pull and insert with no call between still end the old session: the key search fails,
        // the slot is logged out, and only a new login finds both keys.
        QCOMPARE(token->listPrivKeys(0).size(), 0);
        QVERIFY(criticalLines().contains("C_FindObjectsInit failed"));
        QVERIFY(!token->isLoggedIn(0));
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        QCOMPARE(token->listPrivKeys(0).size(), 2);
    }

    void garbageCertificateValue()
    {
        makeUserToken();
        // 13 bytes that are not a valid certificate, with a real key beside them under id 00ff.
        QVERIFY(testutil::writeFile(m_tokens.slotDir(0) + "/00ff.cer", QByteArray("\x30\x82\xff\xff garbage", 13)));
        QVERIFY(QFile::copy(testutil::pki("user.key"), m_tokens.slotDir(0) + "/00ff.key"));
        auto token = loaded();
        QVERIFY(token);
        std::list<TokenCertEntry> entries;
        QCOMPARE(token->enumerateCertificates(entries), CKR_OK);
        QCOMPARE(int(entries.size()), 3);
        // The text call fails for this certificate, so its name is the prefix alone, it is listed
        // first, and exactly one critical line is logged.
        QCOMPARE(entries.front().name, w("1. Rutoken ECP #0 | "));
        QCOMPARE(criticalLines(), QStringList{"C_EX_GetCertificateInfoText failed"});

        const auto certs = token->listCertificates(0);
        QCOMPARE(certs.size(), 3);
        QVERIFY(certs[0].first.startsWith("ID 00ff | "));
        // certificateValue returns the stored bytes as they are.
        QCOMPARE(token->certificateValue(0, QByteArray::fromHex("00ff")).size(), 13);

        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        std::vector<char> output;
        // Signing with it after login fails in the module with CKR_ATTRIBUTE_VALUE_INVALID.
        QCOMPARE(token->pkcs7Sign(entries.front().name, tokentest::bytes("data"), output, false),
                 CKR_ATTRIBUTE_VALUE_INVALID);
        QVERIFY(criticalLines().contains("C_EX_PKCS7Sign failed"));
    }

    void unload()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        const std::wstring name = firstName(*token);
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        // Deleting the trace leaves only the calls unload makes for the comparison below.
        QFile::remove(m_tokens.path("trace.log"));

        QCOMPARE(token->unload(), CKR_OK);
        // Unload logs out, closes all sessions and finalises, in that order, and logs nothing
        // critical.
        QCOMPARE(m_tokens.traceCalls(), (QStringList{"C_Logout", "C_CloseAllSessions", "C_Finalize"}));
        QVERIFY(criticalLines().isEmpty());
        QVERIFY(!token->isLoggedIn(0));

        std::vector<char> output;
        QCOMPARE(token->pkcs7Sign(name, tokentest::bytes("data"), output, false), CKR_FUNCTION_FAILED);
        // After unload getSlotList still reports slot 0, while signing and login fail with
        // critical lines naming the null function lists; unloading again also gives CKR_OK.
        QCOMPARE(token->getSlotList(), std::list<CK_SLOT_ID>{0});
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines(), (QStringList{"m_pFunctionListEx = 0", "m_pFunctionList = 0", "m_pFunctionList = 0"}));
        QCOMPARE(token->unload(), CKR_OK);
    }

    void destructorUnloads()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        // Destroying the object makes the same three calls as unload, at the end of the trace.
        token.reset();
        QCOMPARE(m_tokens.traceCalls().mid(m_tokens.traceCalls().size() - 3),
                 (QStringList{"C_Logout", "C_CloseAllSessions", "C_Finalize"}));
    }

    void operationsWithoutCaller()
    {
        makeUserToken();
        auto token = loaded();
        QVERIFY(token);
        const std::wstring name = firstName(*token);
        std::vector<char> output;
        // decrypt first needs a listed name, then a private key, which only a logged-in session
        // finds.
        QCOMPARE(token->decrypt(L"unknown", tokentest::bytes("x"), output), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines(), QStringList{"Cert not found"});
        QCOMPARE(token->decrypt(name, tokentest::bytes("x"), output), CKR_FUNCTION_FAILED);
        QVERIFY(criticalLines().contains("Private key search failed"));
        QCOMPARE(token->login(0, Pin.toStdString()), CKR_OK);
        // With a key found, the module refuses the decryption mechanism at C_DecryptInit.
        QCOMPARE(token->decrypt(name, tokentest::bytes("x"), output), CKR_MECHANISM_INVALID);
        QVERIFY(criticalLines().contains("C_DecryptInit failed"));
        QCOMPARE(token->scanPrivKeys(0), CKR_OK);
        QVERIFY(token->mechanismList(0).empty());
        // On this class gostExchangeTest gives CKR_OK even with null arguments, unlike
        // PKCS11jacarta.
        QCOMPARE(token->gostExchangeTest(0, nullptr, nullptr, nullptr), CKR_OK);
    }
};

QTEST_MAIN(TestPkcs11Rutoken)
#include "tst_pkcs11rutoken.moc"
