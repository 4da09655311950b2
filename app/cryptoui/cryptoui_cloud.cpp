// The cloud sharing client of the page: availability probe, the progress of the uploads (sent by the shared steps)
// and the list of files the user uploaded before.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "cloudservice.h"
#include "dialogseam.h"
#include "networkstate.h"
#include "operationguard.h"
#include "serviceconfig.h"
#include "ui_cryptoUI.h"
#include "uploadedfilesdialog.h"

#include <QRegularExpression>
#include <QTextDocumentFragment>
#include <QTimer>

namespace {

constexpr int CloudRetryMs = 30000;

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

}  // namespace

void CryptoUI::cloudCheck()
{
    QNetworkRequest request{QUrl(cloudservice::uploadAddress())};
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

void CryptoUI::onUploadloadProgressChanged(qlonglong bytesReceived, qlonglong bytesTotal)
{
    // Progress still queued for the requests of an ended run does not bring the progress page back.
    if (!m_steps->uploadsPending())
        return;
    ui->stackedWidget_ProgressBar->setCurrentWidget(ui->progressPage);
    ui->ProgressBar->setMaximum(int(bytesTotal));
    ui->ProgressBar->setValue(int(bytesReceived));
    qDebug("%lld  %lld", bytesReceived, bytesTotal);
}

void CryptoUI::getUserUploadedFiles()
{
    const OperationGuard running(this);
    if (!running)
        return;
    const QString base = services::webServiceBase();
    const QByteArray reply = loader.httpGetBlocking(QNetworkRequest(
        QUrl(base + QStringLiteral("/api/sharing/list_file/") + QString::fromLatin1(cloudservice::userId()))));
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
