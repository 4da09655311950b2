// A network access manager whose every request ends: a total deadline, an idle deadline, a cap on the headers
// and on the body after decompression. HTTP and HTTPS over libcurl, one thread per request.
#pragma once

#include <QNetworkAccessManager>

struct NetworkLimits
{
    // The whole request, connection to last byte.
    int totalMs = 600000;
    // Nothing sent and nothing received for this long.
    int idleMs = 60000;
    // Bytes of the body after decompression.
    qint64 maxBody = 256 * 1024 * 1024;
    // Header lines of the response.
    int maxHeaders = 1000;
};

class BoundedNetworkAccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit BoundedNetworkAccessManager(QObject* parent = nullptr);

    // Applies to the requests sent after the call.
    void setLimits(const NetworkLimits& limits) { m_limits = limits; }
    const NetworkLimits& limits() const { return m_limits; }

protected:
    QNetworkReply* createRequest(Operation op, const QNetworkRequest& request, QIODevice* outgoingData) override;

private:
    NetworkLimits m_limits;
};
