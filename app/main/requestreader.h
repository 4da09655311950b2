// One later start's connection: its bytes are collected as they come, without blocking the window, and its request is
// handed on once the start has sent it whole and closed. A start that stays silent too long, takes too long in all or
// sends too much is dropped.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QTimer>

class QLocalSocket;

class RequestReader : public QObject
{
    Q_OBJECT

public:
    // Takes the socket over; the reader deletes itself once the connection is done with.
    RequestReader(QLocalSocket* socket, QObject* parent);

signals:
    void received(QString message);

private slots:
    void onReadyRead();
    void onDisconnected();
    void onTimeout();

private:
    // Stops listening to the socket and lets it and the reader go.
    void finish();

    QLocalSocket* m_socket;
    QByteArray m_data;
    QTimer m_silence;
    QTimer m_deadline;
};
