// FSFR portal upload: Submit, notice download, verdict; every way out ends in one result or failure and self-deletion.
#include "fsfrloader.h"

#include "appsettings.h"
#include "boundednetwork.h"
#include "replyfailure.h"
#include "serviceconfig.h"
#include "soapreply.h"
#include "xmltext.h"

#include <QNetworkReply>
#include <QNetworkRequest>

// The limits are read from the settings once, here, and every later request of this loader uses
// them unless setTransferTimeout changes the idle part. Both the Submit POST and the notice GET
// end in the manager's finished signal, so onFinished is the one entry point for replies.
FsfrLoader::FsfrLoader(QObject* parent) : QObject(parent), manager(new BoundedNetworkAccessManager(this))
{
    NetworkLimits limits;
    limits.totalMs = settingNumber(Setting::UploadTimeoutMs);
    limits.idleMs = settingNumber(Setting::IdleTimeoutMs);
    limits.maxBody = MaxReplySize;
    manager->setLimits(limits);
    connect(manager, &QNetworkAccessManager::finished, this, &FsfrLoader::onFinished);
}

void FsfrLoader::setTransferTimeout(int ms)
{
    // Only the idle limit changes; the total time and the reply size cap set in the constructor
    // are kept.
    NetworkLimits limits = manager->limits();
    limits.idleMs = ms;
    manager->setLimits(limits);
}

QByteArray FsfrLoader::submitEnvelope(const QString& serviceNamespace, const QByteArray& report, const QDateTime& now)
{
    // The namespace is XML-escaped and the report goes in as Base64, whose characters need no
    // escaping. The document name is Document_ followed by the local time as yyyy_MM_dd__hh_mm_ss.
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<soap12:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
               " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
               " xmlns:soap12=\"http://www.w3.org/2003/05/soap-envelope\">\n"
               "<soap12:Body>\n"
               "<Submit xmlns=\"%1\">\n"
               "<name>Document_%2</name>\n"
               "<body>%3</body>\n"
               "</Submit>\n"
               "</soap12:Body>\n"
               "</soap12:Envelope>")
        .arg(xmlEscaped(serviceNamespace), now.toString(QStringLiteral("yyyy_MM_dd__hh_mm_ss")),
             QString::fromLatin1(report.toBase64()))
        .toUtf8();
}

QString FsfrLoader::verdictText(const QByteArray& status)
{
    static const QList<QPair<QByteArray, QString>> verdicts{
        {"SignatureCorrect", QStringLiteral("ЭЦП корректна")},
        {"SignatureError", QStringLiteral("Ошибка проверки ЭЦП")},
        {"Accepted", QStringLiteral("Документ принят к обработке")},
        {"PackageNotRegistered", QStringLiteral("Документ не принят к обработке")},
        {"IncomingNumberAssotiated", QStringLiteral("Документу присвоен входящий номер")},
        {"InvalidScheme", QStringLiteral("Документ не соответствует структуре отчета")},
        {"InvalidSignature", QStringLiteral("Подпись не легитимна")},
        {"ReportInvalid", QStringLiteral("Не найдены необходимые поля в документе")},
        {"Processing", QStringLiteral("Документ загружен в систему")},
    };
    // The table is searched in order. An empty or unlisted status falls through to the unknown
    // text, and onNotice passes an empty one when the notice failed.
    for (const auto& verdict : verdicts) {
        if (verdict.first == status)
            return verdict.second;
    }
    return QStringLiteral("Статус не известен");
}

QString FsfrLoader::noticeFileName(const QByteArray& contentDisposition)
{
    QString name;
    const QStringList parts = QString::fromUtf8(contentDisposition).split(QLatin1Char(';'));
    // Only the first part containing filename= counts, and 9 is the length of that key. Example:
    // filename="a/b.zip" gives a/b.zip once the quotes are removed.
    for (const QString& part : parts) {
        const int at = part.indexOf(QLatin1String("filename="));
        if (at >= 0) {
            name = part.mid(at + 9).remove(QLatin1Char('"'));
            break;
        }
    }
    // The portal names the file; it does not choose the folder.
    name = name.mid(qMax(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\'))) + 1);
    // The mid call keeps what follows the last slash of either kind, so a/b.zip becomes b.zip.
    // With no slash, both indexes are -1 and the whole name stays. A name that ends in a slash
    // becomes empty and gets the fallback name.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("Уведомление.zip");
    return name;
}

void FsfrLoader::httpRequest(QByteArray data)
{
    // The Host and Content-Length headers are set by hand, and the length is taken from the same
    // body that is posted.
    const QByteArray body = submitEnvelope(services::fsfrNamespace(), data, QDateTime::currentDateTime());
    QNetworkRequest request(QUrl(services::fsfrUrl()));
    request.setRawHeader("Host", services::fsfrHost().toUtf8());
    request.setRawHeader("Content-type", "application/soap+xml; charset=utf-8");
    request.setRawHeader("Content-Length", QByteArray::number(body.size()));
    manager->post(request, body);
}

void FsfrLoader::onFinished(QNetworkReply* reply)
{
    // The reply is deleted later in every case, even after the loader has reported. Replies that
    // end after the result are therefore freed and never report twice.
    reply->deleteLater();
    if (m_done)
        return;
    // Once Submit has answered, the report is on the portal: a notice that does not come, for whatever reason
    // (its limits included), leaves the verdict unknown rather than calling the upload failed.
    if (reply->operation() == QNetworkAccessManager::PostOperation)
        onSubmitted(reply);
    else
        onNotice(reply);
}

void FsfrLoader::onSubmitted(QNetworkReply* reply)
{
    // A network error or a non-2xx status from Submit means the report never reached the portal,
    // so the upload ends in failed.
    const QString failure = replyFailureText(reply);
    if (!failure.isEmpty()) {
        fail(failure);
        return;
    }
    const QString id = SoapReply(reply->readAll()).text(QStringLiteral("SubmitResult"));
    if (id.isEmpty()) {
        fail(tr("Портал не вернул номер принятого отчёта"));
        return;
    }
    QString base = services::fsfrNoticeUrl();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // The base gets exactly one slash before the notice path. The id is percent-encoded, so it
    // stays a single path segment even if it holds a slash or query characters.
    const QUrl url(base + QStringLiteral("Home/Notification/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
    manager->get(QNetworkRequest(url));
}

void FsfrLoader::onNotice(QNetworkReply* reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        // A failed notice still ends in result rather than failed: the verdict is unknown, the
        // name is the fallback and the data is empty.
        finish(verdictText(QByteArray()), noticeFileName(QByteArray()), QByteArray());
        return;
    }
    finish(verdictText(reply->rawHeader("FFMS-notification-status")),
           noticeFileName(reply->rawHeader("Content-Disposition")), reply->readAll());
}

void FsfrLoader::fail(const QString& reason)
{
    // m_done is set before the signal, so any reply that finishes later is only deleted.
    // deleteLater lets the object outlive the slots that run directly from the emit.
    m_done = true;
    qCritical("The upload to the portal failed: %s", qUtf8Printable(reason));
    emit failed(reason);
    deleteLater();
}

void FsfrLoader::finish(const QString& text, const QString& name, const QByteArray& data)
{
    // Same order as fail: mark the loader done, report once, then delete it on a later event-loop
    // pass.
    m_done = true;
    emit result(text, name, data);
    deleteLater();
}
