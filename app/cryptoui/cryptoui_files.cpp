// Attached documents: the file dialog, drag and drop, removal, clearing and command-line requests.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "attachedrowlist.h"
#include "commandline.h"
#include "dialogseam.h"
#include "fileattacheline2.h"
#include "operation.h"
#include "operationguard.h"
#include "ui_cryptoUI.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QScopedValueRollback>
#include <QSet>
#include <QUrl>

namespace {

// A drop brings in at most this many documents.
constexpr int MaxDroppedFiles = 32;

}  // namespace

FileAttacheLine2* CryptoUI::newFileRow(const QString& path, QWidget* parent)
{
    auto* row = new FileAttacheLine2(path, QString(), parent);
    // Closing a row never counts as closing the program's last window (the window may sit in the tray).
    row->setAttribute(Qt::WA_QuitOnClose, false);
    // A row keeps its height, so the rows stack at the top of the panel instead of spreading over it.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The row itself is passed on: asking a signal's sender looks through every row connected to the page.
    connect(row, &FileAttacheLine2::removed, this, [this, row] { forgetRow(row); });
    m_steps->files().append(row);
    return row;
}

FileAttacheLine2* CryptoUI::newListedRow(const QString& path)
{
    // Made inside its group: a row made on its own would be a window first and moved into the list afterwards.
    FileAttacheLine2* row = newFileRow(path, rowList->nextRowParent());
    rowList->place(row);
    return row;
}

void CryptoUI::addFiles(const QStringList& paths)
{
    QSet<QString> attached;
    for (const FileAttacheLine2* row : qAsConst(m_steps->files()))
        attached.insert(row->fileName());
    QStringList duplicates;
    for (const QString& path : paths) {
        if (path.isEmpty())
            continue;
        if (attached.contains(path)) {
            duplicates << path;
            continue;
        }
        attached.insert(path);
        newListedRow(path);
    }
    if (m_steps->files().size() > 1)
        ui->cbOneZip->setEnabled(true);
    for (const QString& path : qAsConst(duplicates))
        DialogSeam::information(this, tr("Нимбо фарлон"), tr("Файл %1 уже добавлен в список").arg(path),
                                QMessageBox::Ok);
}

void CryptoUI::attachAgain(const QStringList& paths)
{
    for (const QString& path : paths)
        newListedRow(path);
    if (m_steps->files().size() > 1)
        ui->cbOneZip->setEnabled(true);
}

void CryptoUI::attacheFile()
{
    if (isOperationRunning())
        return;
    const QStringList chosen = DialogSeam::getOpenFileNames(this, tr("Прикрепить"), m_steps->workDir(), QString());
    if (chosen.isEmpty())
        return;
    m_steps->setWorkDir(QFileInfo(chosen.first()).path());
    addFiles(chosen);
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
    const QList<QUrl> urls = event->mimeData()->urls();
    QStringList paths;
    QStringList leftOut;
    for (int i = 0; i < urls.size(); ++i) {
        const QString path = urls.at(i).toLocalFile();
        if (i < MaxDroppedFiles)
            paths << path;
        else if (!path.isEmpty())
            leftOut << QDir::toNativeSeparators(path);
    }
    addFiles(paths);
    if (!leftOut.isEmpty())
        reportLeftOutDrops(leftOut);
}

void CryptoUI::reportLeftOutDrops(const QStringList& leftOut)
{
    const QString reason = tr("за один раз можно перетащить не больше %1 файлов").arg(MaxDroppedFiles);
    emit log(Message(tr("Добавлены первые %1 перетащенных файла; не добавлено файлов: %2, %3.")
                         .arg(MaxDroppedFiles)
                         .arg(leftOut.size())
                         .arg(reason),
                     1));
    for (const QString& path : leftOut)
        emit log(Message(tr("Файл %1 не добавлен: %2").arg(path, reason), 1));
    // The box names the first few; the log pane keeps the whole list.
    constexpr int namedInBox = 10;
    QString names = leftOut.mid(0, namedInBox).join(QLatin1Char('\n'));
    if (leftOut.size() > namedInBox)
        names += QLatin1Char('\n') + tr("и ещё файлов: %1 (весь список в журнале)").arg(leftOut.size() - namedInBox);
    DialogSeam::warning(this, tr("Нимбо фарлон"),
                        tr("Добавлены первые %1 перетащенных файла: %2. Не добавлено файлов: %3; перетащите их ещё "
                           "раз:\n%4")
                            .arg(MaxDroppedFiles)
                            .arg(reason)
                            .arg(leftOut.size())
                            .arg(names),
                        QMessageBox::Ok);
}

void CryptoUI::removeFile(QString fileName)
{
    for (FileAttacheLine2* row : qAsConst(m_steps->files())) {
        if (row->fileName() == fileName) {
            forgetRow(row);
            return;
        }
    }
}

