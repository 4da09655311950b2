// Folder commands of the console: -signf and -verifyf over -dir with -filter.
#include "consoletest.h"

#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

using namespace consoletest;
using testutil::openssl;
using testutil::pki;
using testutil::ProcessResult;

class TestConsoleFolders : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void signFolderWithFilter();
    void signFolderTwiceSignsSignatures();
    void verifyFolder();
    void verifyFolderExitsOnFailedSignatures();
    void verifyFolderProbesOnceAndCleansUp();
    void verifyFolderReportsInFolderOrder();
    void folderErrors_data();
    void folderErrors();
    void signFolderStopsAtFirstFailure();
    void killedSignFolderLeavesOutputsAlone_data();
    void killedSignFolderLeavesOutputsAlone();

private:
    // A new folder holding a.xml and b.txt.
    QString makeFolder(const QString& name);

    QTemporaryDir m_dir;
};

void TestConsoleFolders::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(testutil::importPersonal(QStringLiteral("user")));
    QVERIFY(addCert(QStringLiteral("Root"), pki(QStringLiteral("root.cer"))));
}

QString TestConsoleFolders::makeFolder(const QString& name)
{
    const QString folder = m_dir.filePath(name);
    QDir().mkpath(folder);
    makeFile(folder, QStringLiteral("a.xml"), "<a>документ</a>");
    makeFile(folder, QStringLiteral("b.txt"), "текст");
    return folder;
}

void TestConsoleFolders::signFolderWithFilter()
{
    const QString folder = makeFolder(QStringLiteral("папка с фильтром"));
    const ProcessResult r = console({"-signf", "-dir", folder, "-filter", "*.xml", "-dn", "Иванов", "-detach"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.isEmpty());
    const QStringList lines = text(r.out).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.at(0), QStringLiteral("Next certificate will be used:"));
    QCOMPARE(lines.mid(2), QStringList({"", "Data was successfully signing", ""}));
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), QStringList({"a.xml", "a.xml.sig", "b.txt"}));

    const QString der = m_dir.filePath(QStringLiteral("a.der"));
    QVERIFY(testutil::writeFile(der, dearmor(testutil::readFile(folder + "/a.xml.sig"))));
    const ProcessResult check = openssl({"cms", "-verify", "-inform", "DER", "-in", der, "-binary", "-content",
                                         folder + "/a.xml", "-CAfile", pki("root.pem"), "-out", der + ".out"});
    QVERIFY2(check.exitCode == 0, check.err.constData());
}

void TestConsoleFolders::signFolderTwiceSignsSignatures()
{
    const QString folder = makeFolder(QStringLiteral("twice"));
    QCOMPARE(console({"-signf", "-dir", folder, "-dn", "Иванов", "-der"}).exitCode, 1);
    QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 4);
    QCOMPARE(console({"-signf", "-dir", folder, "-dn", "Иванов", "-der"}).exitCode, 1);
    QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name),
             QStringList({"a.xml", "a.xml.sig", "a.xml.sig.sig", "b.txt", "b.txt.sig", "b.txt.sig.sig"}));
    // Attached signatures of signatures: the inner content is the first signature, byte for byte.
    const QString der = folder + "/a.xml.sig.sig";
    const ProcessResult check = openssl({"cms", "-verify", "-inform", "DER", "-in", der, "-binary", "-CAfile",
                                         pki("root.pem"), "-out", m_dir.filePath("inner")});
    QVERIFY2(check.exitCode == 0, check.err.constData());
    QCOMPARE(testutil::readFile(m_dir.filePath("inner")), testutil::readFile(folder + "/a.xml.sig"));
}

