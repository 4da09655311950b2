// The desktop program as started from the command line: one instance per user, later starts hand their request
// over and end, a crashed instance is replaced, "-s" runs unguarded, relative names from a shell name the starting
// program's files, and a start that ends does so without waiting for a hung updater.
#include "appsettings.h"
#include "instancelock.h"
#include "loghandler.h"
#include "testutil.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <signal.h>

namespace {

constexpr int StartTimeoutMs = 20000;

int countInLog(const QString& text)
{
    return QString::fromUtf8(testutil::readFile(logFilePath())).count(text);
}

bool waitForLog(const QString& text, int count)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < StartTimeoutMs) {
        if (countInLog(text) >= count)
            return true;
        QTest::qWait(50);
    }
    return false;
}

}  // namespace

class TestClient : public QObject
{
    Q_OBJECT

private:
    // Starts the program; with waitUntilListening, returns once it is the running instance.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QString& folder = QString(),
                                    const QString& updater = QStringLiteral("/bin/false"))
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->setWorkingDirectory(folder);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NIMBO_UPDATER"), updater);
        // The window's probe of the web service finds no interface to go out on: nothing leaves this machine.
        environment.insert(QStringLiteral("NIMBO_NETWORK_INTERFACES"), QStringLiteral("loopback"));
        process->setProcessEnvironment(environment);
        process->start(m_client, arguments);
        return process;
    }

    std::unique_ptr<QProcess> startFirst(const QString& folder = QString())
    {
        const int started = countInLog(QStringLiteral("Start. version"));
        auto process = start({}, folder);
        if (!waitForLog(QStringLiteral("Start. version"), started + 1))
            return nullptr;
        return process;
    }

    // A later start: it must end with 0 quickly.
    void runSecond(const QStringList& arguments, const QString& folder = QString())
    {
        QElapsedTimer timer;
        timer.start();
        auto second = start(arguments, folder);
        QVERIFY(second->waitForFinished(StartTimeoutMs));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    }

    void stop(QProcess* process)
    {
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }

    QString m_client;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
        QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
        m_client = qEnvironmentVariable("NIMBO_CLIENT");
        QVERIFY(!m_client.isEmpty());
        // With a personal certificate the window comes up without the no-certificate dialog; it is used without
        // an online check.
        QVERIFY(testutil::importPersonal(QStringLiteral("qual")));
        openAppSettings()->setValue(QStringLiteral("certCheck"), false);
        QVERIFY(m_dir.isValid());
    }

    void laterStartsHandTheirRequestOver()
    {
        auto first = startFirst();
        QVERIFY(first);

        const QString delivered = QStringLiteral("Request of a later start: %1 elements");
        runSecond({QStringLiteral("-crypt"), QStringLiteral("/x/a.txt")});
        QVERIFY(waitForLog(delivered.arg(2), 1));

        QStringList files;
        for (int i = 0; i < 300; ++i)
            files << QStringLiteral("/папка с документами/документ номер %1.txt").arg(i);
        runSecond({QStringLiteral("-sign"), files.join(QLatin1Char(';'))});
        QVERIFY(waitForLog(delivered.arg(301), 1));

        // Without a request the running instance is told so; "-s" with a further argument is a normal start
        // without a request.
        runSecond({});
        QVERIFY(waitForLog(delivered.arg(1), 1));
        runSecond({QStringLiteral("-crypt"), QStringLiteral("/x/b.txt")});
        QVERIFY(waitForLog(delivered.arg(2), 2));
        runSecond({QStringLiteral("-s"), QStringLiteral("x")});
        QVERIFY(waitForLog(delivered.arg(1), 2));
        QCOMPARE(first->state(), QProcess::Running);

        stop(first.get());
    }

    void plainModeRunsBesideTheInstance()
    {
        auto first = startFirst();
        QVERIFY(first);
        auto plain = start({QStringLiteral("-s")});
        QVERIFY(!plain->waitForFinished(2000));
        stop(plain.get());
        stop(first.get());
    }

    void killedInstanceIsReplaced()
    {
        auto first = startFirst();
        QVERIFY(first);
        ::kill(static_cast<pid_t>(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(5000));

        auto next = startFirst();
        QVERIFY(next);
        QVERIFY(!next->waitForFinished(1000));
        const int before = countInLog(QStringLiteral("Request of a later start: 2 elements"));
        runSecond({QStringLiteral("-crypt"), QStringLiteral("/x/b.txt")});
        QVERIFY(waitForLog(QStringLiteral("Request of a later start: 2 elements"), before + 1));
        stop(next.get());
    }

    // A first start whose first argument is none of the program's switches carries no request: its window is shown
    // and it is the running instance that later starts hand their requests to.
    void firstStartWithoutASwitchShowsTheWindow_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("one document") << QStringList{"a.txt"};
        QTest::newRow("two documents") << QStringList{"a.txt", "b.txt"};
        QTest::newRow("-s with a further argument") << QStringList{"-s", "x"};
        QTest::newRow("unknown switch") << QStringList{"-unknown", "/x/a.txt.enc"};
    }

    void firstStartWithoutASwitchShowsTheWindow()
    {
        QFETCH(QStringList, arguments);
        const int started = countInLog(QStringLiteral("Start. version"));
        auto first = start(arguments);
        QVERIFY(waitForLog(QStringLiteral("Start. version"), started + 1));
        const QString delivered = QStringLiteral("Request of a later start: 2 elements");
        const int before = countInLog(delivered);
        runSecond({QStringLiteral("-crypt"), QStringLiteral("/x/a.txt")});
        QVERIFY(waitForLog(delivered, before + 1));
        QCOMPARE(first->state(), QProcess::Running);
        stop(first.get());
    }

    // A cleaner of the user's cache that removes the running instance's socket, or its whole folder, does not
    // leave later starts doing nothing: their requests still reach the window.
    void removedSocketStillReachesTheWindow_data()
    {
        QTest::addColumn<bool>("wholeFolder");
        QTest::newRow("socket") << false;
        QTest::newRow("folder of the cache") << true;
    }

    void removedSocketStillReachesTheWindow()
    {
        QFETCH(bool, wholeFolder);
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        // Without a runtime folder the lock and the socket live in the cache.
        qunsetenv("XDG_RUNTIME_DIR");
        auto first = startFirst();
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY(first);
        const QString folder = qEnvironmentVariable("XDG_CACHE_HOME") + QStringLiteral("/FarlonTechnology/run");
        const QString socket = folder + QStringLiteral("/Nimbo.sign");
        QVERIFY(QFileInfo::exists(socket));
        // The window is up once it has taken a request.
        const QString delivered = QStringLiteral("Request of a later start: 1 elements");
        int before = countInLog(delivered);
        qunsetenv("XDG_RUNTIME_DIR");
        runSecond({});
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY(waitForLog(delivered, before + 1));

        // Moved away at once and then removed: the instance may write into it while a removal walks it.
        if (wholeFolder)
            QVERIFY(QDir().rename(folder, folder + QStringLiteral(".gone"))
                    && QDir(folder + QStringLiteral(".gone")).removeRecursively());
        else
            QVERIFY(QFile::remove(socket));
        before = countInLog(QStringLiteral("Request of a later start: 2 elements"));
        qunsetenv("XDG_RUNTIME_DIR");
        auto second = start({QStringLiteral("-crypt"), QStringLiteral("/x/a.txt")});
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY(second->waitForFinished(StartTimeoutMs));
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(waitForLog(QStringLiteral("Request of a later start: 2 elements"), before + 1));
        QVERIFY(QFileInfo::exists(socket));
        stop(first.get());
    }

    // An instance that holds the lock and does not answer: the later start says so in a box instead of ending in
    // silence, and ends with 1 once the box is closed.
    void undeliveredRequestIsShown()
    {
        InstanceLock deaf(QStringLiteral("Nimbo.sign"));
        QCOMPARE(deaf.acquireOrHandOver(QByteArray()), InstanceLock::HandOver::Acquired);
        const QString undelivered = QStringLiteral("The running instance did not take the request");
        const int before = countInLog(undelivered);
        auto later = start({QStringLiteral("-sign"), QStringLiteral("/x/a.txt")});
        QVERIFY(waitForLog(undelivered, before + 1));
        // The box waits for the user.
        QVERIFY(!later->waitForFinished(1000));
        stop(later.get());
    }

    // Names as a shell gives them, relative to the later start's folder and holding a double quote or a ";", sign
    // exactly those files, not same-named files in the running instance's folder.
    void relativeNamesFromAnotherFolder()
    {
        const QDir root(m_dir.path());
        QVERIFY(root.mkpath(QStringLiteral("running")) && root.mkpath(QStringLiteral("shell/docs")));
        const QStringList names{"a.txt", "b \"кавычки\".txt", "c;d.txt"};
        for (const QString& name : names)
            QVERIFY(testutil::writeFile(root.filePath(QStringLiteral("shell/docs/") + name), name.toUtf8()));
        QVERIFY(root.mkpath(QStringLiteral("running/docs")));
        for (const char* decoy : {"a.txt", "b \"кавычки\".txt", "c", "d.txt", "docs/a.txt"})
            QVERIFY(testutil::writeFile(root.filePath(QStringLiteral("running/") + QString::fromUtf8(decoy)), "x"));

        auto first = startFirst(root.filePath(QStringLiteral("running")));
        QVERIFY(first);
        QStringList arguments{QStringLiteral("-RosReg")};
        for (const QString& name : names)
            arguments << QStringLiteral("docs/") + name;
        runSecond(arguments, root.filePath(QStringLiteral("shell")));

        const QDir docs(root.filePath(QStringLiteral("shell/docs")));
        QVERIFY(QTest::qWaitFor([&] { return docs.entryList({QStringLiteral("*.sig")}, QDir::Files).size() == 3; },
                                StartTimeoutMs));
        for (const QString& name : names) {
            const QString signature = docs.filePath(name + QStringLiteral(".sig"));
            QVERIFY2(QFileInfo::exists(signature), qPrintable(signature));
            const testutil::ProcessResult verified =
                testutil::openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", signature, "-content",
                                   docs.filePath(name), "-noverify", "-out", "/dev/null"});
            QVERIFY2(verified.exitCode == 0, verified.err.constData());
        }
        QStringList signedThere;
        QDirIterator it(root.filePath(QStringLiteral("running")), {QStringLiteral("*.sig")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            signedThere << it.next();
        QVERIFY2(signedThere.isEmpty(), qPrintable(signedThere.join(", ")));
        stop(first.get());
    }

    // The session asks the program to end while the result box of a finished signing waits: the box is no work to
    // wait for, and the program ends within a few seconds.
    void endsWhileTheResultBoxWaits()
    {
        auto first = startFirst();
        QVERIFY(first);
        const QString document = m_dir.filePath(QStringLiteral("boxed.xml"));
        QVERIFY(testutil::writeFile(document, "<boxed/>"));
        runSecond({QStringLiteral("-RosReg"), document});
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(document + QStringLiteral(".sig")); }, StartTimeoutMs));
        QTest::qWait(500);
        QVERIFY(first->state() == QProcess::Running);
        QElapsedTimer timer;
        timer.start();
        first->terminate();
        QVERIFY(first->waitForFinished(StartTimeoutMs));
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(first->exitStatus(), QProcess::NormalExit);
    }

    // The session asks the program to end while it signs a large document, the request of a later start or of the
    // first start itself: the signature is finished and written whole, then the program ends without waiting for
    // its result box.
    void endsAfterTheSigningRuns_data()
    {
        QTest::addColumn<bool>("laterStart");
        QTest::newRow("later start") << true;
        QTest::newRow("first start") << false;
    }

    void endsAfterTheSigningRuns()
    {
        QFETCH(bool, laterStart);
        const QString document = m_dir.filePath(QStringLiteral("large.bin"));
        {
            QFile file(document);
            QVERIFY(file.open(QIODevice::WriteOnly));
            const QByteArray block(1024 * 1024, 'x');
            for (int i = 0; i < 96; ++i)
                QCOMPARE(file.write(block), qint64(block.size()));
        }
        const QString signature = document + QStringLiteral(".sig");
        QFile::remove(signature);
        const QString processing = QStringLiteral("process ") + document;
        const int before = countInLog(processing);
        std::unique_ptr<QProcess> signing;
        if (laterStart) {
            signing = startFirst();
            QVERIFY(signing);
            runSecond({QStringLiteral("-RosReg"), document});
        } else {
            signing = start({QStringLiteral("-RosReg"), document});
        }
        QVERIFY(waitForLog(processing, before + 1));
        const QDateTime asked = QDateTime::currentDateTime();
        signing->terminate();
        QVERIFY(signing->waitForFinished(60000));
        QCOMPARE(signing->exitStatus(), QProcess::NormalExit);
        QCOMPARE(signing->exitCode(), 0);
        QVERIFY(QFile::exists(signature));
        QVERIFY2(QFileInfo(signature).lastModified() >= asked, "the signature was written before the request to end");
        const testutil::ProcessResult verified =
            testutil::openssl({"cms", "-verify", "-binary", "-inform", "DER", "-in", signature, "-content", document,
                               "-noverify", "-out", "/dev/null"});
        QVERIFY2(verified.exitCode == 0, verified.err.constData());
        QFile::remove(document);
    }

    // The certificate of the last session gone from the store: a first start with a request that would sign and end
    // keeps its window for the user to choose another one instead, and signs nothing; so does a later start's.
    void requestWithAGoneCertificateKeepsTheWindow()
    {
        auto first = startFirst();
        QVERIFY(first);
        stop(first.get());
        const QString qualThumbprint =
            QCryptographicHash::hash(testutil::readFile(testutil::pki(QStringLiteral("qual.cer"))),
                                     QCryptographicHash::Sha1)
                .toHex();
        QCOMPARE(testutil::capitool({"remove", "--store", "My", qualThumbprint}).exitCode, 0);
        QVERIFY(testutil::importPersonal(QStringLiteral("user")));

        const QDir root(m_dir.path());
        const QString document = root.filePath(QStringLiteral("doc.xml"));
        const QString later = root.filePath(QStringLiteral("later.xml"));
        QVERIFY(testutil::writeFile(document, "<doc/>") && testutil::writeFile(later, "<later/>"));
        const QString waits = QStringLiteral("The request waits in the window");
        const int before = countInLog(waits);
        auto waiting = start({QStringLiteral("-RosReg"), document});
        QVERIFY(waitForLog(waits, before + 1));
        QVERIFY(!waiting->waitForFinished(1000));
        runSecond({QStringLiteral("-RosReg"), later});
        QVERIFY(waitForLog(waits, before + 2));
        QVERIFY(!waiting->waitForFinished(500));
        QVERIFY(!QFile::exists(document + QStringLiteral(".sig")));
        QVERIFY(!QFile::exists(later + QStringLiteral(".sig")));
        stop(waiting.get());

        const QString userThumbprint =
            QCryptographicHash::hash(testutil::readFile(testutil::pki(QStringLiteral("user.cer"))),
                                     QCryptographicHash::Sha1)
                .toHex();
        QCOMPARE(testutil::capitool({"remove", "--store", "My", userThumbprint}).exitCode, 0);
        QVERIFY(testutil::importPersonal(QStringLiteral("qual")));
    }

    // A window the session asks to end (SIGTERM at logout) closes as "Выход" does and the program ends a few
    // seconds later even while its updater hangs; from then on a new start is the running instance.
    void endingStartDoesNotWaitForAHungUpdater()
    {
        const QString hung = m_dir.filePath(QStringLiteral("hung updater"));
        QVERIFY(testutil::writeFile(hung, "#!/bin/sh\nexec sleep 600\n"));
        QFile::setPermissions(hung, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        const int started = countInLog(QStringLiteral("Start. version"));
        auto ending = start({}, QString(), hung);
        QVERIFY(waitForLog(QStringLiteral("Start. version"), started + 1));
        // The window is up once it takes a later start's request.
        const QString delivered = QStringLiteral("Request of a later start: 1 elements");
        const int taken = countInLog(delivered);
        runSecond({});
        QVERIFY(waitForLog(delivered, taken + 1));
        QElapsedTimer timer;
        timer.start();
        ending->terminate();
        QVERIFY(ending->waitForFinished(StartTimeoutMs));
        QVERIFY2(timer.elapsed() < 6000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(ending->exitStatus(), QProcess::NormalExit);
        QCOMPARE(ending->exitCode(), 0);

        auto next = startFirst();
        QVERIFY(next);
        QVERIFY(!next->waitForFinished(1000));
        stop(next.get());
    }
};

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
