// Blocking SOAP 1.1 client of the registry service of banned resources.
#pragma once

#include "soapreply.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>

class BoundedNetworkAccessManager;
class QNetworkReply;

class SoapLoader : public QObject
{
    Q_OBJECT
public:
    // Replies longer than this (after decompression) are cut off and count as no reply. How long a call waits for
    // the whole reply is the setting ServiceTimeoutMs (10,000 ms by default).
    static constexpr qint64 DefaultMaxReplySize = 256 * 1024 * 1024;

    explicit SoapLoader(QObject* parent = nullptr);
    ~SoapLoader() override;

    void setMaxReplySize(qint64 bytes) { m_maxReplySize = bytes; }

    // The three operations: each posts its envelope to the configured endpoint and waits (nested event loop)
    // for the reply. A reply that did not arrive in time, was cut off or does not parse is invalid.
    SoapReply getLastDumpDateEx();
    // getLastDumpDateEx without waiting: lastDumpDateExReplied comes once the call has ended, failed() telling how.
    void startLastDumpDateEx();
    SoapReply sendRequest(const QByteArray& requestFile, const QByteArray& signatureFile);
    SoapReply getResult(const QString& code);

    // The envelopes, byte for byte as the service expects them; requestFile and signatureFile are the raw
    // bytes (Base64 is applied here).
    static QByteArray getLastDumpDateExEnvelope(const QString& serviceNamespace);
    static QByteArray sendRequestEnvelope(const QString& serviceNamespace, const QByteArray& requestFile,
                                          const QByteArray& signatureFile);
    static QByteArray getResultEnvelope(const QString& serviceNamespace, const QString& code);
    // A request to the configured endpoint with the content type and length of this body.
    static QNetworkRequest endpointRequest(const QByteArray& body);

    // Whether the last call got no usable reply from the service (a SOAP fault, no answer in time, a network error,
    // a reply past the limits, another error status, a redirect, or a body that is no SOAP envelope, such as the
    // login page of a network that wants a browser first), and what to tell the user then: the fault's own text,
    // "Сервис не отвечает", the network error or what came instead.
    bool failed() const { return !m_failure.isEmpty(); }
    QString failureText() const { return m_failure; }

signals:
    void lastDumpDateExReplied(SoapReply reply);

public slots:
    // Posts and returns at once; nothing reads the reply.
    void httpRequest(QNetworkRequest request, QByteArray data);
    // Posts and waits at most the service time-out. Returns the body of a finished reply with a success status; a
    // SOAP fault (status 500 with an envelope), a request that timed out, failed, grew past the limits, got any
    // other status or a body that is no SOAP envelope gives an empty array, sets failureText and is logged.
    QByteArray httpRequestBlocking(QNetworkRequest request, QByteArray data);

private:
    SoapReply call(const QByteArray& envelope);
    // Posts with the service time-out as the request's deadline.
    QNetworkReply* post(const QNetworkRequest& request, const QByteArray& data);
    // The body of an ended (or, when it is still running, aborted) reply, or an empty array after failureText was
    // set and logged.
    QByteArray readReply(QNetworkReply* reply);

    BoundedNetworkAccessManager* manager;
    qint64 m_maxReplySize = DefaultMaxReplySize;
    QString m_failure;
};
