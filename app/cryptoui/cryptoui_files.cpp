// Attached documents: the file dialog, drag and drop, removal, clearing and command-line requests.
#include "cryptoui.h"

#include "dialogseam.h"
#include "fileattacheline2.h"
#include "operationguard.h"
#include "ui_cryptoUI.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {
// A drop brings in at most this many documents.
constexpr int MaxDroppedFiles = 32;
}  // namespace

FileAttacheLine2* CryptoUI::newFileRow(const QString& path)
{
    auto* row = new FileAttacheLine2(path, QString());
    // Closing a row never counts as closing the program's last window (the window may sit in the tray).
    row->setAttribute(Qt::WA_QuitOnClose, false);
    // A row keeps its height, so the rows stack at the top of the panel instead of spreading over it.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(row, SIGNAL(removed(QString)), this, SLOT(removeFile(QString)));
    files.append(row);
    return row;
}

void CryptoUI::addFile(const QString& path)
{
    for (const FileAttacheLine2* row : qAsConst(files)) {
        if (row->fileName() == path) {
            DialogSeam::information(this, tr("Нимбо фарлон"), tr("Файл %1 уже добавлен в список").arg(path),
                                    QMessageBox::Ok);
            return;
        }
    }
    ui->layout->addWidget(newFileRow(path));
    if (files.size() > 1)
        ui->cbOneZip->setEnabled(true);
}

void CryptoUI::attacheFile()
{
    if (isOperationRunning())
        return;
    const QStringList chosen = DialogSeam::getOpenFileNames(this, tr("Прикрепить"), workDir, QString());
    if (chosen.isEmpty())
        return;
    workDir = QFileInfo(chosen.first()).path();
    for (const QString& path : chosen) {
        if (!path.isEmpty())
            addFile(path);
    }
}

void CryptoUI::dragEnterEvent(QDragEnterEvent* event)
{
    // While a worker runs the attached documents stay as they are.
    if (event->mimeData()->hasUrls() && !isOperationRunning())
        event->acceptProposedAction();
}

void CryptoUI::dropEvent(QDropEvent* event)
{
    if (!event->mimeData()->hasUrls() || isOperationRunning())
        return;
    const QList<QUrl> urls = event->mimeData()->urls().mid(0, MaxDroppedFiles);
    for (const QUrl& url : urls) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            addFile(path);
    }
}

void CryptoUI::removeFile(QString fileName)
{
    // The closing row itself leaves the list: a command line may attach one path twice.
    auto* closing = qobject_cast<FileAttacheLine2*>(sender());
    int index = closing ? files.indexOf(closing) : -1;
    for (int i = 0; index < 0 && i < files.size(); ++i) {
        if (files.at(i)->fileName() == fileName)
            index = i;
    }
    if (index >= 0)
        files.removeAt(index);
    if (files.size() < 2)
        ui->cbOneZip->setEnabled(false);
}

void CryptoUI::clearAttachedFiles()
{
    const int count = files.size();
    for (int i = 0; i < count && !files.isEmpty(); ++i) {
        FileAttacheLine2* row = files.first();
        // Hidden first: a row added just now would otherwise still be shown by its layout before it is deleted.
        row->hide();
        row->close();
    }
    files.clear();
    ui->layout->update();
    ui->leSignComment->clear();
    ui->leSignComment_ufssp->clear();
    ui->cbOneZip->setEnabled(false);
}

QStringList CryptoUI::attachedFiles() const
{
    QStringList paths;
    for (const FileAttacheLine2* row : files)
        paths << row->fileName();
    return paths;
}

void CryptoUI::runCommandLine(QStringList args)
{
    if (args.isEmpty())
        return;
    // A worker waiting in a nested event loop never sees its documents change: the request waits for it.
    if (isOperationRunning()) {
        heldRequests.append(args);
        connect(this, &CryptoUI::operationFinished, this, &CryptoUI::runHeldRequests,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        return;
    }

    clearAttachedFiles();
    const QString request = args.takeFirst();
    for (const QString& path : qAsConst(args)) {
        if (path.isEmpty())
            continue;
        FileAttacheLine2* row = newFileRow(path);
        const QFileInfo info(path);
        if (info.exists()) {
            ui->layout->addWidget(row);
            workDir = info.canonicalPath();
        } else {
            // Kept without a visible row, so the operation meets the missing file and reports it.
            row->setParent(this);
            row->hide();
        }
    }
    if (files.size() > 1)
        ui->cbOneZip->setEnabled(true);

    runRequest(request);
}

void CryptoUI::runHeldRequests()
{
    while (!heldRequests.isEmpty() && !isOperationRunning())
        runCommandLine(heldRequests.takeFirst());
}

void CryptoUI::selectOperation(const QString& key)
{
    QComboBox* list = ui->cbCryptoType;
    list->setCurrentIndex(list->findData(key, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void CryptoUI::runRequest(const QString& request)
{
    const int tokenKey = ui->editContainer->currentData(Qt::UserRole).toInt();
    const auto has = [&request](const char* text) { return request.contains(QLatin1String(text)); };
    if (has("-RosReg") || has("-zapret")) {
        runOperation(QStringLiteral("RosReg"), tokenKey, false);
    } else if (has("-fsfr")) {
        runOperation(QStringLiteral("Fsfr"), tokenKey, false);
    } else if (has("-fgis")) {
        runOperation(QStringLiteral("Fgis"), tokenKey, false);
    } else if (has("-RosAlc")) {
        selectOperation(QStringLiteral("RosAlc"));
        bool made = false;
        {
            OperationGuard running(this);
            made = makeRosAlcPackage();
        }
        if (made)
            emit closeNbS(true);
    } else if (has("-ised")) {
        selectOperation(QStringLiteral("ised"));
    } else if (has("-sign")) {
        selectOperation(QStringLiteral("Sign"));
    } else if (has("-crypt")) {
        selectOperation(QStringLiteral("Crypt"));
    } else if (has("-decrypt")) {
        runOperation(QStringLiteral("Decrypt"), tokenKey, false);
    } else if (has("-checksign")) {
        runOperation(QStringLiteral("CheckSign"), tokenKey, false);
    } else if (has("-checkcert")) {
        runOperation(QStringLiteral("CheckCert"), tokenKey, false);
    } else if (has("-addsign")) {
        OperationGuard running(this);
        cosignFiles(false, true);
    } else if (has("-countersig")) {
        OperationGuard running(this);
        countersignFiles(false, true);
    } else if (has("-ufssp")) {
        selectOperation(QStringLiteral("ufssp"));
    }
}
