// The running instance as later starts meet it: its lock and socket in the user's private runtime folder, requests
// read without blocking the window, peers that drip, stop or send half a request dropped, requests held while the
// start-up boxes are open, and the next start taking over once the window has closed for good.
#include "commandline.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "fileattacheline2.h"
#include "instancelock.h"
#include "mainwindow.h"
#include "singleapplication.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Key = QStringLiteral("Nimbo.sign");

SingleApplication* application()
{
    return static_cast<SingleApplication*>(QCoreApplication::instance());
}

// A raw connection to the running instance, for peers that do not behave.
int connectTo(const QString& socketPath)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int folderMode(const QString& path)
{
    struct stat info
    {
    };
    ::stat(QFile::encodeName(path).constData(), &info);
    return int(info.st_mode & 0777);
}

}  // namespace

class TestSingleApplication : public QObject
{
    Q_OBJECT

private:
    QString socketPath() const { return qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/') + Key; }

    // The requests that reached the window side, with a window set.
    void waitForMessages(QSignalSpy& spy, int count, int timeoutMs = 5000)
    {
        QVERIFY(QTest::qWaitFor([&] { return spy.size() >= count; }, timeoutMs));
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationName(QStringLiteral("FarlonClient"));
        QCoreApplication::setOrganizationName(QStringLiteral("FarlonTechnology"));
        qputenv("NIMBO_UPDATER", "/bin/false");
        // The window's probe of the web service finds no interface to go out on: nothing leaves this machine.
        qputenv("NIMBO_NETWORK_INTERFACES", "loopback");
        QVERIFY(m_dir.isValid());
        QVERIFY(QFileInfo::exists(socketPath()));
    }

    void cleanup() { DialogSeam::reset(); }

    // The socket and the lock sit in XDG_RUNTIME_DIR; without a private one, in a folder of the user's cache that
    // only the user may enter, never in the shared temporary folder.
    void runtimeFolder()
    {
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        QCOMPARE(InstanceLock::runtimeFolder(), QString::fromUtf8(runtime));
        QVERIFY(QFileInfo::exists(socketPath() + QStringLiteral(".lock")));
        QVERIFY(QDir(QDir::tempPath()).entryList({QStringLiteral("*Nimbo*")}, QDir::AllEntries).isEmpty());

        const QString cache = m_dir.filePath(QStringLiteral("cache"));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
        const QString fallback = cache + QStringLiteral("/FarlonTechnology/run");
        const QString open = m_dir.filePath(QStringLiteral("open"));
        QVERIFY(QDir().mkpath(open));
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
        for (const QByteArray& unusable : {QByteArray(), QFile::encodeName(open), QByteArray("relative")}) {
            qputenv("XDG_RUNTIME_DIR", unusable);
            QCOMPARE(InstanceLock::runtimeFolder(), fallback);
            QCOMPARE(folderMode(fallback), 0700);
        }
        // A fallback folder opened to others is closed again.
        QVERIFY(::chmod(QFile::encodeName(fallback).constData(), 0755) == 0);
        QCOMPARE(InstanceLock::runtimeFolder(), fallback);
        QCOMPARE(folderMode(fallback), 0700);
        qputenv("XDG_RUNTIME_DIR", runtime);
    }

    // A later start finds the lock taken and hands its request over whole, without an application of its own.
    void laterStartHandsOver()
    {
        QWidget window;
        application()->setActivationWindow(&window);
        QSignalSpy spy(application(), &SingleApplication::messageAvailable);
        const QStringList request{" -sign ", "/d/a;b.txt", "/d/\"кавычки\".txt"};
        InstanceLock later(Key);
        QCOMPARE(later.acquireOrHandOver(requestMessage(request)), InstanceLock::HandOver::Delivered);
        QVERIFY(!later.isHeld());
        waitForMessages(spy, 1);
        QCOMPARE(requestFromMessage(spy.at(0).at(0).toString()), request);
        QVERIFY(window.isVisible());
    }

    // A cleaner of the user's files that removes the socket or the lock file does not cut later starts off: both
    // are put back and the next request arrives.
    void removedSocketAndLockArePutBack_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::newRow("socket") << QStringList{""};
        QTest::newRow("lock file") << QStringList{".lock"};
        QTest::newRow("both") << QStringList{"", ".lock"};
    }

