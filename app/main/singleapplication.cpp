// One instance per user: the lock held for the process's life, and a local server beside it that later starts send
// their requests to.
#include "singleapplication.h"

#include "instancelock.h"
#include "requestreader.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>

namespace {

// How often the lock file and the socket are looked for when no change of their folder was reported.
constexpr int KeeperIntervalMs = 1000;

bool isSocket(const QString& path)
{
    struct stat info
    {
    };
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, std::unique_ptr<InstanceLock> lock)
    : QApplication(argc, argv), m_lock(std::move(lock)), localServer(nullptr), activationWindow(nullptr),
      m_keeper(nullptr), m_watcher(nullptr)
{
    if (!m_lock || !m_lock->isHeld())
        return;
    localServer = new QLocalServer(this);
    connect(localServer, &QLocalServer::newConnection, this, &SingleApplication::receiveMessage);
    listen();
    const QString folder = QFileInfo(m_lock->socketPath()).path();
    m_watcher = new QFileSystemWatcher(QStringList{folder}, this);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &SingleApplication::keepReachable);
    m_keeper = new QTimer(this);
    connect(m_keeper, &QTimer::timeout, this, &SingleApplication::keepReachable);
    m_keeper->start(KeeperIntervalMs);
}

void SingleApplication::listen()
{
    // Holding the lock, this process owns the name: a socket file still there is a crashed instance's.
    localServer->close();
    QLocalServer::removeServer(m_lock->socketPath());
    if (!localServer->listen(m_lock->socketPath()))
        qWarning("Unable to listen for later starts: %s", qUtf8Printable(localServer->errorString()));
}

void SingleApplication::keepReachable()
{
    if (!localServer)
        return;
    if (!m_lock->isIntact()) {
        if (!m_lock->retake()) {
            // A later start has become an instance of its own: the name is no longer this one's to keep.
            qWarning("The lock of the running instance was removed and another start took it.");
            m_keeper->stop();
            m_watcher->removePaths(m_watcher->directories());
            return;
        }
        qDebug("The lock of the running instance was removed; taken again.");
    }
    if (!isSocket(m_lock->socketPath())) {
        qDebug("The socket for later starts was removed; listening again.");
        listen();
    }
    const QString folder = QFileInfo(m_lock->socketPath()).path();
    if (!m_watcher->directories().contains(folder))
        m_watcher->addPath(folder);
}

SingleApplication::~SingleApplication()
{
    stopListening();
}

void SingleApplication::setActivationWindow(QWidget* window)
{
    activationWindow = window;
    if (!m_heldMessages.isEmpty())
        QTimer::singleShot(0, this, &SingleApplication::deliverHeldMessages);
}

bool SingleApplication::hasHeldMessages() const
{
    return !m_heldMessages.isEmpty();
}

void SingleApplication::stopListening()
{
    delete m_keeper;
    m_keeper = nullptr;
    delete m_watcher;
    m_watcher = nullptr;
    if (localServer) {
        localServer->close();
        delete localServer;
        localServer = nullptr;
    }
    if (m_lock)
        m_lock->release();
}

void SingleApplication::receiveMessage()
{
    while (localServer && localServer->hasPendingConnections()) {
        auto* reader = new RequestReader(localServer->nextPendingConnection(), this);
        connect(reader, &RequestReader::received, this, &SingleApplication::deliver);
    }
}

void SingleApplication::deliver(const QString& message)
{
    // A request still on its way when the window closed for good is not taken.
    if (!localServer)
        return;
    // The window is not up yet (its start-up boxes are open): the request waits for it.
    if (!activationWindow) {
        m_heldMessages << message;
        return;
    }
    activationWindow->activateWindow();
    activationWindow->show();
    activationWindow->setWindowState((activationWindow->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    emit messageAvailable(message);
}

void SingleApplication::deliverHeldMessages()
{
    const QStringList held = m_heldMessages;
    m_heldMessages.clear();
    for (const QString& message : held)
        deliver(message);
}
