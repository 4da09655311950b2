// Reading one later start's request on the event loop.
#include "requestreader.h"

#include "commandline.h"

#include <QLocalSocket>

namespace {

// A start sends its whole request at once: a pause this long, or a connection this old, means it is not coming.
constexpr int SilenceMs = 2000;
constexpr int DeadlineMs = 10000;
// Far above the request of many thousands of documents.
constexpr int MaxMessageBytes = 64 * 1024 * 1024;

}  // namespace

RequestReader::RequestReader(QLocalSocket* socket, QObject* parent) : QObject(parent), m_socket(socket)
{
    m_socket->setParent(this);
    m_silence.setSingleShot(true);
    m_deadline.setSingleShot(true);
    connect(&m_silence, &QTimer::timeout, this, &RequestReader::onTimeout);
    connect(&m_deadline, &QTimer::timeout, this, &RequestReader::onTimeout);
    connect(m_socket, &QLocalSocket::readyRead, this, &RequestReader::onReadyRead);
    connect(m_socket, &QLocalSocket::disconnected, this, &RequestReader::onDisconnected);
    m_silence.start(SilenceMs);
    m_deadline.start(DeadlineMs);
    // Bytes or the close that came before the signals were connected, once the caller has connected to the reader.
    QTimer::singleShot(0, this, [this] {
        if (m_socket && m_socket->bytesAvailable() > 0)
            onReadyRead();
        if (m_socket && m_socket->state() != QLocalSocket::ConnectedState)
            onDisconnected();
    });
}

void RequestReader::onReadyRead()
{
    if (!m_socket)
        return;
    m_data += m_socket->readAll();
    if (m_data.size() > MaxMessageBytes) {
        qDebug("A later start sent more than a request holds; dropped.");
        finish();
        return;
    }
    m_silence.start(SilenceMs);
}

void RequestReader::onDisconnected()
{
    if (!m_socket)
        return;
    m_data += m_socket->readAll();
    const QByteArray data = m_data;
    finish();
    // A start that gave up half-way leaves a message without its end: nothing of it runs.
    if (!isWholeMessage(data)) {
        if (!data.isEmpty())
            qDebug("A later start's request ended before it was whole; dropped.");
        return;
    }
    emit received(messageText(data));
}

void RequestReader::onTimeout()
{
    if (!m_socket)
        return;
    qDebug("A later start sent no whole request in time; dropped.");
    finish();
}

void RequestReader::finish()
{
    m_silence.stop();
    m_deadline.stop();
    QLocalSocket* socket = m_socket;
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    deleteLater();
}