    void removedSocketAndLockArePutBack()
    {
        QFETCH(QStringList, removed);
        QWidget window;
        application()->setActivationWindow(&window);
        QSignalSpy spy(application(), &SingleApplication::messageAvailable);
        for (const QString& suffix : removed)
            QVERIFY(::unlink(QFile::encodeName(socketPath() + suffix).constData()) == 0);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return std::all_of(removed.cbegin(), removed.cend(),
                                   [&](const QString& suffix) { return QFileInfo::exists(socketPath() + suffix); });
            },
            5000));

        const QStringList request{" -sign ", "/d/a.txt"};
        InstanceLock later(Key);
        QCOMPARE(later.acquireOrHandOver(requestMessage(request)), InstanceLock::HandOver::Delivered);
        QVERIFY(!later.isHeld());
        waitForMessages(spy, 1);
        QCOMPARE(requestFromMessage(spy.at(0).at(0).toString()), request);
    }

    // An instance that holds the lock and does not listen does not take a request: the later start is told so and
    // can tell the user instead of ending in silence.
    void requestNobodyTakesIsUndelivered()
    {
        const QString key = QStringLiteral("Deaf.instance");
        InstanceLock deaf(key);
        QCOMPARE(deaf.acquireOrHandOver(QByteArray()), InstanceLock::HandOver::Acquired);
        InstanceLock later(key);
        QCOMPARE(later.acquireOrHandOver(requestMessage({" -sign ", "/d/a.txt"})), InstanceLock::HandOver::Undelivered);
        QVERIFY(!later.isHeld());
    }

    // Peers that connect and drip bytes, stop half-way or never close are read on the event loop: the window keeps
    // its pace, nothing of theirs is run, and a proper request between them still arrives.
    void misbehavingPeersDoNotHoldTheWindow()
    {
        QWidget window;
        application()->setActivationWindow(&window);
        QSignalSpy spy(application(), &SingleApplication::messageAvailable);

        const QByteArray whole = requestMessage({" -crypt ", "/d/a.txt"});
        std::atomic<bool> stop{false};
        std::thread peers([&] {
            const int dripping = connectTo(socketPath());
            const int silent = connectTo(socketPath());
            const int halfway = connectTo(socketPath());
            ::send(halfway, whole.constData(), size_t(whole.size() - 1), MSG_NOSIGNAL);
            ::close(halfway);
            for (int i = 0; i < 30 && !stop; ++i) {
                ::send(dripping, "x", 1, MSG_NOSIGNAL);
                ::usleep(100000);
            }
            ::close(dripping);
            ::close(silent);
        });

        QElapsedTimer clock;
        clock.start();
        qint64 longestGap = 0;
        qint64 last = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] {
            longestGap = qMax(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        tick.start(10);
        QTest::qWait(300);
        QVERIFY(sendToSocket(socketPath(), whole));
        waitForMessages(spy, 1);
        QTest::qWait(3000);
        stop = true;
        peers.join();
        QTest::qWait(200);

        QVERIFY2(longestGap < 200, qPrintable(QString::number(longestGap)));
        QCOMPARE(spy.size(), 1);
        QCOMPARE(requestFromMessage(spy.at(0).at(0).toString()), (QStringList{" -crypt ", "/d/a.txt"}));
    }

    // While the window is being built (its start-up boxes open) a later start's request is held; once the window is
    // up it runs like any other.
    void requestDuringStartUpBoxRunsAfterwards()
    {
        const QString document = m_dir.filePath(QStringLiteral("held.txt"));
        QVERIFY(testutil::writeFile(document, "document"));
        application()->setActivationWindow(nullptr);
        QStringList boxes;
        bool heldWhileBoxOpen = false;
        DialogSeam::setDialogAnswer([&](QDialog* dialog) {
            boxes << dialog->windowTitle();
            if (boxes.size() == 1) {
                // No personal certificate: the box is open when the later start comes.
                InstanceLock later(Key);
                heldWhileBoxOpen =
                    later.acquireOrHandOver(requestMessage({" -sign ", document})) == InstanceLock::HandOver::Delivered
                    && QTest::qWaitFor([] { return application()->hasHeldMessages(); }, 5000);
            }
            return int(QDialog::Accepted);
        });

        auto window = std::make_unique<MainWindow>(QStringList());
        QCOMPARE(boxes, QStringList{"Нимбо.подпись"});
        QVERIFY(heldWhileBoxOpen);
        QVERIFY(application()->hasHeldMessages());
        application()->setActivationWindow(window.get());
        connect(application(), &SingleApplication::messageAvailable, window.get(), &MainWindow::receiveMessage);
        QVERIFY(QTest::qWaitFor([] { return !application()->hasHeldMessages(); }, 5000));
        QTest::qWait(50);
        const QList<FileAttacheLine2*> rows = window->findChildren<FileAttacheLine2*>();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.first()->fileName(), document);
        QVERIFY(window->isVisible());
        window.reset();
        delete CryptPluginWrapper::instance();
    }

    // Once the window has closed for good the instance hears no more, and the next start is the running instance.
    void nextStartTakesOverAfterTheWindowCloses()
    {
        application()->stopListening();
        QVERIFY(!QFileInfo::exists(socketPath()));
        InstanceLock next(Key);
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(next.acquireOrHandOver(requestMessage({})), InstanceLock::HandOver::Acquired);
        QVERIFY(next.isHeld());
        QVERIFY(timer.elapsed() < 500);
    }

private:
    QTemporaryDir m_dir;
};

int main(int argc, char** argv)
{
    auto lock = std::make_unique<InstanceLock>(Key);
    if (lock->acquireOrHandOver(QByteArray()) != InstanceLock::HandOver::Acquired)
        return 1;
    SingleApplication application(argc, argv, std::move(lock));
    TestSingleApplication test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleapplication.moc"
