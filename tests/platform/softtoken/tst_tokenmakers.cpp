// The token layer of both makers: loading its own module, the other maker's, missing and broken files; signing.
#include "appsettings.h"
#include "pkcs11jacarta.h"
#include "pkcs11rutoken.h"
#include "tokentest.h"

#include <memory>

using tokentest::criticalLines;

namespace {

// Selects which maker's token class, module variable and software token flavour a test row uses.
// Rows carry it as an int because the data columns are declared as int.
enum Maker
{
    Rutoken,
    Jacarta
};

// Gives the environment variable through which the maker's token class learns which module to
// load. The name comes from the settings entry of that class's module setting.
const char* moduleEnvVar(int maker)
{
    return maker == Rutoken ? settingEntry(PKCS11rutoken::ModuleSetting).environmentName
                            : settingEntry(PKCS11jacarta::ModuleSetting).environmentName;
}

// Returns the maker's token class behind the common base, so loading and signing are called the
// same way for both makers.
std::unique_ptr<PKCS11common> makeToken(int maker)
{
    if (maker == Rutoken)
        return std::make_unique<PKCS11rutoken>();
    return std::make_unique<PKCS11jacarta>();
}

// The software token flavour that stands for the maker's module.
QByteArray ownModule(int maker)
{
    return qgetenv(maker == Rutoken ? "SOFTTOKEN_RUTOKEN" : "SOFTTOKEN_JACARTA");
}

// The same PIN is given to the token when pkcs7Sign creates it and again at login, so the two must
// match.
const QString Pin = QStringLiteral("87654321");

}  // namespace

class TestTokenMakers : public QObject
{
    Q_OBJECT

private:
    tokentest::Tokens m_tokens;

private slots:
    void initTestCase()
    {
        // Rows load both makers' flavours, since the other-flavour rows load the opposite maker's
        // one. Both variables must therefore be set before any test runs.
        for (int maker : {Rutoken, Jacarta})
            QVERIFY(!ownModule(maker).isEmpty());
        // Starts collecting critical log lines, which load compares against each row's expected
        // log.
        tokentest::captureLog();
    }

    void init()
    {
        // Clears the token store and the collected log before each row, so a row sees only the log
        // lines its own load writes.
        m_tokens.reset();
        criticalLines().clear();
    }

    void load_data()
    {
        QTest::addColumn<int>("maker");
        QTest::addColumn<QByteArray>("module");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("log");
        // Places a 4096-byte file in the token directory that exists but is not a loadable
        // library. Loading fails at the library step, not because the file is absent.
        const QString notLibrary = m_tokens.path(QStringLiteral("notalibrary.so"));
        testutil::writeFile(notLibrary, QByteArray(4096, '\x7f'));
        const QByteArray rutoken = ownModule(Rutoken);
        const QByteArray jacarta = ownModule(Jacarta);

        // An expected result of 0 means the module loaded. Every failure row expects the same code
        // 6 and names the cause in the log.
        QTest::newRow("Rutoken: own flavour") << int(Rutoken) << rutoken << 0 << QStringList();
        // The other maker's flavour opens as a library but lacks the entry point this maker looks
        // up. The failure therefore comes after the library loaded, and the log names that entry
        // point.
        QTest::newRow("Rutoken: other flavour")
            << int(Rutoken) << jacarta << 6 << QStringList{"GetProcAddress C_EX_GetFunctionListExtended failed"};
        QTest::newRow("Rutoken: missing file") << int(Rutoken) << QByteArray("/nonexistent/librtpkcs11ecp.so") << 6
                                               << QStringList{"Can't load library: ", "/nonexistent/librtpkcs11ecp.so"};
        QTest::newRow("Rutoken: not a library")
            << int(Rutoken) << QFile::encodeName(notLibrary) << 6 << QStringList{"Can't load library: ", notLibrary};
        // An empty module makes load unset the variable, so the class falls back to its default
        // library name. That name is not found here and appears in the log.
        QTest::newRow("Rutoken: default name")
            << int(Rutoken) << QByteArray() << 6 << QStringList{"Can't load library: ", "librtpkcs11ecp.so"};

        QTest::newRow("JaCarta: own flavour") << int(Jacarta) << jacarta << 0 << QStringList();
        QTest::newRow("JaCarta: other flavour")
            << int(Jacarta) << rutoken << 6 << QStringList{"JC_GetFunctionList not found in module\n"};
        QTest::newRow("JaCarta: missing file") << int(Jacarta) << QByteArray("/nonexistent/libjcPKCS11-2.so") << 6
                                               << QStringList{"Can't load library: ", "/nonexistent/libjcPKCS11-2.so"};
        QTest::newRow("JaCarta: not a library")
            << int(Jacarta) << QFile::encodeName(notLibrary) << 6 << QStringList{"Can't load library: ", notLibrary};
        QTest::newRow("JaCarta: default name")
            << int(Jacarta) << QByteArray() << 6 << QStringList{"Can't load library: ", "libjcPKCS11-2.so"};
    }