void CryptoUI::forgetRow(FileAttacheLine2* row)
{
    // Only the closing row itself leaves the list: a command line may attach one path twice.
    if (!m_steps->files().removeOne(row))
        return;
    if (m_steps->files().size() < 2)
        ui->cbOneZip->setEnabled(false);
    rowList->forget(row);
}

void CryptoUI::clearAttachedFiles()
{
    rowList->clear();
    // Rows kept without a place in the list (missing files) are closed on their own.
    const QList<FileAttacheLine2*> rows = m_steps->files();
    m_steps->files().clear();
    for (FileAttacheLine2* row : rows) {
        if (row->parentWidget() == this)
            row->close();
    }
    ui->leSignComment->clear();
    ui->leSignComment_ufssp->clear();
    ui->cbOneZip->setEnabled(false);
}

QStringList CryptoUI::attachedFiles() const
{
    return m_steps->attachedFiles();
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
    // A co-signing request whose certificate label is empty leaves the choice to the clerk.
    m_askSigner = request.contains(QLatin1String("-addsign")) && args.size() >= 2 && args.last().isEmpty();
    QStringList unreadable;
    for (const QString& path : qAsConst(args)) {
        if (path.isEmpty())
            continue;
        if (isUnreadableName(path)) {
            unreadable << shownName(path);
            continue;
        }
        const QFileInfo info(path);
        if (info.exists()) {
            newListedRow(path);
            m_steps->setWorkDir(info.canonicalPath());
        } else {
            // Kept without a visible row, so the operation meets the missing file and reports it.
            newFileRow(path, this)->hide();
        }
    }
    if (m_steps->files().size() > 1)
        ui->cbOneZip->setEnabled(true);

    if (!unreadable.isEmpty() && !refuseUnreadableNames(request, unreadable))
        return;
    runRequest(request);
}

bool CryptoUI::refuseUnreadableNames(const QString& request, const QStringList& names)
{
    for (const QString& name : names)
        emit log(Message(tr("Файл %1 не добавлен: %2").arg(name, unreadableNameReason()), 2));
    const Operation* operation = requestedOperation(request);
    const bool runsNow = operation && operation->request != Operation::Request::Select;
    // A run of the other documents names them in its summary.
    if (runsNow && !m_steps->files().isEmpty()) {
        m_unreadableNames = names;
        return true;
    }
    DialogSeam::critical(this, tr("Ошибка"),
                         tr("Эти файлы не добавлены: их имена не в кодировке UTF-8, программа не может открыть их. "
                            "Переименуйте файлы.\n%1")
                             .arg(names.join(QLatin1Char('\n'))),
                         QMessageBox::Ok);
    return !runsNow;
}

QString CryptoUI::unreadableNameReason()
{
    return tr("имя файла не в кодировке UTF-8, программа не может открыть файл; переименуйте его");
}

void CryptoUI::runHeldRequests()
{
    while (!heldRequests.isEmpty() && !isOperationRunning())
        runCommandLine(heldRequests.takeFirst());
}

void CryptoUI::selectOperation(const QString& key)
{
    QComboBox* list = ui->cbCryptoType;
    const int index = list->findData(key, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0 && findOperation(key)) {
        showHiddenOperation(*findOperation(key));
        return;
    }
    list->setCurrentIndex(index);
}

void CryptoUI::runRequest(const QString& request)
{
    const Operation* found = requestedOperation(request);
    if (!found)
        return;
    const Operation& operation = *found;
    // A token pulled out since the last refresh is shown as unavailable before the request signs anything.
    if (operation.request != Operation::Request::Select && operation.has(Operation::Certificate))
        fillCertList();
    const int tokenKey = ui->editContainer->currentData(Qt::UserRole).toInt();
    m_requestCertRefused = false;
    {
        const QScopedValueRollback<bool> inRequest(m_inRequest, true);
        runRequestedOperation(operation, tokenKey);
    }
    if (m_requestCertRefused)
        waitForCertificateChoice(operation);
}

void CryptoUI::runRequestedOperation(const Operation& operation, int tokenKey)
{
    const QString key = QLatin1String(operation.key);
    switch (operation.request) {
    case Operation::Request::Select:
        selectOperation(key);
        break;
    case Operation::Request::Run:
        runOperation(key, tokenKey, false);
        break;
    case Operation::Request::RunRequest: {
        const OperationGuard running(this);
        if (running)
            operation.run(*this, {tokenKey, false, true});
        break;
    }
    case Operation::Request::RunAndClose: {
        selectOperation(key);
        bool made = false;
        {
            const OperationGuard running(this);
            made = running && operation.runAndClose(*this, {tokenKey, false, true});
        }
        if (made)
            emit closeNbS(true);
        break;
    }
    }
}
