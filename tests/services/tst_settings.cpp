// The settings database and the settings records: first start from the seed, loads and saves, recipient rows.
#include "cryptpluginimpl.h"
#include "cryptpluginwrapper.h"
#include "leveldb.h"
#include "receivercertificate.h"
#include "settings.h"
#include "testutil.h"

#include <QResource>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Critical messages seen since the last clear. init empties the list, and tests clear it again
// right before the step they check.
QStringList s_messages;
// The handler that was active before collect, restored in cleanupTestCase.
QtMessageHandler s_previousHandler = nullptr;

// Critical messages are stored and not passed on. Every other type is forwarded to the earlier
// handler, so the test log keeps warnings and debug output.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg)
        s_messages << text;
    else
        s_previousHandler(type, context, text);
}

QString dbPath()
{
    // The database path depends on XDG_CONFIG_HOME. init removes the whole FarlonTechnology folder
    // under it before each test.
    return qEnvironmentVariable("XDG_CONFIG_HOME") + "/FarlonTechnology/workDB.sqlite";
}

// Reads straight from the file, beside the program's own connection.
QVariantList row(const QString& sql)
{
    QVariantList values;
    {
        // A separate named connection, so reading does not touch the program's own connection. The
        // inner scope destroys the query and the handle before removeDatabase, which would
        // otherwise report that the connection is still in use.
        QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "check");
        check.setDatabaseName(dbPath());
        if (check.open()) {
            QSqlQuery query(check);
            // Only the first row is read. An open failure, a query failure or an empty result all
            // give an empty list, so comparisons fail rather than crash.
            if (query.exec(sql) && query.next()) {
                for (int i = 0; i < query.record().count(); ++i)
                    values << query.value(i);
            }
        }
    }
    QSqlDatabase::removeDatabase("check");
    return values;
}

ReceiverCertificate* record(int id, const QString& name)
{
    // Builds a heap record where every field but id and name is fixed. Tests compare loaded
    // records against a fresh copy of it.
    auto* r = new ReceiverCertificate;
    r->id = id;
    r->name = name;
    r->type = 8;
    // The explicit lengths keep the bytes after an embedded zero, which the length-less QByteArray
    // constructor would cut off. This checks that BLOB columns round-trip byte for byte.
    r->issuer = QByteArray("\x30\x10\x31\x0e\x00\xff", 6);
    r->serialNumber = QByteArray("\xa1\x80\x00", 3);
    r->receiverId = QString::fromUtf8("Нимбо.Подпись");
    r->date = QDate(2024, 2, 3);
    r->org = QString::fromUtf8("ООО Ромашка");
    return r;
}

// Decrypts a DER envelope with openssl as the PKI user; null when openssl refuses.
QByteArray decryptAs(const QByteArray& der, const QString& name)
{
    // The temporary folder and the envelope file inside it are deleted when the function returns.
    QTemporaryDir dir;
    const QString in = dir.filePath("envelope.der");
    if (!testutil::writeFile(in, der))
        return QByteArray();
    const testutil::ProcessResult r =
        testutil::openssl({"cms", "-decrypt", "-binary", "-inform", "DER", "-in", in, "-recip",
                           testutil::pki(name + ".pem"), "-inkey", testutil::pki(name + ".key")});
    // A null array on refusal lets callers test isNull(). On success the result is openssl's
    // standard output, the decrypted content.
    return r.exitCode == 0 ? r.out : QByteArray();
}

