// The shared steps of the page's workers: the run, the loop over the documents with its failures and summary,
// reading a document and the end of an operation.
#include "cryptoui_steps.h"

#include "dialogseam.h"
#include "heldsize.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A failure as the log pane gives it: the text, the document's file name unless the text names it, and the reason.
QString failureText(const QString& text, const QString& fileName, const QString& reason)
{
    QString line = text;
    if (!fileName.isEmpty() && !text.contains(fileName))
        line += QLatin1Char(' ') + fileName;
    return reason.isEmpty() ? line : QCoreApplication::translate("CryptoUI", "%1: %2").arg(line, reason);
}

// Why a document could not be opened for reading. The system is asked again: what ran after the failed open may
// have changed errno.
QString openFailureReason(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const int failure = fd < 0 ? errno : 0;
    if (fd >= 0)
        ::close(fd);
    switch (failure) {
    case ENOENT:
    case ENOTDIR:
        return QCoreApplication::translate("PageSteps", "файл не найден");
    case EACCES:
    case EPERM:
        return QCoreApplication::translate("PageSteps", "нет прав на чтение файла");
    case EMFILE:
    case ENFILE:
        return QCoreApplication::translate("PageSteps", "открыто слишком много файлов");
    default:
        return QCoreApplication::translate("PageSteps", "не удалось открыть файл");
    }
}

}  // namespace

PageSteps::PageSteps(QWidget* dialogParent, HttpLoader* loader) : m_dialogParent(dialogParent), m_loader(loader)
{
    connectUploads();
}

void PageSteps::beginRun(const QStringList& refusedNames, const QString& reason)
{
    m_running = true;
    m_writtenOutputs.clear();
    m_run.clear();
    // Documents of the request refused for their names are failures of this run, named in its summary.
    m_refusedInRun = refusedNames;
    for (const QString& name : refusedNames)
        m_run.addFailure(name, reason);
    m_holdBoxes = !refusedNames.isEmpty();
}

void PageSteps::endRun()
{
    m_running = false;
}

DocumentsOutcome PageSteps::forEachDocument(const QStringList& paths, const DocumentStepFunction& step)
{
    // The boxes of a run of several documents wait for its summary.
    m_holdBoxes = m_holdBoxes || paths.size() > 1;
    // A run that already has a failure (a document refused for its name) is not all good.
    bool allGood = !m_run.hasFailures();
    for (const QString& path : paths) {
        m_lastFailure.clear();
        m_lastFailureText.clear();
        const DocumentStep answer = step(path);
        if (answer == DocumentStep::Stop) {
            // A failure that stops the run is named with the others held back so far.
            if (!m_lastFailure.isEmpty())
                m_run.addFailure(path, m_lastFailure);
            showHeldFailures(QString());
            return DocumentsOutcome::Stopped;
        }
        if (answer == DocumentStep::Failed) {
            allGood = false;
            m_run.addFailure(path, m_lastFailure);
        } else if (answer == DocumentStep::Skipped && !m_lastFailure.isEmpty()) {
            m_run.addFailure(path, m_lastFailure);
        }
    }
    return allGood ? DocumentsOutcome::AllDone : DocumentsOutcome::SomeFailed;
}

void PageSteps::documentError(const QString& text, const QString& reason, const QString& title)
{
    m_lastFailure = reason.isEmpty() ? text : reason;
    m_lastFailureText = text;
    if (m_holdBoxes)
        return;
    // The reason of the engine or the token goes in the box's details; the summary gives it in the log pane.
    QMessageBox box(QMessageBox::Critical, title.isEmpty() ? tr("Ошибка") : title, text, QMessageBox::Ok,
                    m_dialogParent);
    if (!reason.isEmpty() && !text.contains(reason))
        box.setDetailedText(reason);
    DialogSeam::exec(&box);
}

void PageSteps::showHeldFailures(const QString& folder)
{
    if (m_holdBoxes && m_run.hasFailures())
        DialogSeam::critical(m_dialogParent, tr("Ошибка"), m_run.text(folder), QMessageBox::Ok);
    m_holdBoxes = false;
}

void PageSteps::summarizeRun(const QString& folder)
{
    const QString summary = m_run.text(folder);
    if (!summary.isEmpty() && (m_holdBoxes || m_run.hasFailures() || m_run.hasNotWritten())) {
        Message line(summary.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")),
                     m_run.hasFailures()     ? 2
                     : m_run.hasNotWritten() ? 1
                                             : 0,
                     folder);
        line.markup = true;
        emit log(line);
    }
    showHeldFailures(folder);
    // The failed documents stay attached, so they can be tried again.
    QStringList kept;
    for (const QString& path : m_run.failedDocuments()) {
        if (!m_refusedInRun.contains(path))
            kept << path;
    }
    m_refusedInRun.clear();
    emit keepAttached(kept);
}

void PageSteps::finishOperation(bool succeeded, const QString& text, const QString& folder)
{
    // The folder the outputs went to: the one chosen, else the one the last output was written into.
    const QString link = !folder.isEmpty()           ? QDir(folder).absolutePath()
                         : m_run.written().isEmpty() ? QString()
                                                     : QFileInfo(m_run.written().last()).absolutePath();
    if (succeeded) {
        showSuccess(text);
        emit log(Message(text, 0, link));
    }
    summarizeRun(link);
}

