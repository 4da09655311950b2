// Registry-service calls: fixed envelopes, one blocking POST each, replies parsed safely.
#include "soaploader.h"

#include "appsettings.h"
#include "boundednetwork.h"
#include "serviceconfig.h"
#include "xmltext.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace {

QByteArray envelope(const QString& serviceNamespace, const QString& operation)
{
    // Both placeholders are filled in one pass. The namespace is escaped and the operation goes in
    // as given, so each caller escapes its own content.
    const QString text = QStringLiteral(
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
                             " xmlns:ns1=\"%1\">\n"
                             "   <SOAP-ENV:Body>\n"
                             "%2\n"
                             "   </SOAP-ENV:Body>\n"
                             "</SOAP-ENV:Envelope>")
                             .arg(xmlEscaped(serviceNamespace), operation);
    return text.toUtf8();
}

}  // namespace

SoapLoader::SoapLoader(QObject* parent) : QObject(parent), manager(new BoundedNetworkAccessManager(this)) {}

SoapLoader::~SoapLoader()
{
    // Deleting the child explicitly also removes it from this object's children, so the base
    // destructor does not delete it a second time.
    delete manager;
}

QByteArray SoapLoader::getLastDumpDateExEnvelope(const QString& serviceNamespace)
{
    return envelope(serviceNamespace, QStringLiteral("      <ns1:getLastDumpDateEx/>"));
}

QByteArray SoapLoader::sendRequestEnvelope(const QString& serviceNamespace, const QByteArray& requestFile,
                                           const QByteArray& signatureFile)
{
    // Base64 text needs no XML escaping, and dumpFormatVersion is fixed at 2.0.
    return envelope(
        serviceNamespace,
        QStringLiteral("      <ns1:sendRequest>\n"
                       "         <requestFile>%1</requestFile>\n"
                       "         <signatureFile>%2</signatureFile>\n"
                       "         <dumpFormatVersion>2.0</dumpFormatVersion>      </ns1:sendRequest>")
            .arg(QString::fromLatin1(requestFile.toBase64()), QString::fromLatin1(signatureFile.toBase64())));
}

QByteArray SoapLoader::getResultEnvelope(const QString& serviceNamespace, const QString& code)
{
    // The code is escaped because it is the only text the caller supplies in this envelope.
    return envelope(serviceNamespace, QStringLiteral("      <ns1:getResult>\n"
                                                     "         <code>%1</code>\n"
                                                     "      </ns1:getResult>")
                                          .arg(xmlEscaped(code)));
}

QNetworkRequest SoapLoader::endpointRequest(const QByteArray& body)
{
    QNetworkRequest request(QUrl(services::registryUrl()));
    request.setRawHeader("Content-type", "text/xml; charset=utf-8");
    // The length must match the body that is actually posted, which is why the body is passed in.
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    return request;
}

SoapReply SoapLoader::getLastDumpDateEx()
{
    return call(getLastDumpDateExEnvelope(services::registryNamespace()));
}

SoapReply SoapLoader::sendRequest(const QByteArray& requestFile, const QByteArray& signatureFile)
{
    return call(sendRequestEnvelope(services::registryNamespace(), requestFile, signatureFile));
}

SoapReply SoapLoader::getResult(const QString& code)
{
    return call(getResultEnvelope(services::registryNamespace(), code));
}

SoapReply SoapLoader::call(const QByteArray& envelope)
{
    // Whether the call failed is read afterwards through failed() and failureText().
    return SoapReply(httpRequestBlocking(endpointRequest(envelope), envelope));
}

void SoapLoader::httpRequest(QNetworkRequest request, QByteArray data)
{
    // This posts through the manager directly, not through post(). The limits therefore stay as
    // the last call set them, and failureText is not cleared.
    QNetworkReply* reply = manager->post(request, data);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QNetworkReply* SoapLoader::post(const QNetworkRequest& request, const QByteArray& data)
{
    // The total and idle limits both equal ServiceTimeoutMs. m_failure is cleared so failed()
    // describes only the request started now; a second call started before the first ends resets
    // it.
    NetworkLimits limits;
    limits.totalMs = settingNumber(Setting::ServiceTimeoutMs);
    limits.idleMs = limits.totalMs;
    limits.maxBody = m_maxReplySize;
    manager->setLimits(limits);
    m_failure.clear();
    return manager->post(request, data);
}

void SoapLoader::startLastDumpDateEx()
{
    const QByteArray body = getLastDumpDateExEnvelope(services::registryNamespace());
    QNetworkReply* reply = post(endpointRequest(body), body);
    // readReply sets failureText before the signal is emitted, so a connected slot can check
    // failed().
    connect(reply, &QNetworkReply::finished, this,
            [this, reply] { emit lastDumpDateExReplied(SoapReply(readReply(reply))); });
}

QByteArray SoapLoader::httpRequestBlocking(QNetworkRequest request, QByteArray data)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QPointer<QNetworkReply> reply = post(request, data);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The request's own deadline ends it; this one only guards the wait.
    timer.start(manager->limits().totalMs + 1000);
    loop.exec();
    if (!reply)
        return QByteArray();
    return readReply(reply);
}

QByteArray SoapLoader::readReply(QNetworkReply* reply)
{
    QByteArray body;
    // A reply that is still running here is aborted, and its status and error are still read
    // afterwards.
    if (reply->isFinished())
        body = reply->readAll();
    else
        reply->abort();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const SoapReply parsed(body);
    // SOAP faults come as 500 and are the service's own answer; any other error status (a proxy's page, say) is not.
    const bool fault = status == 500 && parsed.isEnvelope();
    if (fault) {
        // The service's own refusal: its words are all the user gets to know why.
        const QString reason = parsed.text(QStringLiteral("faultstring")).simplified();
        m_failure = reason.isEmpty() ? tr("Сервис сообщил об ошибке без описания")
                                     : tr("Сервис сообщил об ошибке: %1").arg(reason);
    } else if (reply->error() != QNetworkReply::NoError) {
        // A reply aborted in this method lands here as a network error, not with the time-out
        // text.
        m_failure = reply->error() == QNetworkReply::TimeoutError ? tr("Сервис не отвечает")
                                                                  : tr("Ошибка сети: %1").arg(reply->errorString());
    } else if (status >= 300 && status < 400) {
        // A network that wants a browser login first sends every request to its own page.
        const QString target = reply->header(QNetworkRequest::LocationHeader).toUrl().toString();
        // This branch is reached only when the transfer reported no error. The redirect is named
        // by its Location, or "другой адрес" when there is none.
        m_failure = tr("Сервис не ответил: запрос перенаправлен на %1. Возможно, сеть требует входа через браузер.")
                        .arg(target.isEmpty() ? tr("другой адрес") : target);
    } else if (!parsed.isEnvelope()) {
        // Example: a 200 reply that carries an HTML page lands here.
        m_failure =
            tr("Сервис не ответил: вместо его ответа пришла другая страница. Возможно, сеть требует входа "
               "через браузер.");
    }
    if (!m_failure.isEmpty()) {
        // Clearing the body means callers never parse anything but a usable service answer. A body
        // is returned only when no branch above set a failure.
        body.clear();
        qCritical("Registry service %s: %s", qUtf8Printable(reply->url().toString()), qUtf8Printable(m_failure));
    }
    reply->deleteLater();
    return body;
}
