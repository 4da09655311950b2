// The cloud sharing client of the page: availability probe, uploads with their progress and links, and the list of
// files the user uploaded before.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "dialogseam.h"
#include "networkstate.h"
#include "operationguard.h"
#include "serviceconfig.h"
#include "ui_cryptoUI.h"
#include "uploadedfilesdialog.h"
#include "uploadlinksdialog.h"

#include <QCryptographicHash>
#include <QHttpMultiPart>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QTimer>

namespace {

constexpr int CloudRetryMs = 30000;
constexpr int MaxUploadBytes = 20971520;

// What an upload request carries for its reply: the run it belongs to, the file name and its documents.
constexpr QNetworkRequest::Attribute RunAttribute = QNetworkRequest::User;
constexpr QNetworkRequest::Attribute FileAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 1);
constexpr QNetworkRequest::Attribute SourcesAttribute = QNetworkRequest::Attribute(QNetworkRequest::User + 2);

QString refusedReply()
{
    return QStringLiteral("Неверный параметр запроса");
}

QString uploadAddress()
{
    return services::webServiceBase() + QStringLiteral("/api/sharing/download");
}

// The user's id at the service: MD5 of the hardware address text of the first interface that is not a loopback one.
QByteArray cloudUserId()
{
    QString address;
    for (const QNetworkInterface& entry : QNetworkInterface::allInterfaces()) {
        if (!entry.flags().testFlag(QNetworkInterface::IsLoopBack)) {
            address = entry.hardwareAddress();
            break;
        }
    }
    return QCryptographicHash::hash(address.toLatin1(), QCryptographicHash::Md5).toHex();
}

// A line of the service's list of uploaded files as rich text of our own: a link to one of the service's upload
// addresses keeps that address and its name as text; anything else shows as the text it reads.
QString uploadedFileLine(const QString& line, const QString& base)
{
    static const QRegularExpression link(QStringLiteral("^\\s*<a href='([^'<>\"]*)'>(.*)</a>\\s*$"));
    const QRegularExpressionMatch match = link.match(line);
    const QString address = match.captured(1);
    if (!match.hasMatch() || !address.startsWith(base + QStringLiteral("/api/sharing/upload/")))
        return QTextDocumentFragment::fromHtml(line).toPlainText().toHtmlEscaped();
    return QStringLiteral("<a href='%1'>%2</a>")
        .arg(address.toHtmlEscaped(), QTextDocumentFragment::fromHtml(match.captured(2)).toPlainText().toHtmlEscaped());
}

// A quoted file name of a form part: a double quote or a line break cannot end the header early.
QByteArray quotedFileName(const QString& fileName)
{
    QByteArray name = fileName.toUtf8();
    name.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + name + '"';
}

}  // namespace

void CryptoUI::cloudCheck()
{
    QNetworkRequest request{QUrl(uploadAddress())};
    request.setRawHeader("content-type", "application/x-www-form-urlencoded");
    // Nothing is sent when no interface could carry it.
    const int error = networkstate::hostReachable(request.url().host())
                          ? loader.httpRequestErrorBlocking(request, QByteArray())
                          : int(QNetworkReply::HostNotFoundError);
    if (!cloudRetryTimer) {
        cloudRetryTimer = new QTimer(this);
        cloudRetryTimer->setSingleShot(true);
        cloudRetryTimer->setInterval(CloudRetryMs);
        connect(cloudRetryTimer, &QTimer::timeout, this, &CryptoUI::cloudCheck);
    }
    const bool changed = error != cloudError;
    cloudError = error;
    if (error == 0) {
        cloudRetryTimer->stop();
        ui->pbLoadToCloud->setEnabled(true);
        ui->pbLoadToCloud->setToolTip(tr("Загрузить в облако"));
        return;
    }
    if (changed)
        qCritical("network error %d", error);
    ui->pbLoadToCloud->setEnabled(false);
    ui->pbLoadToCloud->setToolTip(tr("Сервис недоступен"));
    // One retry chain: a probe already waiting is not doubled.
    if (!cloudRetryTimer->isActive())
        cloudRetryTimer->start();
}

void CryptoUI::uploadToCloud(QByteArray data, QString fileName, QStringList sources)
{
    if (data.size() > MaxUploadBytes) {
        DialogSeam::information(this, tr("Нимбо.подпись"),
                                tr("Размер загружаемого файла не может быть больше 20 Мегабайт"), QMessageBox::Ok);
        // No request is sent for it: the run cannot succeed whole.
        logNotUploaded(fileName, tr("размер файла больше 20 Мегабайт"));
        m_upload.failed = true;
        m_upload.failedSources += sources;
        return;
    }

    auto* multiPart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart filePart;
    filePart.setRawHeader("Content-Disposition", "form-data; name=\"loadfile\"; filename=" + quotedFileName(fileName));
    filePart.setRawHeader("Content-Type", "application/octet-stream");
    filePart.setBody(data);
    QHttpPart userPart;
    userPart.setRawHeader("Content-Disposition", "form-data; name=\"has_user\"");
    userPart.setBody(cloudUserId());
    multiPart->append(filePart);
    multiPart->append(userPart);

    QNetworkRequest request{QUrl(uploadAddress())};
    request.setAttribute(RunAttribute, m_upload.id);
    request.setAttribute(FileAttribute, fileName);
    request.setAttribute(SourcesAttribute, sources);
    ++m_upload.sent;
    loader.httpRequest(request, multiPart);
}

