/*
 * Tests how CryptPluginImpl chooses and reports a cryptographic provider and a personal
 * certificate. Each test can write a providers.conf under CAPI_MACHINE_HOME; init() deletes that
 * file first, so a test that writes none gets the default provider. Each test then builds a new
 * engine and checks what init() returns, the provider name, the URL and the messages logged while
 * it ran, which captureMessages collects into g_messages. Provider kinds come from
 * cspKindFromName. The personal-certificate test imports certificates into the MY store and checks
 * that setPersonalCert refuses certificates without a matching private key and keeps the earlier
 * choice.
 */
#include "cryptpluginimpl.h"
#include "registry.h"
#include "testutil.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// Every message text since init(), at any level.
QStringList g_messages;

// Replaces the default handler entirely, so messages are only recorded and not printed.
void captureMessages(QtMsgType, const QMessageLogContext&, const QString& text)
{
    g_messages << text;
}

// Creates the folder if needed and writes providers.conf; each line below is a provider type, a
// tab, then the name.
void writeProviders(const QByteArray& lines)
{
    const QString folder = qEnvironmentVariable("CAPI_MACHINE_HOME");
    QDir().mkpath(folder);
    QVERIFY(testutil::writeFile(folder + QStringLiteral("/providers.conf"), lines));
}

