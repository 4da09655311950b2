// Blocking calls wait on their own reply; uploads are followed one by one, so neither swallows the other.
#include "httploader.h"

#include "appsettings.h"
#include "boundednetwork.h"
#include "replyfailure.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QPointer>
#include <QTimer>

namespace {

// NoError for a finished reply with a 2xx status, else the reason it failed.
QNetworkReply::NetworkError outcome(QNetworkReply* reply)
{
    // A transfer error always wins over the status. Example: a 302 reply with no transfer error
    // yields UnknownContentError.
    if (reply->error() != QNetworkReply::NoError)
        return reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status > 299)
        return QNetworkReply::UnknownContentError;
    return QNetworkReply::NoError;
}

// The limits of an upload, read when it starts.
// A blocking call's request ends a little after its wait, so that a late reply finds nobody.
NetworkLimits blockingLimits(int waitMs)
{
    // With BlockingTimeoutMs at 3000, wait gives up at 3000 ms and the request itself ends at 4000
    // ms.
    NetworkLimits limits;
    limits.totalMs = waitMs + 1000;
    limits.idleMs = waitMs + 1000;
    return limits;
}

NetworkLimits uploadLimits()
{
    // The settings are read at each upload, so a change to them applies from the next upload on.
    NetworkLimits limits;
    limits.totalMs = settingNumber(Setting::UploadTimeoutMs);
    limits.idleMs = settingNumber(Setting::IdleTimeoutMs);
    return limits;
}

}  // namespace

HttpLoader::HttpLoader(QObject* parent) : QObject(parent), m_manager(new BoundedNetworkAccessManager(this))
{
    // These types are registered so the error enum and the request can travel through queued
    // signal connections.
    qRegisterMetaType<QNetworkReply::NetworkError>();
    qRegisterMetaType<QNetworkRequest>();
}

bool HttpLoader::uploading() const
{
    return m_inFlight > 0;
}

void HttpLoader::onFinished(QNetworkReply* reply)
{
    // The count drops before any signal is emitted, so a slot that calls uploading() already sees
    // this request as ended.
    --m_inFlight;
    const QNetworkReply::NetworkError error = outcome(reply);
    if (error == QNetworkReply::NoError) {
        const QByteArray body = reply->readAll();
        emit replyData(body);
        emit replyReceived(reply->request(), body);
    } else {
        qCritical("Request to %s failed: %s", qUtf8Printable(reply->url().toString()),
                  qUtf8Printable(reply->errorString()));
        emit networkError(error);
        emit requestFailed(reply->request(), error, replyFailureText(reply));
    }
    reply->deleteLater();
}

void HttpLoader::watch(QNetworkReply* reply)
{
    ++m_inFlight;
    // The lambda keeps the reply pointer, so onFinished knows which reply ended. Each watched
    // reply is also wired to abortUpload, so one emit reaches every such request still alive.
    connect(reply, &QNetworkReply::finished, this, [this, reply]() { onFinished(reply); });
    connect(reply, &QNetworkReply::uploadProgress, this, &HttpLoader::uploadProgress);
    connect(this, &HttpLoader::abortUpload, reply, &QNetworkReply::abort);
}

void HttpLoader::httpRequest(QNetworkRequest request, QByteArray data)
{
    // The manager is shared with the blocking calls, so each call sets its own limits just before
    // it posts.
    m_manager->setLimits(uploadLimits());
    watch(m_manager->post(request, data));
}

void HttpLoader::httpRequest(QNetworkRequest request, QHttpMultiPart* data)
{
    m_manager->setLimits(uploadLimits());
    QNetworkReply* reply = m_manager->post(request, data);
    // Making the multipart a child of the reply keeps it alive for the whole upload and frees it
    // together with the reply.
    data->setParent(reply);
    watch(reply);
}

QByteArray HttpLoader::wait(QNetworkReply* reply, int timeoutMs, int* error)
{
    QPointer<QNetworkReply> guard(reply);
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    loop.exec();
    // The reply was destroyed while the loop ran, so there is nothing left to read or delete.
    if (!guard) {
        *error = QNetworkReply::OperationCanceledError;
        return QByteArray();
    }
    QByteArray body;
    // A reply that is still running means the timer ended the loop, so the request is aborted and
    // reported as a timeout.
    if (!reply->isFinished()) {
        *error = QNetworkReply::TimeoutError;
        reply->abort();
    } else {
        *error = outcome(reply);
        if (*error == QNetworkReply::NoError)
            body = reply->readAll();
    }
    reply->deleteLater();
    return body;
}

QByteArray HttpLoader::httpGetBlocking(QNetworkRequest request)
{
    m_manager->setLimits(blockingLimits(BlockingTimeoutMs));
    return wait(m_manager->get(request), BlockingTimeoutMs, &lastError);
}

QByteArray HttpLoader::httpRequestBlocking(QNetworkRequest request, QByteArray data)
{
    m_manager->setLimits(blockingLimits(BlockingTimeoutMs));
    return wait(m_manager->post(request, data), BlockingTimeoutMs, &lastError);
}

int HttpLoader::httpRequestErrorBlocking(QNetworkRequest request, QByteArray data)
{
    int error = QNetworkReply::NoError;
    m_manager->setLimits(blockingLimits(ProbeTimeoutMs));
    wait(m_manager->post(request, data), ProbeTimeoutMs, &error);
    // A local error variable keeps lastError untouched. Example: a refused connection returns
    // ConnectionRefusedError, while no answer within 1000 ms returns 0.
    return error == QNetworkReply::TimeoutError ? int(QNetworkReply::NoError) : error;
}
