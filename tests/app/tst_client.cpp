// The desktop program as started from the command line: one instance per user, later starts hand their request
// over and end, a crashed instance is replaced, "-s" runs unguarded.
#include "loghandler.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QProcess>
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
    std::unique_ptr<QProcess> start(const QStringList& arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(m_client, arguments);
        return process;
    }

    std::unique_ptr<QProcess> startFirst()
    {
        const int started = countInLog(QStringLiteral("Start. version"));
        auto process = start({});
        if (!waitForLog(QStringLiteral("Start. version"), started + 1))
            return nullptr;
        return process;
    }

    // A later start: it must end with 0 quickly.
    void runSecond(const QStringList& arguments)
    {
        QElapsedTimer timer;
        timer.start();
        auto second = start(arguments);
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

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
        QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
        m_client = qEnvironmentVariable("NIMBO_CLIENT");
        QVERIFY(!m_client.isEmpty());
        qputenv("NIMBO_UPDATER", "/bin/false");
        // With a personal certificate the window comes up without the no-certificate dialog.
        QVERIFY(testutil::importPersonal(QStringLiteral("qual")));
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

        // Without a request the running instance is told so; "-s" with a further argument is a normal start.
        runSecond({});
        QVERIFY(waitForLog(delivered.arg(1), 1));
        runSecond({QStringLiteral("-s"), QStringLiteral("x")});
        QVERIFY(waitForLog(delivered.arg(2), 2));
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

    void requestThatDoesNotKeepTheWindowEnds()
    {
        // A switch that selects nothing: the window is never shown and the start ends.
        auto decrypt = start({QStringLiteral("-unknown"), QStringLiteral("/x/a.txt.enc")});
        QVERIFY(decrypt->waitForFinished(StartTimeoutMs));
        QCOMPARE(decrypt->exitStatus(), QProcess::NormalExit);
        QCOMPARE(decrypt->exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TestClient)
#include "tst_client.moc"