// Records which recipient records the settings register with the engine, in order.
class RecordingPlugin : public CryptPluginImpl
{
public:
    explicit RecordingPlugin(QList<ReceiverCertificate*>* registered) : m_registered(registered) {}
    // Only registration is replaced, by recording the pointer. Every other call goes to
    // CryptPluginImpl.
    void addTheirCert(ReceiverCertificate* receiver) override { m_registered->append(receiver); }

private:
    // Points at a list owned by the caller; the plugin never deletes it.
    QList<ReceiverCertificate*>* m_registered;
};

}  // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // Installed once for the whole run, before any test function.
    void initTestCase() { s_previousHandler = qInstallMessageHandler(collect); }

    void init()
    {
        s_messages.clear();
        // Removing the folder makes every test start as a first start from the seed, unless the
        // test builds its own files first.
        QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + "/FarlonTechnology").removeRecursively();
        // Deleted so that a plugin handed to the wrapper in an earlier test is not in place when
        // the next test's Settings load records.
        delete CryptPluginWrapper::instance();
    }

    void firstStartCopiesTheSeed()
    {
        QVERIFY(!QDir(qEnvironmentVariable("XDG_CONFIG_HOME") + "/FarlonTechnology").exists());
        QCOMPARE(LevelDB::settingsFolder(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/FarlonTechnology");
        {
            LevelDB db;
            Settings settings(&db);
            // On first start, exactly these two critical messages appear, in this order.
            QCOMPARE(s_messages, QStringList({QString::fromUtf8("Запрос на загрузку CryptSettings не прошёл."),
                                              QString::fromUtf8("Запрос на загрузку WindowSettings не прошёл.")}));
            // The seed holds no working folder: the home folder stands in.
            QCOMPARE(settings.addinSettings.path.absolutePath(), QDir::homePath());
            QCOMPARE(settings.addinSettings.trayOn, 0);
            QVERIFY(!settings.addinSettings.autoCheckOn);
            QVERIFY(settings.cryptSettings.certificates.isEmpty());
        }
        QFile seed(":/initDB.sqlite");
        QVERIFY(seed.open(QIODevice::ReadOnly));
        // The copy equals the decompressed resource byte for byte, while the resource itself is
        // stored zlib-compressed.
        QCOMPARE(testutil::readFile(dbPath()), seed.readAll());
        QCOMPARE(QResource(":/initDB.sqlite").compressionAlgorithm(), QResource::ZlibCompression);

        // The sqlite3 command-line tool lists user tables by name, leaving out SQLite's internal
        // sqlite_ tables.
        const auto tables = testutil::run("sqlite3", {dbPath(),
                                                      "SELECT name FROM sqlite_master WHERE type='table' "
                                                      "AND name NOT LIKE 'sqlite_%' ORDER BY name;"});
        QCOMPARE(tables.out, QByteArray("AddinSettings\nCertificates\nCryptSettings\nFilters\nMailSettings\nPackages\n"
                                        "PatchVersion\nRegion\nUserSettings\nWindowSettings\n"));
        const auto schema = testutil::run("sqlite3", {dbPath(), ".schema Certificates"});
        QVERIFY(
            schema.out.contains("\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, \"name\" TEXT, \"type\" NUMERIC, "
                                "\"issuer\" BLOB"));
        QCOMPARE(row("PRAGMA page_size"), QVariantList({1024}));
        // Eighty-four rows with ids from 1 to 99, so the ids have gaps.
        QCOMPARE(row("SELECT count(*), min(id), max(id) FROM Region"), QVariantList({84, 1, 99}));
        QCOMPARE(row("SELECT region FROM Region WHERE id = 87"),
                 QVariantList({QString::fromUtf8("Чукотский автономный округ")}));
        // coalesce gives NULL only when all the listed columns are NULL. A count of 1 therefore
        // means row 1 exists with every mail field empty.
        QCOMPARE(row("SELECT count(*) FROM MailSettings WHERE id = 1 AND coalesce(email, emailSOS, password, "
                     "portPOP3, portSMTP, serverPOP3, serverSMTP, userName) IS NULL"),
                 QVariantList({1}));
        QCOMPARE(row("SELECT seq FROM sqlite_sequence WHERE name = 'AddinSettings'"), QVariantList({1}));
        QCOMPARE(row("SELECT * FROM PatchVersion"), QVariantList({1, 1, "2012-05-03"}));
    }

    void recordsSurviveARestart()
    {
        {
            LevelDB db;
            Settings settings(&db);
            settings.addinSettings.trayOn = 2;
            settings.addinSettings.autoCheckOn = true;
            settings.addinSettings.autoCheck = 5;
            settings.addinSettings.CleanHistory = 3;
            settings.addinSettings.path = QDir(QDir::tempPath());
            settings.cryptSettings.certificateFilePath = QString::fromUtf8("Иванов Иван Иванович");
            settings.cryptSettings.ownKeyContainerPath = "container";
            settings.windowSettings.mainWindowGeometry = QByteArray("\x01\x00\xd9", 3);
            settings.windowSettings.mainSplitState = "split";
            settings.addCertificate(record(7, QString::fromUtf8("Петров")));
            settings.addCertificate(record(3, "second"));
            // Each flag saves only its own record. WindowSettings stays empty until SaveWindow is
            // passed on its own below.
            settings.save(SaveCrypt | SaveAddin);
            QCOMPARE(row("SELECT count(*) FROM WindowSettings"), QVariantList({0}));
            settings.save(SaveWindow);
        }
        s_messages.clear();
        LevelDB db;
        Settings settings(&db);
        // Once every record has been saved, a second start loads them without a single critical
        // message.
        QVERIFY2(s_messages.isEmpty(), qPrintable(s_messages.join('\n')));
        QCOMPARE(settings.addinSettings.trayOn, 2);
        QVERIFY(settings.addinSettings.autoCheckOn);
        QCOMPARE(settings.addinSettings.autoCheck, 5);
        QCOMPARE(settings.addinSettings.CleanHistory, 3);
        QCOMPARE(settings.addinSettings.path.path(), QDir::tempPath());
        QCOMPARE(settings.cryptSettings.certificateFilePath, QString::fromUtf8("Иванов Иван Иванович"));
        QCOMPARE(settings.cryptSettings.ownKeyContainerPath, QString("container"));
        QCOMPARE(settings.windowSettings.mainWindowGeometry, QByteArray("\x01\x00\xd9", 3));
        QCOMPARE(settings.windowSettings.mainSplitState, QByteArray("split"));
        QVERIFY(settings.windowSettings.mainWindowState.isEmpty());

        // Each record is loaded from the Certificates table into a fresh object. Id 7 was added
        // before id 3, yet id 3 comes first.
        QCOMPARE(settings.cryptSettings.certificates.size(), 2);
        const ReceiverCertificate* r = settings.cryptSettings.certificates.first();
        const std::unique_ptr<ReceiverCertificate> expected(record(3, "second"));
        QCOMPARE(r->id, 3);  // rows come back as the table gives them
        QCOMPARE(r->name, expected->name);
        QCOMPARE(r->type, 8);
        QCOMPARE(r->issuer, expected->issuer);
        QCOMPARE(r->serialNumber, expected->serialNumber);
        QCOMPARE(r->receiverId, expected->receiverId);
        QCOMPARE(r->date, expected->date);
        QCOMPARE(r->org, expected->org);
        // issuer and serialNumber are stored as blobs, type as an integer, and the date as ISO
        // text.
        QCOMPARE(row("SELECT typeof(issuer), typeof(serialNumber), date, typeof(type) FROM Certificates WHERE id=3"),
                 QVariantList({"blob", "blob", "2024-02-03", "integer"}));
    }

    void autoCheckFlagDecidesWhatIsSaved()
    {
        LevelDB db;
        Settings settings(&db);
        settings.addinSettings.autoCheck = 5;
        settings.addinSettings.autoCheckOn = false;
        settings.save(SaveAddin);
        // With autoCheckOn false, 0 is written in place of autoCheck. The in-memory value 5 stays
        // as it is and is written once the flag is set.
        QCOMPARE(row("SELECT autoCheck FROM AddinSettings WHERE id = 1"), QVariantList({0}));
        settings.addinSettings.autoCheckOn = true;
        settings.save(SaveAddin);
        QCOMPARE(row("SELECT autoCheck FROM AddinSettings WHERE id = 1"), QVariantList({5}));
    }

    void certificateRows()
    {
        LevelDB db;
        Settings settings(&db);
        settings.addCertificate(record(1, "one"));
        s_messages.clear();
        // A second record with id 1 makes the insert fail with one SQL error mentioning UNIQUE.
        settings.addCertificate(record(1, "duplicate"));
        QCOMPARE(s_messages.size(), 1);
        QVERIFY2(s_messages.first().startsWith("SQL error: ") && s_messages.first().contains("UNIQUE"),
                 qPrintable(s_messages.first()));
        QCOMPARE(settings.cryptSettings.certificates.size(), 2);  // the list keeps the refused record

        ReceiverCertificate* first = settings.cryptSettings.certificates.first();
        first->name = "renamed";
        first->type = 9;  // the row's type is not changed by an update
        settings.updateCertificate(first);
        // Only the name is written by an update. The stored type stays 8.
        QCOMPARE(row("SELECT name, type FROM Certificates WHERE id = 1"), QVariantList({"renamed", 8}));

        s_messages.clear();
        // An unknown id changes nothing and logs nothing.
        settings.removeCertificate(42);
        QCOMPARE(settings.cryptSettings.certificates.size(), 2);
        // Both list entries carry id 1, but only the first one added is removed from the list. The
        // table row is deleted, leaving the table empty.
        settings.removeCertificate(1);
        QCOMPARE(settings.cryptSettings.certificates.size(), 1);
        QCOMPARE(settings.cryptSettings.certificates.first()->name, QString("duplicate"));
        QCOMPARE(row("SELECT count(*) FROM Certificates"), QVariantList({0}));
        QVERIFY(s_messages.isEmpty());
    }

    // Nothing in the program calls these yet; they still have to round-trip.
    void mailAndUserRecordsRoundTrip()
    {
        LevelDB db;
        MailSettings mail;
        db.loadMailSettings(&mail);  // the seed's empty row
        QVERIFY(mail.email.isEmpty());
        mail.email = "a@example.ru";
        mail.portSMTP = 465;
        mail.serverSMTP = "smtp.example.ru";
        db.saveMailSettings(&mail);
        UserSettings user;
        s_messages.clear();
        // The seed gives no UserSettings row, so this load logs exactly one message. Saving
        // afterwards still writes a row that loads back.
        db.loadUserSettings(&user);
        QCOMPARE(s_messages, QStringList({QString::fromUtf8("Запрос на загрузку UserSettings не прошёл.")}));
        user.document = QString::fromUtf8("Паспорт");
        user.documentDate = QDate(2010, 12, 31);
        user.organizationRegion = 77;
        user.region = 99;
        user.role = "admin";
        db.saveUserSettings(&user);

        MailSettings mailBack;
        db.loadMailSettings(&mailBack);
        QCOMPARE(mailBack.email, mail.email);
        QCOMPARE(mailBack.portSMTP, 465);
        QCOMPARE(mailBack.serverSMTP, mail.serverSMTP);
        UserSettings userBack;
        db.loadUserSettings(&userBack);
        QCOMPARE(userBack.document, user.document);
        QCOMPARE(userBack.documentDate, user.documentDate);
        QCOMPARE(userBack.organizationRegion, 77);
        QCOMPARE(userBack.region, 99);
        QCOMPARE(userBack.role, user.role);
    }

    void unparsableDateLoadsInvalid()
    {
        // Constructing and deleting a LevelDB is enough to copy the seed into place, without
        // loading any records.
        delete new LevelDB;
        // The row is inserted through the sqlite3 tool, so the stored date is text that no program
        // code wrote.
        QVERIFY(testutil::run("sqlite3", {dbPath(),
                                          "INSERT INTO Certificates (id, name, date) VALUES "
                                          "(5, 'x', 'not a date');"})
                    .exitCode
                == 0);
        LevelDB db;
        Settings settings(&db);
        QCOMPARE(settings.cryptSettings.certificates.size(), 1);
        // The row still loads, with an invalid date and no critical message checked for.
        QVERIFY(!settings.cryptSettings.certificates.first()->date.isValid());
    }

    void existingDatabaseIsKept()
    {
        // An existing database holding only an empty AddinSettings table. The program must use it
        // rather than replace it with the seed.
        QDir().mkpath(LevelDB::settingsFolder());
        QVERIFY(testutil::run("sqlite3", {dbPath(),
                                          "CREATE TABLE AddinSettings (id INTEGER PRIMARY KEY, path TEXT, "
                                          "autoCheck NUMERIC, trayOn NUMERIC, CleanHistory NUMERIC);"})
                    .exitCode
                == 0);
        const QByteArray before = testutil::readFile(dbPath());
        {
            LevelDB db;
            Settings settings(&db);
            // The empty table and the missing Certificates table are each logged. Defaults remain,
            // and the file bytes stay unchanged, so loading wrote nothing.
            QVERIFY(s_messages.contains(QString::fromUtf8("Не удалось загрузить AddinSettings.")));
            QVERIFY(s_messages.contains(QString::fromUtf8("Запрос на загрузку Certificates не прошёл.")));
            // No row: the defaults stay.
            QCOMPARE(settings.addinSettings.path.path(), QString("."));
            QCOMPARE(settings.addinSettings.autoCheck, 0);
        }
        QCOMPARE(testutil::readFile(dbPath()), before);
    }

    void unusableFolderKeepsDefaults()
    {
        // A file where the settings folder should be: the copy and the connection fail, everything is logged.
        QVERIFY(testutil::writeFile(LevelDB::settingsFolder(), "in the way"));
        {
            LevelDB db;
            Settings settings(&db);
            // The first message carries the reason for the failure after the colon.
            QCOMPARE(s_messages.first(), QString::fromUtf8("Ошибка открытия рабочей базы: Папка не найдена"));
            QVERIFY(s_messages.contains(QString::fromUtf8("Ошибка открытия БД.")));
            QVERIFY(s_messages.contains(QString::fromUtf8("Не удалось загрузить AddinSettings.")));
            QCOMPARE(settings.addinSettings.path.path(), QString("."));
            s_messages.clear();
            // Each of the two flags tries to open the database and logs the failure separately, so
            // two identical messages appear.
            settings.save(SaveCrypt | SaveAddin);
            QCOMPARE(s_messages,
                     QStringList({QString::fromUtf8("Ошибка открытия БД."), QString::fromUtf8("Ошибка открытия БД.")}));
            s_messages.clear();
            settings.addCertificate(record(1, "one"));
            // value(0) gives an empty string when nothing was logged, so this check fails rather
            // than crashes.
            QVERIFY(s_messages.value(0).startsWith("SQL error: "));
        }
        // init removes only a folder, so the file is deleted here to leave the next test a normal
        // first start.
        QFile::remove(LevelDB::settingsFolder());
    }

    void storedRecipientsAreRegisteredWithTheEngine()
    {
        {
            LevelDB db;
            Settings settings(&db);
            settings.addCertificate(record(2, "a"));
            settings.addCertificate(record(1, "b"));
        }
        // Without an engine the records load, none is registered.
        {
            LevelDB db;
            // init deleted the wrapper, so no plugin is set and the loaded records are not
            // registered anywhere.
            Settings settings(&db);
            QCOMPARE(settings.cryptSettings.certificates.size(), 2);
        }
        QList<ReceiverCertificate*> registered;
        CryptPlugin* plugin = new RecordingPlugin(&registered);
        // The plugin is set before Settings is built, so each record is registered as it loads.
        CryptPluginWrapper::instance()->setPlugin(plugin);
        LevelDB db;
        Settings settings(&db);
        // Pointer comparison: the registered records are the very objects in the settings list, in
        // the same order.
        QCOMPARE(registered, settings.cryptSettings.certificates);
        QCOMPARE(registered.size(), 2);
    }

    // A record removed through the settings leaves the engine's map with it: encrypting for the group afterwards
    // reaches only the remaining record, and nothing is left mapped once the settings are gone.
    void removedRecipientLeavesTheEngine()
    {
        CryptPlugin* plugin = new CryptPluginImpl;
        QVERIFY(plugin->init());
        CryptPluginWrapper::instance()->setPlugin(plugin);
        // The engine is read back from the wrapper, so the calls below go through the instance the
        // settings use.
        CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
        const QString group = QString::fromUtf8("Нимбо.Подпись");
        {
            LevelDB db;
            Settings settings(&db);
            ReceiverCertificate* gone = record(1, "gone");
            ReceiverCertificate* kept = record(2, "kept");
            // Each record is bound to its own certificate, and both share the receiverId from
            // record(). Encrypting for that group can therefore reach either one.
            QVERIFY(engine->addTheirCertFromFile(testutil::pki("user.cer"), gone));
            QVERIFY(engine->addTheirCertFromFile(testutil::pki("user512.cer"), kept));
            settings.addCertificate(gone);
            settings.addCertificate(kept);

            settings.removeCertificate(1);
            // Type 8 is the type every record() carries.
            const QByteArray envelope = engine->encryptForReceiver("for the group", 8, group);
            QVERIFY(!envelope.isEmpty());
            QCOMPARE(decryptAs(envelope, "user512"), QByteArray("for the group"));
            // Null, because decryptAs returns a null array when openssl cannot decrypt for that
            // user.
            QVERIFY(decryptAs(envelope, "user").isNull());
        }
        QVERIFY(engine->encryptForReceiver("nobody left", 8, group).isEmpty());
    }

    void cleanupTestCase()
    {
        // Deleted last, so the final plugin goes with the wrapper before the message handler is
        // restored.
        delete CryptPluginWrapper::instance();
        qInstallMessageHandler(s_previousHandler);
    }
};

QTEST_MAIN(TestSettings)
#include "tst_settings.moc"
