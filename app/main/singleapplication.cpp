// One instance per user: a marker segment, and a local server that later starts send their requests to.
#include "singleapplication.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QWidget>

#include <unistd.h>

namespace {

constexpr int WaitMs = 1000;

// Whether a running instance listens under the key (a connection that sends nothing is ignored by it).
bool serverAnswers(const QString& key)
{
    QLocalSocket probe;
    probe.connectToServer(key, QIODevice::WriteOnly);
    const bool connected = probe.waitForConnected(WaitMs);
    if (connected)
        probe.disconnectFromServer();
    return connected;
}

}  // namespace

SingleApplication::SingleApplication(int& argc, char** argv, QString key)
    : QApplication(argc, argv),
      running(false),
      // Per user, so two users of one machine each get their own instance.
      key(key + QLatin1Char('-') + QString::number(getuid())),
      localServer(nullptr),
      activationWindow(nullptr)
{
    sharedMemory.setKey(this->key);
    if (sharedMemory.attach(QSharedMemory::ReadWrite)) {
        if (serverAnswers(this->key)) {
            running = true;
            return;
        }
        // The segment of a crashed instance: the last detach removes it.
        sharedMemory.detach();
    }
    becomeFirstInstance();
}

SingleApplication::~SingleApplication() = default;

void SingleApplication::becomeFirstInstance()
{
    if (!sharedMemory.create(1, QSharedMemory::ReadWrite) && !sharedMemory.attach(QSharedMemory::ReadWrite)) {
        qDebug("Unable to create single instance.");
        return;
    }
    localServer = new QLocalServer(this);
    localServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(localServer, SIGNAL(newConnection()), this, SLOT(receiveMessage()));
    if (!localServer->listen(key)) {
        // A socket file left behind by a crashed instance.
        QLocalServer::removeServer(key);
        localServer->listen(key);
    }
}

bool SingleApplication::isRunning()
{
    return running;
}

void SingleApplication::setActivationWindow(QWidget* window)
{
    activationWindow = window;
}

bool SingleApplication::sendMessage(QString message)
{
    if (!running)
        return false;
    QLocalSocket socket;
    socket.connectToServer(key, QIODevice::WriteOnly);
    if (!socket.waitForConnected(WaitMs)) {
        qDebug("%s", socket.errorString().toLatin1().constData());
        return false;
    }
    socket.write(message.toUtf8());
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(WaitMs)) {
            qDebug("%s", socket.errorString().toLatin1().constData());
            return false;
        }
    }
    socket.disconnectFromServer();
    return true;
}

void SingleApplication::receiveMessage()
{
    while (localServer && localServer->hasPendingConnections()) {
        QLocalSocket* socket = localServer->nextPendingConnection();
        // The message ends when the sender disconnects, so a long file list arrives whole.
        QByteArray data = socket->readAll();
        while (socket->state() == QLocalSocket::ConnectedState && socket->waitForReadyRead(WaitMs))
            data += socket->readAll();
        data += socket->readAll();
        const bool complete = socket->state() != QLocalSocket::ConnectedState;
        if (!complete)
            qDebug("%s", socket->errorString().toLatin1().constData());
        socket->abort();
        socket->deleteLater();
        // A probe of a later start sends nothing.
        if (!complete || data.isEmpty())
            continue;

        const QString message = QString::fromUtf8(data);
        if (activationWindow) {
            activationWindow->activateWindow();
            activationWindow->show();
            activationWindow->setWindowState((activationWindow->windowState() & ~Qt::WindowMinimized) |
                                             Qt::WindowActive);
        }
        emit messageAvailable(message);
    }
}
