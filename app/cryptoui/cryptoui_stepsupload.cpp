// The upload runs of the shared steps: each output of a run sent to the cloud service, the replies counted, and at
// the end of a run its sources removed and its links shown, or what was not taken named in the log pane.
#include "cryptoui_steps.h"

#include "cloudservice.h"
#include "dialogseam.h"
#include "httploader.h"
#include "serviceconfig.h"
#include "uploadlinksdialog.h"

#include <QHttpMultiPart>
#include <QMessageBox>

namespace {

constexpr int MaxUploadBytes = 20971520;

// What an upload request carries for its reply: the run it belongs to, the file name and its documents.
constexpr QNetworkRequest::Attribute RunAttribute = QNetworkRequest::User;
constexpr QNetworkRequest::Attribute FileAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
constexpr QNetworkRequest::Attribute SourcesAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);

QString refusedReply()
{
    return QStringLiteral("Неверный параметр запроса");
}

// A quoted file name of a form part: a double quote or a line break cannot end the header early.
QByteArray quotedFileName(const QString& fileName)
{
    QByteArray name = fileName.toUtf8();
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + name + '"';
}

}  // namespace

void PageSteps::connectUploads()
{
    connect(m_loader, &HttpLoader::replyReceived, this, &PageSteps::uploadReplied);
    connect(m_loader, &HttpLoader::requestFailed, this,
            [this](QNetworkRequest request, QNetworkReply::NetworkError error, QString failure) {
                uploadNotTaken(request, error == QNetworkReply::OperationCanceledError
                                            ? tr("загрузка отменена")
                                            : tr("ошибка сети: %1").arg(failure));
            });
}

void PageSteps::uploadToCloud(const QByteArray& data, const QString& fileName, const QStringList& sources)
{
    if (data.size() > MaxUploadBytes) {
        DialogSeam::information(m_dialogParent, tr("Нимбо.подпись"),
                                tr("Размер загружаемого файла не может быть больше 20 Мегабайт"), QMessageBox::Ok);
        // No request is sent for it: the run cannot succeed whole.
        const QString reason = tr("размер файла больше 20 Мегабайт");
        logNotUploaded(fileName, reason);
        m_upload.failed = true;
        m_upload.failedSources += sources;
        m_upload.notTaken.append(qMakePair(fileName, reason));
        return;
    }

    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"loadfile\"; filename=" + quotedFileName(fileName));
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    filePart.setBody(data);
    QHttpPart userPart;
    userPart.setRawHeader("Content-Disposition", "form-data; name=\"has_user\"");
    userPart.setBody(cloudservice::userId());
    multiPart->append(filePart);
    multiPart->append(userPart);

    QNetworkRequest request{QUrl(cloudservice::uploadAddress())};
    request.setAttribute(RunAttribute, m_upload.id);
    request.setAttribute(FileAttribute, fileName);
    request.setAttribute(SourcesAttribute, sources);
    ++m_upload.sent;
    m_loader->httpRequest(request, multiPart);
}

void PageSteps::beginUploadRun(const QStringList& sources)
{
    // A run still waiting for replies is left to the log: its replies no longer count.
    if (m_upload.sent > 0)
        endUploadRun();
    m_upload.sources = sources;
}

void PageSteps::sealUploadRun()
{
    m_upload.sealed = true;
    endUploadRunWhenAnswered();
}

void PageSteps::uploadReplied(const QNetworkRequest& request, const QByteArray& baReply)
{
    const QString text = QString::fromUtf8(baReply);
    const QString fileName = request.attribute(FileAttribute).toString();
    const bool current = request.attribute(RunAttribute).toInt() == m_upload.id;
    QString reason;
    if (text == refusedReply()) {
        reason = refusedReply();
    } else if (!text.contains(services::webServiceBase())) {
        // Only a link shows that the service kept the file: without one the sources stay and nothing reads as done.
        qCritical("The cloud service answered the upload of %s without a link", qUtf8Printable(fileName));
        reason = tr("сервис не вернул ссылку на файл");
    }
    if (!current) {
        // A reply of an ended run: what the service took is still shown.
        if (reason.isEmpty())
            logUploaded(fileName, text);
        else
            logNotUploaded(fileName, reason);
        return;
    }
    if (!reason.isEmpty()) {
        uploadFailed(fileName, reason, request.attribute(SourcesAttribute).toStringList());
        return;
    }
    m_upload.linkFiles << fileName;
    linkReplied(baReply);
}