FileRead PageSteps::openAttachedFile(const QString& path, QFile* file, bool emptyAllowed)
{
    file->setFileName(path);
    if (!file->open(QIODevice::ReadOnly)) {
        documentError(tr("Не удалось открыть файл\n%1").arg(path), openFailureReason(path));
        return FileRead::NotOpened;
    }
    if (file->size() == 0 && !file->isSequential() && !emptyAllowed)
        return refuseEmpty(path);
    return FileRead::Ok;
}

FileRead PageSteps::refuseEmpty(const QString& path)
{
    documentError(tr("Файл %1 не содержит данных.").arg(QFileInfo(path).fileName()), tr("файл не содержит данных"));
    return FileRead::Empty;
}

FileRead PageSteps::readAttachedFile(const QString& path, QByteArray* data, bool emptyAllowed)
{
    QFile file;
    const FileRead opened = openAttachedFile(path, &file, emptyAllowed);
    if (opened != FileRead::Ok)
        return opened;
    // A file larger than one array can hold is refused unread, not read as empty.
    if (file.size() > heldsize::MaxMessage) {
        documentError(heldsize::tooLargeText(QFileInfo(path).fileName(), file.size(), heldsize::MaxMessage));
        return FileRead::TooLarge;
    }
    *data = file.readAll();
    file.close();
    if (data->isEmpty() && !emptyAllowed)
        return refuseEmpty(path);
    return FileRead::Ok;
}

FileRead PageSteps::askSignedData(const QString& signaturePath, QByteArray* data, QString* dataPath)
{
    const QFileInfo signature(signaturePath);
    *dataPath = DialogSeam::getOpenFileName(
        m_dialogParent, tr("Укажите файл исходных данных для открепленной подписи ") + signature.fileName(),
        signature.canonicalPath(), QStringLiteral("*.*"));
    if (dataPath->isEmpty()) {
        documentError(tr("Не удалось открыть файл\n%1").arg(*dataPath), tr("не указан файл исходных данных"));
        return FileRead::NotOpened;
    }
    return readAttachedFile(*dataPath, data);
}

void PageSteps::showFailure(const QString& text, const QString& fileName, const QString& reason)
{
    showFailureBox(text, reason);
    emit log(Message(failureText(text, fileName, reason), 2));
}

void PageSteps::showRunStopped(const QString& text, const QString& path, const QString& reason, bool toCloud,
                               const QString& title)
{
    // The document's own failure through documentError: its box was shown unless boxes are held.
    const bool boxShown = !m_lastFailure.isEmpty() && !m_holdBoxes;
    const bool ownWords = text.isEmpty();
    // The document's own failure, or its reason alone when it had no box (the user kept a file there).
    const QString failure = !ownWords ? text : m_lastFailureText.isEmpty() ? m_lastFailure : m_lastFailureText;
    // A failure of the document's own without a reason apart from its text.
    const QString why = !reason.isEmpty() ? reason : m_lastFailure == failure ? QString() : m_lastFailure;
    m_lastFailure.clear();
    m_lastFailureText.clear();
    const QString line = QString(failure).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // The document's own failure as it was noted, so that it joins the one noted before.
    m_run.addFailure(path, !why.isEmpty() ? why : ownWords ? failure : line);
    QString folder;
    const QString files = stoppedRunFiles(toCloud, &folder);
    // The sentence on the run's files names what was written: the list of failures leaves it out.
    if (m_holdBoxes && m_run.failedDocuments().size() > 1)
        showFailureBox(m_run.unfinishedText() + QLatin1Char('\n') + files, QString(), title);
    else if (!boxShown)
        showFailureBox(failure + QLatin1Char('\n') + files, why, title);
    m_holdBoxes = false;
    // The log line names the document unless its text does or is the document's own failure; a box with its own
    // title is the device's, not the document's.
    const bool named = ownWords || !title.isEmpty();
    emit log(Message(failureText(line, named ? QString() : QFileInfo(path).fileName(), why), 2));
    emit log(Message(files, 2, folder));
}

QString PageSteps::stoppedRunFiles(bool toCloud, QString* folder) const
{
    const QStringList& written = m_run.written();
    if (written.isEmpty()) {
        return toCloud ? tr("Ни один файл этой операции не загружен в облако, документы остались прикреплены.")
                       : tr("Ни один файл этой операции не записан, документы остались прикреплены.");
    }
    *folder = QFileInfo(written.last()).absolutePath();
    const QString names = m_run.writtenNames().join(QStringLiteral(", "));
    return written.size() == 1
               ? tr("Записан файл этой операции: %1; остальные не записаны, документы остались прикреплены.").arg(names)
               : tr("Записаны файлы этой операции: %1; остальные не записаны, документы остались прикреплены.")
                     .arg(names);
}

void PageSteps::showFailureBox(const QString& text, const QString& reason, const QString& title)
{
    QMessageBox box(QMessageBox::Critical, title.isEmpty() ? tr("Ошибка") : title, text, QMessageBox::Ok,
                    m_dialogParent);
    box.setDetailedText(reason);
    DialogSeam::exec(&box);
}

void PageSteps::showSuccess(const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, tr("Нимбо фарлон"), text, QMessageBox::Ok, m_dialogParent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setIconPixmap(QPixmap(QStringLiteral(":/icons/icon_green_checkmark.png")));
    DialogSeam::exec(&box);
}