void CryptoUI::beginUploadRun(const QStringList& sources)
{
    // A run still waiting for replies is left to the log: its replies no longer count.
    if (m_upload.sent > 0)
        endUploadRun();
    m_upload.sources = sources;
}

void CryptoUI::sealUploadRun()
{
    m_upload.sealed = true;
    endUploadRunWhenAnswered();
}

void CryptoUI::onUploadloadProgressChanged(qlonglong bytesReceived, qlonglong bytesTotal)
{
    // Progress still queued for the requests of an ended run does not bring the progress page back.
    if (m_upload.sent == 0)
        return;
    ui->stackedWidget_ProgressBar->setCurrentWidget(ui->progressPage);
    ui->ProgressBar->setMaximum(int(bytesTotal));
    ui->ProgressBar->setValue(int(bytesReceived));
    qDebug("%lld  %lld", bytesReceived, bytesTotal);
}

void CryptoUI::onUploadReplied(QNetworkRequest request, QByteArray baReply)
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
    onReplyData(baReply);
}

void CryptoUI::onUploadFailed(QNetworkRequest request, QNetworkReply::NetworkError error, QString failure)
{
    const QString reason =
        error == QNetworkReply::OperationCanceledError ? tr("загрузка отменена") : tr("ошибка сети: %1").arg(failure);
    const QString fileName = request.attribute(FileAttribute).toString();
    if (request.attribute(RunAttribute).toInt() == m_upload.id)
        uploadFailed(fileName, reason, request.attribute(SourcesAttribute).toStringList());
    else
        logNotUploaded(fileName, reason);
}

void CryptoUI::uploadFailed(const QString& fileName, const QString& reason, const QStringList& sources)
{
    logNotUploaded(fileName, reason);
    m_upload.failed = true;
    m_upload.failedSources += sources;
    ++m_upload.answered;
    endUploadRunWhenAnswered();
}

void CryptoUI::logNotUploaded(const QString& fileName, const QString& reason)
{
    emit log(Message(tr("Файл %1 не загружен в облако: %2").arg(fileName, reason), 2));
}

void CryptoUI::logUploaded(const QString& fileName, const QString& reply)
{
    const QString address = reply.contains(QLatin1Char(';')) ? reply.section(QLatin1Char(';'), 1) : reply;
    emit log(Message(tr("Файл %1 загружен в облако: %2").arg(fileName, address.trimmed())));
}

void CryptoUI::endUploadRun()
{
    // Taken uploads of a run that did not succeed whole are named in the log pane, their sources kept.
    for (int i = 0; i < m_upload.links.size(); ++i)
        logUploaded(m_upload.linkFiles.value(i), m_upload.links.at(i));
    // The documents of failed uploads are attached again to be tried again, unless another run has them now.
    if (!isOperationRunning()) {
        const QStringList attached = attachedFiles();
        QStringList again;
        for (const QString& source : qAsConst(m_upload.failedSources)) {
            if (!attached.contains(source) && !again.contains(source))
                again << source;
        }
        for (const QString& source : qAsConst(again))
            newListedRow(source);
        if (files.size() > 1)
            ui->cbOneZip->setEnabled(true);
    }
    const int next = m_upload.id + 1;
    m_upload = UploadRun();
    m_upload.id = next;
    ui->stackedWidget_ProgressBar->setCurrentWidget(ui->buttonPage);
}

void CryptoUI::abortUpload()
{
    m_upload.failed = true;
    endUploadRun();
}

void CryptoUI::onReplyData(QByteArray baReply)
{
    m_upload.links.append(QString::fromUtf8(baReply));
    ++m_upload.answered;
    endUploadRunWhenAnswered();
}

void CryptoUI::endUploadRunWhenAnswered()
{
    if (!m_upload.sealed || m_upload.answered < m_upload.sent)
        return;
    if (m_upload.failed || m_upload.sent == 0) {
        if (m_upload.sent > 0 && !m_upload.sources.isEmpty())
            emit log(Message(tr("Исходные файлы не удалены: не все файлы загружены в облако."), 1));
        endUploadRun();
        return;
    }
    const QStringList links = m_upload.links;
    const QStringList sources = m_upload.sources;
    m_upload.links.clear();
    endUploadRun();
    m_steps->removeSources(sources);

    UploadLinksDialog dialog(links, this);
    DialogSeam::exec(&dialog);
}

void CryptoUI::getUserUploadedFiles()
{
    const OperationGuard running(this);
    if (!running)
        return;
    const QString base = services::webServiceBase();
    const QByteArray reply = loader.httpGetBlocking(
        QNetworkRequest(QUrl(base + QStringLiteral("/api/sharing/list_file/") + QString::fromLatin1(cloudUserId()))));
    const QString text = QString::fromUtf8(reply);
    if (!text.contains(QStringLiteral("<a href='") + base + QStringLiteral("/api/sharing/upload/"))) {
        DialogSeam::information(this, tr("Нимбо.подпись"), tr("Не удалось загрузить список загруженных файлов"),
                                QMessageBox::Ok);
        return;
    }

    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n')))
        lines << uploadedFileLine(line, base);
    UploadedFilesDialog dialog(lines, this);
    DialogSeam::exec(&dialog);
}