// The first certificate of the current user's MY store whose subject contains the text (a new reference).
PCCERT_CONTEXT findMy(const char16_t* subject)
{
    HCERTSTORE store = CertOpenSystemStoreW(0, u"MY");
    PCCERT_CONTEXT cert = CertFindCertificateInStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                                     CERT_FIND_SUBJECT_STR_W, subject, nullptr);
    // The store can be closed while the found context is kept; the caller frees it with
    // CertFreeCertificateContext, and the result is null when nothing matches.
    CertCloseStore(store, 0);
    return cert;
}

}  // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qInstallMessageHandler(captureMessages); }

    void init()
    {
        g_messages.clear();
        QFile::remove(qEnvironmentVariable("CAPI_MACHINE_HOME") + QStringLiteral("/providers.conf"));
    }

    void kindFromName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("vipnet") << "Infotecs Cryptographic Service Provider" << 5;
        QTest::newRow("cryptopro") << "Crypto-Pro GOST R 34.10-2012 Cryptographic Service Provider" << 1;
        QTest::newRow("lissi") << "LISSI-CSP" << 2;
        QTest::newRow("signal-com") << "Signal-COM CPGOST Cryptographic Provider" << 3;
        QTest::newRow("tumar") << "Tumar CSP" << 4;
        // When a name holds two known markers, the one checked first decides, and matching is
        // case-sensitive: the all-lowercase name gives kind 0.
        QTest::newRow("both: first in order wins") << "Crypto-Pro over LISSI" << 1;
        QTest::newRow("vipnet before cryptopro") << "Crypto-Pro Infotecs Cryptographic Service Provider" << 5;
        QTest::newRow("case-sensitive") << "crypto-pro lissi" << 0;
        QTest::newRow("other") << "GOST R 34.10-2012 Software Provider" << 0;
    }

    void kindFromName()
    {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QCOMPARE(int(cspKindFromName(name)), kind);
    }

    void detectsTheLayersProvider()
    {
        CryptPluginImpl engine;
        QVERIFY(engine.init());
        QCOMPARE(engine.getProviderName(), QStringLiteral("default CSP"));
        QVERIFY(engine.getProviderUrl().isEmpty());
        QVERIFY(g_messages.contains(QStringLiteral("Using default provider GOST R 34.10-2001 Software Provider")));
    }

    void detectsCryptoPro()
    {
        // Type 75 with this name: without a version in the registry the log says "Unknown
        // version"; once Version is written, the next engine logs it.
        writeProviders("75\tCrypto-Pro GOST R 34.10-2001 Cryptographic Service Provider\n");
        {
            CryptPluginImpl engine;
            QVERIFY(engine.init());
            QCOMPARE(engine.getProviderName(), QStringLiteral("Крипто-Про"));
            QVERIFY(!engine.getProviderUrl().isEmpty());
            QVERIFY(g_messages.contains(QStringLiteral("Crypto-Pro Unknown version is installed in system")));
        }
        QVERIFY(registryWriteString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Crypto Pro\\Settings"),
                                    QStringLiteral("Version"), QStringLiteral("5.0.12000")));
        CryptPluginImpl engine;
        QVERIFY(engine.init());
        QVERIFY(g_messages.contains(QStringLiteral("Crypto-Pro 5.0.12000 is installed in system")));
    }

    // A type-2 provider is still found when no type-75 line exists.
    void typeTwoIsTriedAfterSeventyFive()
    {
        writeProviders("2\tTumar CSP\n");
        CryptPluginImpl engine;
        QVERIFY(engine.init());
        QCOMPARE(engine.getProviderName(), QStringLiteral("TumarCSP"));
    }

    void noProvider()
    {
        // An empty file means no provider: init() fails.
        writeProviders("");
        CryptPluginImpl engine;
        QVERIFY(!engine.init());
        QVERIFY(g_messages.contains(QStringLiteral("Provider not found")));
    }

    void providerListAndDefault()
    {
        CryptPluginImpl engine;
        QList<ProviderInfo> providers = engine.getProviders();
        // Three providers are listed; the one at index 1 is the 2012 provider of type 80.
        QCOMPARE(providers.size(), 3);
        QCOMPARE(providers.at(1).value(QStringLiteral("provName")).toString(),
                 QStringLiteral("GOST R 34.10-2012 Software Provider"));
        QCOMPARE(providers.at(1).value(QStringLiteral("provType")).toULongLong(), 80ULL);

        QVERIFY(engine.setDefaultProvider(QStringLiteral("GOST R 34.10-2012 Software Provider"), 80));
        providers = engine.getProviders();
        QVERIFY(providers.at(1).value(QStringLiteral("isDefault")).toBool());

        // An unknown name makes setDefaultProvider return false; the failure goes only to the log
        // and getLastError stays empty.
        QVERIFY(!engine.setDefaultProvider(QStringLiteral("No such provider"), 80));
        QVERIFY(g_messages.last().startsWith(QStringLiteral("CryptSetProviderEx failed. Last error = 0x")));
        QVERIFY(engine.getLastError().isEmpty());
    }

    void personalCertificate()
    {
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));
        QCOMPARE(testutil::capitool({"add", "--store", "My", testutil::pki("user2.pem")}).exitCode, 0);

        CryptPluginImpl engine;
        QVERIFY(engine.init());
        // A null certificate is refused with a user-facing message, and no end date is set.
        QVERIFY(!engine.setPersonalCert(nullptr));
        QCOMPARE(engine.getLastError(), QStringLiteral("Для совершения операции выберите личный сертификат"));
        QVERIFY(engine.getPersonalCertEndDate().isNull());

        PCCERT_CONTEXT user = findMy(u"Иванов");
        PCCERT_CONTEXT noKey = findMy(u"Петров");
        QVERIFY(user && noKey);
        QVERIFY(engine.setPersonalCert(user));
        QCOMPARE(engine.getPersonalCert(), user);
        // The test certificate ends 730 days after today's UTC date.
        QCOMPARE(engine.getPersonalCertEndDate(), QDateTime::currentDateTimeUtc().date().addDays(730));

        // A certificate without a linked key is refused, and the earlier choice is kept.
        QVERIFY(!engine.setPersonalCert(noKey));
        QCOMPARE(engine.getLastError(),
                 QStringLiteral("Не найдено закрытого ключа соответствующего выбранному сертификату"));
        QVERIFY(
            g_messages.contains(QStringLiteral("Error in CryptAcquireCertificatePrivateKey. LastError = 0x8009200B")));
        QCOMPARE(engine.getPersonalCert(), user);

        // Linked to the key container of another certificate: refused, the choice unchanged.
        DWORD size = 0;
        // Two calls: the first gets the size, the second fills the buffer; copying the property
        // links noKey to the user's key container.
        QVERIFY(CertGetCertificateContextProperty(user, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size));
        QByteArray link(static_cast<int>(size), '\0');
        QVERIFY(CertGetCertificateContextProperty(user, CERT_KEY_PROV_INFO_PROP_ID, link.data(), &size));
        QVERIFY(CertSetCertificateContextProperty(noKey, CERT_KEY_PROV_INFO_PROP_ID, 0, link.constData()));
        QVERIFY(!engine.setPersonalCert(noKey));
        QCOMPARE(engine.getLastError(),
                 QStringLiteral("Закрытый ключ в ключевом контейнере не соответствует выбранному сертификату"));
        QCOMPARE(engine.getPersonalCert(), user);
        QVERIFY(!engine.setPersonalCert(nullptr));
        QCOMPARE(engine.getPersonalCert(), user);

        CertFreeCertificateContext(noKey);
        CertFreeCertificateContext(user);
    }
};

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"
