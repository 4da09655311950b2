// One instance per user: the lock held for the process's life, and a local server beside it that later starts send
// their requests to.
#include "singleapplication.h"

#include "instancelock.h"
#include "requestreader.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <QWidget>

SingleApplication::SingleApplication(int& argc, char** argv, std::unique_ptr<InstanceLock> lock)
    : QApplication(argc, argv), m_lock(std::move(lock)), localServer(nullptr), activationWindow(nullptr)
{
    if (!m_lock || !m_lock->isHeld())
        return;
    localServer = new QLocalServer(this);
    connect(localServer, &QLocalServer::newConnection, this, &SingleApplication::receiveMessage);
    // Holding the lock, this process owns the name: a socket file still there is a crashed instance's.
    QLocalServer::removeServer(m_lock->socketPath());
    if (!localServer->listen(m_lock->socketPath()))
        qDebug("Unable to listen for later starts: %s", qUtf8Printable(localServer->errorString()));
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
