// PKCS11jacarta against the JaCarta flavour of the software token.
#include "appsettings.h"
#include "pkcs11jacarta.h"
#include "tokentest.h"

#include <memory>

using tokentest::criticalLines;

namespace {

// PIN given to every token this file creates; gostExchangeTest also logs in with it, so the two
// must stay equal.
const QString Pin = QStringLiteral("87654321");

// Turns a UTF-8 literal into the std::wstring form that TokenCertEntry::name is compared against,
// so Cyrillic expectations can be written as plain literals.
std::wstring w(const char* utf8)
{
    return QString::fromUtf8(utf8).toStdWString();
}

}  // namespace

class TestPkcs11Jacarta : public QObject
{
    Q_OBJECT

private:
    tokentest::Tokens m_tokens;

    // Returns the token only when load() gave CKR_OK, otherwise null, so the caller's QVERIFY ends
    // the test before any call on an unloaded object.
    std::unique_ptr<PKCS11jacarta> loaded()
    {
        auto token = std::make_unique<PKCS11jacarta>();
        return token->load() == CKR_OK ? std::move(token) : nullptr;
    }

private slots:
    void initTestCase()
    {
        // init copies this variable into the module setting, so without it every load() would have
        // no module to open.
        QVERIFY(!qEnvironmentVariableIsEmpty("SOFTTOKEN_JACARTA"));
        tokentest::captureLog();
    }

    void init()
    {
        m_tokens.reset();
        criticalLines().clear();
        // Must run before loaded(): load() finds the software token library through this
        // environment entry of the module setting.
        qputenv(settingEntry(PKCS11jacarta::ModuleSetting).environmentName, qgetenv("SOFTTOKEN_JACARTA"));
    }

    void displayNames()
    {
        // The --model given here does not reach the display name, which carries the fixed vendor
        // word and the CN part.
        m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", "01", "--model", "JaCarta GOST"});
        m_tokens.add(0, QStringLiteral("user2"), Pin, {"--id", "02"});
        m_tokens.add(1, QStringLiteral("highserial"), Pin, {"--id", "03"});
        auto token = loaded();
        QVERIFY(token);
        std::list<TokenCertEntry> entries;
        QCOMPARE(token->enumerateCertificates(entries), CKR_OK);
        QCOMPARE(int(entries.size()), 3);
        auto it = entries.begin();
        // The number before the dot is 1 for slot 0 and 2 for slot 1, and both slot 0 entries
        // share it.
        QCOMPARE(it->name, w("1. Jacarta | CN=Иванов Иван Иванович"));
        QCOMPARE((++it)->name, w("1. Jacarta | CN=Иванов Иван ИвановичCN=Петров Пётр Петрович"));
        QCOMPARE(it->slot, CK_SLOT_ID(0));
        QCOMPARE((++it)->name, w("2. Jacarta | CN=High Serial"));
        QCOMPARE(it->slot, CK_SLOT_ID(1));
        // Enumerating a healthy token must log nothing critical; captureLog collects those lines.
        QVERIFY(criticalLines().isEmpty());
    }

    void infoText_data()
    {
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<QString>("decoded");
        QTest::addColumn<QString>("cnPart");
        // Each row gives the text as the module returns it, with special and non-ASCII bytes
        // written as a backslash and two hex digits, then the decoded text and the CN line
        // lineCnPart should pick; the last row shows text without a CN line passes through
        // unchanged and gives an empty part.
        QTest::newRow("escaped Cyrillic")
            << QByteArray("Subject:\nCN=\\D0\\98\\D0\\B2\\D0\\B0\\D0\\BD\nO=X\n")
            << QString::fromUtf8("Subject:\nCN=Иван\nO=X\n") << QString::fromUtf8("CN=Иван");
        QTest::newRow("escaped escape characters") << QByteArray("CN=100\\25 \\5C ok") << "CN=100% \\ ok"
                                                   << "CN=100% \\ ok";
        QTest::newRow("no CN") << QByteArray("Subject:\nO=Org\n") << "Subject:\nO=Org\n"
                               << "";
    }

