// The certificate viewer: which program is configured, and that it gets the file as its one argument, no shell.
#include "appsettings.h"
#include "certcopyfolder.h"
#include "certviewer.h"
#include "testutil.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gathers every critical message; init empties it before each test.
QStringList g_critical;
QtMessageHandler g_previousHandler = nullptr;

// Passes every message on to the previous handler after recording it, so the log output still
// appears.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtCriticalMsg)
        g_critical << text;
    g_previousHandler(type, context, text);
}

}  // namespace

class TestCertViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { g_previousHandler = qInstallMessageHandler(captureLog); }
    void init();
    void program_data();
    void program();
    void startsDetachedWithOneArgument();
    void missingViewerIsLogged();
    void openAndWaitReturnsWhenTheViewerEnds();
    void copyFolderIsPrivateAndRemoved();
};

// Each test starts with neither the environment variable nor the setting present, which is what
// the "default" row relies on.
void TestCertViewer::init()
{
    g_critical.clear();
    qunsetenv("NIMBO_CERT_VIEWER");
    openAppSettings()->remove("Tools/certificateViewer");
}

// An empty string means "leave unset". The environment variable beats the setting, and the
// built-in name applies only when neither is present.
void TestCertViewer::program_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("expected");
    QTest::newRow("default") << ""
                             << ""
                             << "gcr-viewer";
    QTest::newRow("setting") << ""
                             << "/opt/viewer/bin/certview"
                             << "/opt/viewer/bin/certview";
    QTest::newRow("environment wins") << "/usr/bin/other"
                                      << "/opt/viewer/bin/certview"
                                      << "/usr/bin/other";
}

void TestCertViewer::program()
{
    QFETCH(QString, environment);
    QFETCH(QString, setting);
    QFETCH(QString, expected);
    if (!environment.isEmpty())
        qputenv("NIMBO_CERT_VIEWER", environment.toUtf8());
    if (!setting.isEmpty())
        openAppSettings()->setValue("Tools/certificateViewer", setting);
    QCOMPARE(CertViewer::program(), expected);
}

// The stub writes one bracketed line per argument into a .part file, then renames it. The record
// therefore appears only when complete, and the polling check never reads half of it.
void TestCertViewer::startsDetachedWithOneArgument()
{
    QTemporaryDir dir;
    const QString record = dir.filePath("args");
    const QString stub = dir.filePath("viewer");
    QVERIFY(
        testutil::writeFile(stub, QString("#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '%1.part'\n"
                                          "mv '%1.part' '%1'\n")
                                      .arg(record)
                                      .toUtf8()));
    // Owner-only read, write and execute, so the stub can be run.
    QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("NIMBO_CERT_VIEWER", stub.toUtf8());

    // The name holds spaces, a semicolon, $(...) and Cyrillic. It must come back as a single
    // bracketed line, neither split nor expanded.
    const QString cert = dir.filePath("сертификат $(touch x); a b.cer");
    // open() returns once the viewer has started, not when it ends, hence the polling check that
    // follows.
    QVERIFY(CertViewer::open(cert));
    QTRY_VERIFY(QFile::exists(record));
    QCOMPARE(QString::fromUtf8(testutil::readFile(record)), "[" + cert + "]\n");
    QVERIFY(!QFile::exists(dir.filePath("x")));
    QVERIFY(g_critical.isEmpty());
}

void TestCertViewer::missingViewerIsLogged()
{
    qputenv("NIMBO_CERT_VIEWER", "/nonexistent/viewer");
    // A viewer that cannot start makes open() return false and log exactly one critical message
    // naming the program.
    QVERIFY(!CertViewer::open("/tmp/some.cer"));
    QCOMPARE(g_critical.size(), 1);
    QVERIFY(g_critical[0].contains("/nonexistent/viewer"));
}

// The viewer writes its argument only after a pause: a call that did not wait would return before the record exists.
void TestCertViewer::openAndWaitReturnsWhenTheViewerEnds()
{
    QTemporaryDir dir;
    const QString record = dir.filePath("args");
    const QString stub = dir.filePath("viewer");
    QVERIFY(
        testutil::writeFile(stub, QString("#!/bin/sh\nsleep 0.3\nprintf '[%s]' \"$@\" > '%1'\n").arg(record).toUtf8()));
    QFile::setPermissions(stub, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("NIMBO_CERT_VIEWER", stub.toUtf8());

    const QString cert = dir.filePath("a b; $(touch x).cer");
    QVERIFY(CertViewer::openAndWait(cert));
    QCOMPARE(QString::fromUtf8(testutil::readFile(record)), "[" + cert + "]");
    QVERIFY(!QFile::exists(dir.filePath("x")));

    // The earlier successful run logged nothing, so the one critical message counted here comes
    // from this failed start.
    qputenv("NIMBO_CERT_VIEWER", "/nonexistent/viewer");
    QVERIFY(!CertViewer::openAndWait(cert));
    QCOMPARE(g_critical.size(), 1);
}

void TestCertViewer::copyFolderIsPrivateAndRemoved()
{
    QTemporaryDir dir;
    const QString source = dir.filePath("0123abcd.tmp");
    QVERIFY(testutil::writeFile(source, "DER bytes"));
    QString folder;
    {
        // path() is empty until a copy succeeds. A missing source yields an empty string.
        CertCopyFolder copies;
        QVERIFY(copies.path().isEmpty());
        QCOMPARE(copies.copy(dir.filePath("missing.tmp")), QString());
        const QString copy = copies.copy(source);
        // The copy keeps the base name and swaps the .tmp extension for .cer.
        QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("0123abcd.cer"));
        QCOMPARE(testutil::readFile(copy), QByteArray("DER bytes"));
        folder = copies.path();
        QCOMPARE(QFileInfo(copy).absolutePath(), folder);
        // 0x0077 covers Qt's group and other permission bits, so the folder must be accessible
        // only to its owner.
        QCOMPARE(QFile::permissions(folder) & 0x0077, QFile::Permissions());
        // A second copy of the same file replaces the first.
        QCOMPARE(copies.copy(source), copy);
    }
    // Destroying CertCopyFolder removes its folder, while the source file stays in place.
    QVERIFY(!QFileInfo::exists(folder));
    QVERIFY(QFile::exists(source));
}

QTEST_GUILESS_MAIN(TestCertViewer)

#include "tst_certviewer.moc"
