// HTTP client of the cloud and accreditation services: short blocking GET/POST and asynchronous uploads.
#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>

class BoundedNetworkAccessManager;
class QHttpMultiPart;

class HttpLoader : public QObject
{
    Q_OBJECT
public:
    static constexpr int BlockingTimeoutMs = 3000;
    static constexpr int ProbeTimeoutMs = 1000;

    explicit HttpLoader(QObject* parent = nullptr);

    // The outcome of the last httpGetBlocking or httpRequestBlocking: 0 (NoError) for a 2xx reply,
    // QNetworkReply::TimeoutError when no reply came in time, else the reply's error (UnknownContentError
    // for a non-2xx status that Qt does not report as an error).
    int lastError = 0;

    // POST with the body; waits at most ProbeTimeoutMs and returns the error code: 0 for a 2xx reply, and 0
    // as well for a service that has not answered yet (slow counts as reachable). lastError is unchanged.
    int httpRequestErrorBlocking(QNetworkRequest request, QByteArray data);
    // True while an asynchronous request has not reported its end yet.
    bool uploading() const;

signals:
    // The whole body of a successful (2xx) asynchronous request.
    void replyData(QByteArray baReply);
    // An asynchronous request failed: network error, non-2xx status, or aborted.
    void networkError(QNetworkReply::NetworkError error);
    void uploadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    // Emitted by the page's cancel button: aborts every asynchronous request still running.
    void abortUpload();
    // The same outcomes with the request they belong to, so a caller can tell its requests apart (for
    // example by an attribute it set on the request, QNetworkRequest::User and above). A failure comes with its
    // reason in the user's words (replyFailureText).
    void replyReceived(QNetworkRequest request, QByteArray baReply);
    void requestFailed(QNetworkRequest request, QNetworkReply::NetworkError error, QString reason);

public slots:
    // Handles the end of an asynchronous request: replyData/replyReceived on success, networkError/requestFailed
    // otherwise; the reply is deleted later.
    void onFinished(QNetworkReply* reply);
    // Asynchronous POSTs, each ended by the settings UploadTimeoutMs (whole request) and IdleTimeoutMs (nothing
    // sent or received). The multipart object becomes the reply's child.
    void httpRequest(QNetworkRequest request, QByteArray data);
    void httpRequest(QNetworkRequest request, QHttpMultiPart* data);
    // Blocking GET / POST (nested event loop, at most BlockingTimeoutMs): the body of a 2xx reply, else empty
    // with lastError set. A request still running at the time limit is aborted.
    QByteArray httpGetBlocking(QNetworkRequest request);
    QByteArray httpRequestBlocking(QNetworkRequest request, QByteArray data);

private:
    // Waits for a reply of a blocking call; fills error and returns the body of a 2xx reply.
    QByteArray wait(QNetworkReply* reply, int timeoutMs, int* error);
    void watch(QNetworkReply* reply);

    BoundedNetworkAccessManager* m_manager;
    // Asynchronous requests sent and not yet reported.
    int m_inFlight = 0;
};