    void infoText()
    {
        QFETCH(QByteArray, module);
        QFETCH(QString, decoded);
        QFETCH(QString, cnPart);
        // The length is passed separately, so the module buffer needs no terminating zero.
        const std::wstring text = PKCS11jacarta::decodeInfoText(module.constData(), CK_ULONG(module.size()));
        QCOMPARE(QString::fromStdWString(text), decoded);
        QCOMPARE(QString::fromStdWString(PKCS11jacarta::lineCnPart(text)), cnPart);
    }

    void certificateWithoutCnGetsBarePrefix()
    {
        // Builds a self-signed certificate whose subject has only an O part, then puts it into
        // slot 0 beside the user's certificate as 00.cer.
        const QString dir = m_tokens.path(QStringLiteral("nocn"));
        QDir().mkpath(dir);
        const QStringList args{"req",
                               "-x509",
                               "-new",
                               "-key",
                               testutil::pki("user.key"),
                               "-subj",
                               "/O=No Name Org",
                               "-md_gost12_256",
                               "-days",
                               "30",
                               "-outform",
                               "DER",
                               "-out",
                               dir + "/nocn.cer"};
        // A failed openssl run would leave no file to copy, so the test stops here rather than on
        // a confusing entry count.
        QCOMPARE(testutil::openssl(args).exitCode, 0);
        m_tokens.add(0, QStringLiteral("user"), Pin, {"--id", "01"});
        QVERIFY(QFile::copy(dir + "/nocn.cer", m_tokens.slotDir(0) + "/00.cer"));
        auto token = loaded();
        QVERIFY(token);
        std::list<TokenCertEntry> entries;
        QCOMPARE(token->enumerateCertificates(entries), CKR_OK);
        QCOMPARE(int(entries.size()), 2);
        // With no CN line the name ends right after "| " and keeps its numbered prefix.
        QCOMPARE(entries.front().name, w("1. Jacarta | "));
        QCOMPARE(entries.back().name, w("1. Jacarta | CN=Иванов Иван Иванович"));
    }

    void gostExchangeTest()
    {
        m_tokens.add(0, QStringLiteral("user"), Pin, {"--model", "Rutoken ECP"});
        m_tokens.add(1, QStringLiteral("user2"), Pin, {"--model", "eToken GOST"});
        auto token = loaded();
        QVERIFY(token);
        // The checks run in a fixed order: slot 0's model is refused, slot 7 has no token so
        // C_GetSlotInfo fails, slot 1 then needs an open session, then a login, and only then
        // reaches key generation.
        QCOMPARE(token->gostExchangeTest(0, nullptr, nullptr, nullptr), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines(), QStringList{"No smartcard with GOST applet found."});
        QCOMPARE(token->gostExchangeTest(7, nullptr, nullptr, nullptr), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines().last(), QStringLiteral("C_GetSlotInfo"));
        QCOMPARE(token->gostExchangeTest(1, nullptr, nullptr, nullptr), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines().last(), QStringLiteral("No open session found."));
        QCOMPARE(token->openSession(1), CKR_OK);
        QCOMPARE(token->gostExchangeTest(1, nullptr, nullptr, nullptr), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines().last(), QStringLiteral("Not loggined"));
        QCOMPARE(token->login(1, Pin.toStdString()), CKR_OK);
        // The software token makes no keys: the run stops at its first key operation.
        QCOMPARE(token->gostExchangeTest(1, nullptr, nullptr, nullptr), CKR_FUNCTION_FAILED);
        QCOMPARE(criticalLines().last(), QStringLiteral("C_GenerateKeyPair failed."));
    }
};

QTEST_MAIN(TestPkcs11Jacarta)
#include "tst_pkcs11jacarta.moc"
