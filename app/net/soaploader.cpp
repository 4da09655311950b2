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
    delete manager;
}

QByteArray SoapLoader::getLastDumpDateExEnvelope(const QString& serviceNamespace)
{
    return envelope(serviceNamespace, QStringLiteral("      <ns1:getLastDumpDateEx/>"));
}

QByteArray SoapLoader::sendRequestEnvelope(const QString& serviceNamespace, const QByteArray& requestFile,
                                           const QByteArray& signatureFile)
{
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
    return envelope(serviceNamespace, QStringLiteral("      <ns1:getResult>\n"
                                                     "         <code>%1</code>\n"
                                                     "      </ns1:getResult>")
                                          .arg(xmlEscaped(code)));
}

QNetworkRequest SoapLoader::endpointRequest(const QByteArray& body)
{
    QNetworkRequest request(QUrl(services::registryUrl()));
    request.setRawHeader("Content-type", "text/xml; charset=utf-8");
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
    return SoapReply(httpRequestBlocking(endpointRequest(envelope), envelope));
}

void SoapLoader::httpRequest(QNetworkRequest request, QByteArray data)
{
    QNetworkReply* reply = manager->post(request, data);
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
}

QByteArray SoapLoader::httpRequestBlocking(QNetworkRequest request, QByteArray data)
{
    const int timeoutMs = settingNumber(Setting::ServiceTimeoutMs);
    NetworkLimits limits;
    limits.totalMs = timeoutMs;
    limits.idleMs = timeoutMs;
    limits.maxBody = m_maxReplySize;
    manager->setLimits(limits);
    m_failure.clear();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QEventLoop loop;
    QPointer<QNetworkReply> reply = manager->post(request, data);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The request's own deadline ends it; this one only guards the wait.
    timer.start(timeoutMs + 1000);
    loop.exec();
    if (!reply)
        return QByteArray();
    QByteArray body;
    if (reply->isFinished())
        body = reply->readAll();
    else
        reply->abort();
    // SOAP faults come as 500 and are the service's own answer; any other error status (a proxy's page, say) is not.
    const bool fault =
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 500 && SoapReply(body).isValid();
    if (reply->error() != QNetworkReply::NoError && !fault) {
        body.clear();
        m_failure = reply->error() == QNetworkReply::TimeoutError ? tr("Сервис не отвечает")
                                                                  : tr("Ошибка сети: %1").arg(reply->errorString());
        qCritical("Registry service %s: %s", qUtf8Printable(request.url().toString()), qUtf8Printable(m_failure));
    }
    reply->deleteLater();
    return body;
}
