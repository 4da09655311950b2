// Start-up of the desktop program's services: engine, token modules, settings database and stored recipients.
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "engine.h"
#include "leveldb.h"
#include "pkcs11.h"
#include "receivercertificate.h"
#include "settings.h"
#include "testutil.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Gathers debug messages; init empties it before each test.
QStringList s_debugLines;
QtMessageHandler s_previousHandler = nullptr;

// Records debug lines, then passes every message on to the previous handler.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtDebugMsg)
        s_debugLines << text;
    s_previousHandler(type, context, text);
}

// Debug lines logged when each token module registers. softwareTokensAreRegistered also requires
// the Rutoken line to come first.
const QStringList kInstalledLines = {"Rutoken is installed in system", "Jacarta is installed in system"};

}  // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { s_previousHandler = qInstallMessageHandler(collect); }

    void init()
    {
        s_debugLines.clear();
        // Both module paths point nowhere by default, so no token module loads unless a test
        // overrides them.
        qputenv("NIMBO_RUTOKEN_MODULE", "/nonexistent/librtpkcs11ecp.so");
        qputenv("NIMBO_JACARTA_MODULE", "/nonexistent/libjcPKCS11-2.so");
    }

    // Each test's Engine starts with a fresh wrapper singleton.
    void cleanup() { delete CryptPluginWrapper::instance(); }

    // With no token modules the engine is still installed, while PKCS#11 slots 1 and 2 stay empty.
    // The engine owns db and settings, and the settings database file is created.
    void engineAloneWithoutModules()
    {
        Engine engine;
        CryptPluginWrapper* holder = CryptPluginWrapper::instance();
        QVERIFY(holder->plugin());
        QVERIFY(!holder->pkcs11(1));
        QVERIFY(!holder->pkcs11(2));
        for (const QString& line : kInstalledLines)
            QVERIFY(!s_debugLines.contains(line));
        QVERIFY(engine.db && engine.settings);
        QCOMPARE(engine.db->parent(), &engine);
        QCOMPARE(engine.settings->parent(), &engine);
        QVERIFY(QFile::exists(LevelDB::settingsFolder() + "/workDB.sqlite"));

        // The settings' log signal reaches the engine's.
        QSignalSpy spy(&engine, &Engine::log);
        // The text, type and link fields arrive unchanged through the engine's log signal.
        emit engine.settings->log(Message("text", 1, "/tmp"));
        QCOMPARE(spy.count(), 1);
        const Message message = spy.first().first().value<Message>();
        QCOMPARE(message.text, QString("text"));
        QCOMPARE(message.type, 1);
        QCOMPARE(message.link, QString("/tmp"));
    }

    void softwareTokensAreRegistered()
    {
        // SOFTTOKEN_* supply real module paths: Rutoken goes in slot 1, Jacarta in slot 2.
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        qputenv("NIMBO_JACARTA_MODULE", qgetenv("SOFTTOKEN_JACARTA"));
        Engine engine;
        CryptPluginWrapper* holder = CryptPluginWrapper::instance();
        QVERIFY(holder->plugin());
        QVERIFY(holder->pkcs11(1));
        QVERIFY(holder->pkcs11(2));
        for (const QString& line : kInstalledLines)
            QVERIFY2(s_debugLines.contains(line), qPrintable(s_debugLines.join('\n')));
        QVERIFY(s_debugLines.indexOf(kInstalledLines[0]) < s_debugLines.indexOf(kInstalledLines[1]));
    }

    void tokenModuleWithoutProvider()
    {
        // With an empty providers.conf no engine is installed. The Rutoken module still registers
        // and settings still load, while Jacarta keeps its nonexistent path.
        const QString conf = qEnvironmentVariable("CAPI_MACHINE_HOME") + "/providers.conf";
        QDir().mkpath(qEnvironmentVariable("CAPI_MACHINE_HOME"));
        QVERIFY(testutil::writeFile(conf, QByteArray()));
        qputenv("NIMBO_RUTOKEN_MODULE", qgetenv("SOFTTOKEN_RUTOKEN"));
        {
            Engine engine;
            CryptPluginWrapper* holder = CryptPluginWrapper::instance();
            QVERIFY(!holder->plugin());
            QVERIFY(holder->pkcs11(1));
            QVERIFY(!holder->pkcs11(2));
            QVERIFY(s_debugLines.contains(kInstalledLines[0]));
            QVERIFY(engine.settings);
        }
        // Removing the file keeps the empty provider list from reaching later tests.
        QVERIFY(QFile::remove(conf));
    }

    // The first Engine stores a recipient whose issuer and serial the plugin fills in from
    // user2.cer. The second Engine must read those fields back and map id 11 to the same DER
    // bytes.
    void storedRecipientIsMappedOnNextStart()
    {
        const QByteArray der = testutil::readFile(testutil::pki("user2.cer"));
        QVERIFY(!der.isEmpty());
        QByteArray issuer;
        QByteArray serial;
        {
            Engine engine;
            auto* record = new ReceiverCertificate;
            record->id = 11;
            record->name = QString::fromUtf8("Петров");
            record->type = 8;
            record->receiverId = QString::fromUtf8("Нимбо.Подпись");
            QVERIFY(CryptPluginWrapper::instance()->plugin()->addTheirCertFromFile(testutil::pki("user2.cer"), record));
            issuer = record->issuer;
            serial = record->serialNumber;
            engine.settings->addCertificate(record);
        }
        // The second Engine starts with a new wrapper, as a fresh program start would.
        delete CryptPluginWrapper::instance();

        Engine engine;
        QCOMPARE(engine.settings->cryptSettings.certificates.size(), 1);
        const ReceiverCertificate* record = engine.settings->cryptSettings.certificates.first();
        QCOMPARE(record->issuer, issuer);
        QCOMPARE(record->serialNumber, serial);
        QVERIFY(!issuer.isEmpty() && !serial.isEmpty());
        // Exports the stored certificate by its id, 11. The file must match the original DER byte
        // for byte.
        const QString copy = CryptPluginWrapper::instance()->plugin()->saveTheirCertToTemp(11);
        QVERIFY(!copy.isEmpty());
        QCOMPARE(testutil::readFile(copy), der);
        QFile::remove(copy);
    }

    // Restores the previous message handler.
    void cleanupTestCase() { qInstallMessageHandler(s_previousHandler); }
};

QTEST_MAIN(TestEngine)
#include "tst_engine.moc"