void TestConsoleFolders::verifyFolder()
{
    const QString folder = makeFolder(QStringLiteral("verify"));
    QCOMPARE(console({"-signf", "-dir", folder, "-dn", "Иванов", "-detach"}).exitCode, 1);

    // Only the signatures: each is verified against its data file.
    ProcessResult r = console({"-verifyf", "-dir", folder, "-filter", "*.sig"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.isEmpty());
    QString out = text(r.out);
    QCOMPARE(out.count(QStringLiteral("\n===============================\n")), 4);
    QCOMPARE(out.count(QStringLiteral("\nverified;1\n")), 2);
    QVERIFY(out.contains(QStringLiteral("\nfilename;") + folder + "/a.xml.sig\nsigncount;1\n"));
    QVERIFY(out.contains(QStringLiteral("\nfilename;") + folder + "/b.txt.sig\nsigncount;1\n"));

    // Without a filter the data files are verified too, as attached signatures: each gets its block and fails, but
    // a document beside its good signature is no failed signature.
    r = console({"-verifyf", "-dir", folder});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(text(r.err), QStringLiteral("Error: Файл не содержит подписей\nError: Файл не содержит подписей\n"));
    out = text(r.out);
    QCOMPARE(out.count(QStringLiteral("\nfilename;")), 4);
    QCOMPARE(out.count(QStringLiteral("\nverified;1\n")), 2);

    // One bad signature among good ones.
    QVERIFY(testutil::writeFile(folder + "/b.txt", "изменённый текст"));
    r = console({"-verifyf", "-dir", folder, "-filter", "*.sig"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(text(r.err), QStringLiteral("Error: Подпись некорректна.\n"));
    QCOMPARE(text(r.out).count(QStringLiteral("\nverified;1\n")), 1);

    // An attached signature with its original beside it is checked over that original: a changed one fails.
    const QString attached = makeFolder(QStringLiteral("attached"));
    QCOMPARE(console({"-signf", "-dir", attached, "-dn", "Иванов"}).exitCode, 1);
    QVERIFY(testutil::writeFile(attached + "/b.txt", "изменённый текст"));
    r = console({"-verifyf", "-dir", attached, "-filter", "*.sig"});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(text(r.err), QStringLiteral("Error: Подпись некорректна.\n"));
    QCOMPARE(text(r.out).count(QStringLiteral("\nverified;1\n")), 1);
    QVERIFY(text(r.out).contains("\nfilename;" + attached + "/a.xml.sig\nsigncount;1\n\nsignature-0\nverified;1\n"));

    // A pipe that bears the data file's name is not opened (no writer would ever come): the run ends.
    QVERIFY(QFile::remove(attached + "/b.txt"));
    QCOMPARE(::mkfifo(QFile::encodeName(attached + "/b.txt").constData(), 0600), 0);
    r = console({"-verifyf", "-dir", attached, "-filter", "*.sig"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(text(r.out).count(QStringLiteral("\nverified;1\n")), 2);
}

// The exit code says whether a signature failed: a file that holds no signature fails the run unless a signature
// listed beside it names it as its data, while a signature fails it wherever it stands.
void TestConsoleFolders::verifyFolderExitsOnFailedSignatures()
{
    const QString folder = makeFolder(QStringLiteral("exit code"));
    QCOMPARE(console({"-signf", "-dir", folder, "-dn", "Иванов"}).exitCode, 1);
    QCOMPARE(console({"-verifyf", "-dir", folder}).exitCode, 1);

    // A file without an extension names no data file: an attached signature so named is checked as it stands.
    QVERIFY(QFile::copy(folder + "/a.xml.sig", folder + "/подпись"));
    ProcessResult r = console({"-verifyf", "-dir", folder});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(text(r.out).count(QStringLiteral("\nverified;1\n")), 3);

    // A document without a signature of its own.
    const QString alone = makeFile(folder, QStringLiteral("c.txt"), "без подписи");
    r = console({"-verifyf", "-dir", folder});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(text(r.err).count(QStringLiteral("Error: Файл не содержит подписей\n")), 3);
    QVERIFY(QFile::remove(alone));

    // A signature that is itself the data of a signature of it: signed again, then its own data changed.
    QCOMPARE(console({"-signf", "-dir", folder, "-filter", "a.xml.sig", "-dn", "Иванов"}).exitCode, 1);
    QCOMPARE(console({"-verifyf", "-dir", folder}).exitCode, 1);
    QVERIFY(testutil::writeFile(folder + "/a.xml", "<a>изменён</a>"));
    r = console({"-verifyf", "-dir", folder});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(text(r.err).count(QStringLiteral("Error: Подпись некорректна.\n")), 1);
    QVERIFY(text(r.out).contains("\nfilename;" + folder + "/a.xml.sig.sig\nsigncount;1\n\nsignature-0\nverified;1\n"));
}

// Every signature's revocation status is unknown (no list, no download): one connectivity probe serves them all.
// The certificate copies behind the report's links are gone from the temporary folder when the run ends.
void TestConsoleFolders::verifyFolderProbesOnceAndCleansUp()
{
    const QString folder = makeFolder(QStringLiteral("probe"));
    makeFile(folder, QStringLiteral("c.txt"), "третий");
    QCOMPARE(console({"-signf", "-dir", folder, "-dn", "Иванов", "-der"}).exitCode, 1);

    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIMBO_NETWORK_INTERFACES"), QStringLiteral("loopback"));
    env.insert(QStringLiteral("NIMBO_PROBE_HOST"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("NIMBO_PROBE_PORT"), QString::number(probe.serverPort()));
    const QString temp = m_dir.filePath(QStringLiteral("temp of the probe run"));
    QVERIFY(QDir().mkpath(temp));
    env.insert(QStringLiteral("TMPDIR"), temp);
    const ProcessResult r = console({"-verifyf", "-dir", folder, "-filter", "*.sig"}, env);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(text(r.out).count(QStringLiteral("\nverified;1\n")), 3);
    QCOMPARE(text(r.out).count(QStringLiteral("\nRevoked;Не удалось выполнить проверку по списку отозванных "
                                              "сертификатов. \n\n")),
             3);
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

    int probes = 0;
    while (probe.waitForNewConnection(300)) {
        while (probe.hasPendingConnections()) {
            delete probe.nextPendingConnection();
            ++probes;
        }
    }
    QCOMPARE(probes, 1);
}

// Many files are checked at once, from the first ones listed on while the folder is still being listed: each block
// still belongs to its file and the blocks come in the folder's order, bad and unreadable files among them.
void TestConsoleFolders::verifyFolderReportsInFolderOrder()
{
    const QString folder = m_dir.filePath(QStringLiteral("many"));
    QVERIFY(QDir().mkpath(folder));
    const int files = 150;
    for (int i = 0; i < files; ++i)
        makeFile(folder, QStringLiteral("f%1.txt").arg(i), QByteArray("содержимое ") + QByteArray::number(i));
    QCOMPARE(console({"-signf", "-dir", folder, "-dn", "Иванов", "-detach", "-der"}).exitCode, 1);
    const QSet<QString> tampered{QStringLiteral("f3.txt.sig"), QStringLiteral("f17.txt.sig")};
    for (const QString& name : tampered)
        QVERIFY(testutil::writeFile(folder + "/" + name.chopped(4), "изменено"));
    QVERIFY(testutil::writeFile(folder + "/f11.txt.sig", ""));

    const ProcessResult r = console({"-verifyf", "-dir", folder, "-filter", "*.sig"});
    QCOMPARE(r.exitCode, 0);
    // The folder's own listing order, as the command reads it.
    const QStringList order =
        QDir(folder, QStringLiteral("*.sig"), QDir::NoSort, QDir::Files).entryList(QDir::Files, QDir::Unsorted);
    QCOMPARE(order.size(), files);
    // A block ends with a frame of its own only when its file was verified: the blocks are the text between frames.
    const QStringList blocks =
        text(r.out).split(QStringLiteral("\n===============================\n"), Qt::SkipEmptyParts);
    QCOMPARE(blocks.size(), files);
    QStringList expectedErrors;
    int block = 0;
    for (const QString& name : order) {
        const QString path = folder + "/" + name;
        QVERIFY2(blocks.at(block).startsWith("filename;" + path + "\n"), qPrintable(name));
        if (name == QLatin1String("f11.txt.sig")) {
            QVERIFY(blocks.at(block).contains("File " + path + " is empty\n"));
            expectedErrors << "Cannot read file '" + path + "' into memory";
        } else if (tampered.contains(name)) {
            QVERIFY(!blocks.at(block).contains(QStringLiteral("verified;")));
            expectedErrors << QStringLiteral("Error: Подпись некорректна.");
        } else {
            QVERIFY2(blocks.at(block).contains(QStringLiteral("\nverified;1\n")), qPrintable(name));
        }
        ++block;
    }
    QCOMPARE(text(r.err), expectedErrors.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void TestConsoleFolders::folderErrors_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");
    const QString plainFile = makeFile(m_dir.path(), QStringLiteral("plain file"), "x");
    const QString empty = m_dir.filePath(QStringLiteral("пустая"));
    QDir().mkpath(empty);
    QDir().mkpath(empty + "/subfolder");
    makeFile(empty, QStringLiteral(".hidden"), "x");
    const QString missing = m_dir.filePath(QStringLiteral("нет такой"));
    QTest::newRow("no -dir") << QStringList() << "Error: -dir value not specified";
    QTest::newRow("empty -dir") << QStringList{"-dir", ""} << "Error: -dir value not specified";
    QTest::newRow("missing") << QStringList{"-dir", missing} << "Error: directory " + missing + " doesn't exist";
    QTest::newRow("plain file") << QStringList{"-dir", plainFile} << "Error: directory " + plainFile + " doesn't exist";
    QTest::newRow("no files") << QStringList{"-dir", empty} << "Error: directory " + empty + " doesn't contain files";
    QTest::newRow("filter matches nothing") << QStringList{"-dir", m_dir.path(), "-filter", "*.none"}
                                            << "Error: directory " + m_dir.path() + " doesn't contain files";
}

void TestConsoleFolders::folderErrors()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    for (const QString& command : {QStringLiteral("-signf"), QStringLiteral("-verifyf")}) {
        const ProcessResult r = console(QStringList{command, "-dn", "Иванов"} + options);
        QCOMPARE(r.exitCode, 255);
        QCOMPARE(text(r.out), message + QLatin1Char('\n'));
        QVERIFY(r.err.isEmpty());
    }
}

void TestConsoleFolders::signFolderStopsAtFirstFailure()
{
    // An empty file cannot be signed: the run stops with its error.
    const QString folder = m_dir.filePath(QStringLiteral("with empty"));
    QDir().mkpath(folder);
    const QString empty = makeFile(folder, QStringLiteral("empty.txt"), QByteArray());
    ProcessResult r = console({"-signf", "-dir", folder, "-dn", "Иванов"});
    QCOMPARE(r.exitCode, 255);
    QVERIFY(text(r.out).endsWith("\nFile " + empty + " is empty\n"));
    QCOMPARE(text(r.err), "Cannot read file " + empty + "\nSigning failed\n");
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"empty.txt"});

    // A signature that cannot be written ends the run without its success line.
    const QString blocked = makeFolder(QStringLiteral("blocked"));
    QDir().mkpath(blocked + "/a.xml.sig");
    r = console({"-signf", "-dir", blocked, "-filter", "a.xml", "-dn", "Иванов"});
    QCOMPARE(r.exitCode, 255);
    QVERIFY(text(r.out).endsWith("\nCan't open file " + blocked + "/a.xml.sig\nПо этому пути находится папка\n"));
    QVERIFY(!text(r.out).contains(QStringLiteral("successfully")));
    QCOMPARE(QDir(blocked).entryList(QDir::Files, QDir::Name), QStringList({"a.xml", "b.txt"}));
}

void TestConsoleFolders::killedSignFolderLeavesOutputsAlone_data()
{
    QTest::addColumn<QString>("syscall");
    QTest::addColumn<int>("when");
    QTest::addColumn<int>("renamed");
    // After every signature is written and before any takes its name.
    QTest::newRow("at the first sync") << "fdatasync" << 1 << 0;
    // The batch's own locked file takes its name first; then one signature is in place and the other is not.
    QTest::newRow("between the renames") << "rename" << 3 << 1;
}

// The run is killed during its commit: each target is its old file (or absent) or the whole new signature, and the
// hidden files it leaves are removed by the next run, which signs.
void TestConsoleFolders::killedSignFolderLeavesOutputsAlone()
{
    QFETCH(QString, syscall);
    QFETCH(int, when);
    QFETCH(int, renamed);
    QString why;
    const QString strace = usableStrace(&why);
    if (strace.isEmpty())
        QSKIP(qPrintable(why));
    const QString folder = makeFolder(QStringLiteral("killed ") + QTest::currentDataTag());
    QVERIFY(testutil::writeFile(folder + "/a.xml.sig", "старая подпись"));
    const QStringList signf{"-signf", "-dir", folder, "-filter", "*.xml *.txt", "-dn", "Иванов"};
    // strace ends itself with the signal that ended the program it ran.
    QProcess killed;
    killed.start(strace, QStringList{"-f", "-o", "/dev/null", "-e", "trace=" + syscall, "-e",
                                     QStringLiteral("inject=%1:signal=SIGKILL:when=%2").arg(syscall).arg(when),
                                     qEnvironmentVariable("NIMBO_CONSOLE")}
                             + signf);
    QVERIFY(killed.waitForFinished(120000));
    QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
    QCOMPARE(killed.exitCode(), SIGKILL);

    const auto signs = [&](const QString& signature, const QString& data) {
        const QString der = m_dir.filePath(QStringLiteral("killed.der"));
        if (!testutil::writeFile(der, dearmor(testutil::readFile(signature))))
            return false;
        const ProcessResult check = openssl({"cms", "-verify", "-inform", "DER", "-in", der, "-binary", "-CAfile",
                                             pki("root.pem"), "-out", der + ".out"});
        return check.exitCode == 0 && testutil::readFile(der + ".out") == testutil::readFile(data);
    };
    const QByteArray old = testutil::readFile(folder + "/a.xml.sig");
    const bool newA = old != "старая подпись";
    QVERIFY(!newA || signs(folder + "/a.xml.sig", folder + "/a.xml"));
    const bool newB = QFileInfo::exists(folder + "/b.txt.sig");
    QVERIFY(!newB || signs(folder + "/b.txt.sig", folder + "/b.txt"));
    QCOMPARE(int(newA) + int(newB), renamed);
    // The signatures not in place, in their hidden files, and the one that stood for them while the run lived.
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden).size() - QDir(folder).entryList(QDir::Files).size(),
             3 - renamed);

    const ProcessResult r = console(signf);
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
             QStringList({"a.xml", "a.xml.sig", "b.txt", "b.txt.sig"}));
    QVERIFY(signs(folder + "/a.xml.sig", folder + "/a.xml"));
    QVERIFY(signs(folder + "/b.txt.sig", folder + "/b.txt"));
}

QTEST_MAIN(TestConsoleFolders)
#include "tst_consolefolders.moc"