    void load()
    {
        QFETCH(int, maker);
        QFETCH(QByteArray, module);
        QFETCH(int, result);
        QFETCH(QStringList, log);
        // Unsetting the variable, rather than setting it to an empty value, is what sends the
        // token to its default library name.
        if (module.isEmpty())
            qunsetenv(moduleEnvVar(maker));
        else
            qputenv(moduleEnvVar(maker), module);
        // The token is created only after the variable is set, so load sees this row's module.
        const std::unique_ptr<PKCS11common> token = makeToken(maker);
        QCOMPARE(token->load(), CK_RV(result));
        QCOMPARE(criticalLines(), log);
    }

    void pkcs7Sign_data()
    {
        QTest::addColumn<int>("maker");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QByteArray>("leftOver");
        QTest::addColumn<bool>("detached");
        // Two contents are used: a long ASCII order with CRLF and 3000 filler bytes for Rutoken,
        // and a UTF-8 Cyrillic line for JaCarta, which has its own user.
        const QByteArray order = "Payment order No. 17: 1 000 000 rub.\r\n" + QByteArray(3000, 'x');
        const QByteArray invoice = QString::fromUtf8("Счёт № 5 — GOST 2012-512\n").toUtf8();
        for (bool detached : {false, true}) {
            const char* form = detached ? "detached" : "attached";
            // Each maker signs in both attached and detached form. The output vector starts out
            // holding unrelated bytes.
            QTest::addRow("Rutoken, %s", form) << int(Rutoken) << QStringLiteral("user") << order
                                               << QByteArray("left over from an earlier call") << detached;
            QTest::addRow("JaCarta, %s", form)
                << int(Jacarta) << QStringLiteral("user512") << invoice << QByteArray(10, 'z') << detached;
        }
    }

    void pkcs7Sign()
    {
        QFETCH(int, maker);
        QFETCH(QString, user);
        QFETCH(QByteArray, content);
        QFETCH(QByteArray, leftOver);
        QFETCH(bool, detached);
        // Creates one token in slot 0 holding the user with the shared PIN; the enumeration below
        // expects exactly that one certificate.
        m_tokens.add(0, user, Pin, {"--id", "05"});
        qputenv(moduleEnvVar(maker), ownModule(maker));
        const std::unique_ptr<PKCS11common> token = makeToken(maker);
        QCOMPARE(token->load(), CKR_OK);
        std::list<TokenCertEntry> entries;
        QCOMPARE(token->enumerateCertificates(entries), CKR_OK);
        QCOMPARE(int(entries.size()), 1);
        QCOMPARE(token->login(entries.front().slot, Pin.toStdString()), CKR_OK);

        // The output is pre-filled with leftOver, and neither leftOver starts with 0x30. If those
        // bytes stayed in front, the first-byte check and verification below would fail.
        std::vector<char> output = tokentest::bytes(leftOver);
        QCOMPARE(token->pkcs7Sign(entries.front().name, tokentest::bytes(content), output, detached), CKR_OK);
        const QByteArray signature = tokentest::qbytes(output);
        // A DER-encoded CMS message begins with the SEQUENCE tag 0x30.
        QCOMPARE(signature.at(0), char(0x30));
        // Verification is given the content and must return that same content in both forms.
        QCOMPARE(tokentest::verifyCms(m_tokens, signature, content, detached), content);
        // Only the attached form carries the content inside the signature and verifies without it.
        QCOMPARE(signature.contains(content), !detached);
        QCOMPARE(tokentest::verifiesWithoutContent(m_tokens, signature), !detached);
        // The token trace must record the flags value that matches the requested form; the two
        // forms log different values.
        QVERIFY(m_tokens.trace().contains(detached ? "flags=0x1 -> 0x0" : "flags=0x0 -> 0x0"));
    }
};

QTEST_MAIN(TestTokenMakers)
#include "tst_tokenmakers.moc"