void PageSteps::uploadNotTaken(const QNetworkRequest& request, const QString& reason)
{
    const QString fileName = request.attribute(FileAttribute).toString();
    if (request.attribute(RunAttribute).toInt() == m_upload.id)
        uploadFailed(fileName, reason, request.attribute(SourcesAttribute).toStringList());
    else
        logNotUploaded(fileName, reason);
}

void PageSteps::uploadFailed(const QString& fileName, const QString& reason, const QStringList& sources)
{
    logNotUploaded(fileName, reason);
    m_upload.failed = true;
    m_upload.failedSources += sources;
    m_upload.notTaken.append(qMakePair(fileName, reason));
    ++m_upload.answered;
    endUploadRunWhenAnswered();
}

void PageSteps::logNotUploaded(const QString& fileName, const QString& reason)
{
    emit log(Message(tr("Файл %1 не загружен в облако: %2").arg(fileName, reason), 2));
}

void PageSteps::logUploaded(const QString& fileName, const QString& reply)
{
    const QString address = reply.contains(QLatin1Char(';')) ? reply.section(QLatin1Char(';'), 1) : reply;
    emit log(Message(tr("Файл %1 загружен в облако: %2").arg(fileName, address.trimmed())));
}

void PageSteps::endUploadRun()
{
    // Taken uploads of a run that did not succeed whole are named in the log pane, their sources kept.
    for (int i = 0; i < m_upload.links.size(); ++i)
        logUploaded(m_upload.linkFiles.value(i), m_upload.links.at(i));
    const QStringList failedSources = m_upload.failedSources;
    const int next = m_upload.id + 1;
    m_upload = UploadRun();
    m_upload.id = next;
    emit uploadRunEnded(failedSources);
}

void PageSteps::abortUpload()
{
    m_upload.failed = true;
    endUploadRun();
}

void PageSteps::linkReplied(const QByteArray& baReply)
{
    m_upload.links.append(QString::fromUtf8(baReply));
    ++m_upload.answered;
    endUploadRunWhenAnswered();
}

void PageSteps::endUploadRunWhenAnswered()
{
    if (!m_upload.sealed || m_upload.answered < m_upload.sent)
        return;
    if (m_upload.failed || m_upload.sent == 0) {
        // A run whose requests went out ends with its summary, as every run that did not succeed whole; a run that
        // sent nothing has had its box.
        const bool summarized = m_upload.sent > 0 && !m_upload.notTaken.isEmpty();
        RunSummary summary;
        if (summarized) {
            for (const QString& fileName : qAsConst(m_upload.linkFiles))
                summary.addUploaded(fileName);
            for (const QPair<QString, QString>& failure : qAsConst(m_upload.notTaken))
                summary.addFailure(failure.first, failure.second);
            if (!m_upload.sources.isEmpty()) {
                summary.setSourcesKept(tr("не все файлы загружены в облако"));
                emit log(Message(tr("Исходные файлы не удалены, так как не все файлы загружены в облако."), 1));
            }
        }
        endUploadRun();
        if (summarized)
            DialogSeam::critical(m_dialogParent, tr("Ошибка"), summary.text(QString()), QMessageBox::Ok);
        return;
    }
    const QStringList links = m_upload.links;
    const QStringList sources = m_upload.sources;
    // While the program ends no dialog is shown: the links stay with the run, whose end logs them.
    if (!DialogSeam::closing())
        m_upload.links.clear();
    endUploadRun();
    removeSources(sources);

    UploadLinksDialog dialog(links, m_dialogParent);
    DialogSeam::exec(&dialog);
}
