// The reply of BoundedNetworkAccessManager: the transfer runs on a thread of its own, the whole body arrives
// with finished().
#pragma once

#include "boundednetwork.h"

#include <QByteArray>
#include <QNetworkReply>

#include <memory>
#include <thread>

struct BoundedTransfer;

class BoundedReply : public QNetworkReply
{
    Q_OBJECT
public:
    BoundedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest& request, const QByteArray& body,
                 const NetworkLimits& limits, QObject* parent);
    ~BoundedReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    void onDone();
    void fail(NetworkError error, const QString& text);
    // Ends a running transfer at once.
    void cancel();

    std::unique_ptr<BoundedTransfer> m_transfer;
    std::thread m_thread;
    QByteArray m_body;
    qint64 m_position = 0;
};
