// Steps the workers of the page share: the loop over the attached documents, reading one, the output folder, the
// recipients and their check, the data of a detached signature, ending an operation.
#include "cryptoui_steps.h"
#include "cryptoui.h"

#include "certificatenames.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "heldsize.h"
#include "receivercertificate.h"
#include "settings.h"
#include "ui_cryptoUI.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QTreeWidget>

namespace {

// The question box of the recipient check: no parent, Ok and Cancel.
bool askOkCancel(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("CryptoUI", "Нимбо фарлон"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    box.setTextFormat(Qt::PlainText);
    return DialogSeam::exec(&box) == QMessageBox::Ok;
}

}  // namespace

DocumentsOutcome CryptoUI::forEachDocument(const QStringList& paths, const DocumentStepFunction& step)
{
    // The boxes of a run of several documents wait for its summary.
    m_holdBoxes = m_holdBoxes || paths.size() > 1;
    // A run that already has a failure (a document refused for its name) is not all good.
    bool allGood = !m_run.hasFailures();
    for (const QString& path : paths) {
        m_lastFailure.clear();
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

void CryptoUI::documentError(const QString& text, const QString& reason, const QString& title)
{
    m_lastFailure = reason.isEmpty() ? text : reason;
    if (m_holdBoxes)
        return;
    // The reason of the engine or the token goes in the box's details; the summary gives it in the log pane.
    QMessageBox box(QMessageBox::Critical, title.isEmpty() ? tr("Ошибка") : title, text, QMessageBox::Ok, this);
    if (!reason.isEmpty() && !text.contains(reason))
        box.setDetailedText(reason);
    DialogSeam::exec(&box);
}

void CryptoUI::showHeldFailures(const QString& folder)
{
    if (m_holdBoxes && m_run.hasFailures())
        DialogSeam::critical(this, tr("Ошибка"), m_run.text(folder), QMessageBox::Ok);
    m_holdBoxes = false;
}

void CryptoUI::summarizeRun(const QString& folder)
{
    const QString summary = m_run.text(folder);
    if (!summary.isEmpty() && (m_holdBoxes || m_run.hasFailures())) {
        Message line(summary.toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")),
                     m_run.hasFailures() ? 2 : 0, folder);
        line.markup = true;
        emit log(line);
    }
    showHeldFailures(folder);
    // The failed documents stay attached, so they can be tried again.
    const QStringList failed = m_run.failedDocuments();
    clearAttachedFiles();
    for (const QString& path : failed) {
        if (!m_unreadableInRun.contains(path))
            newListedRow(path);
    }
    m_unreadableInRun.clear();
    if (files.size() > 1)
        ui->cbOneZip->setEnabled(true);
}

CryptPlugin* CryptoUI::engineForOperation(bool filesRequired)
{
    if (filesRequired && files.isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Сначала необходимо выбрать файлы."), QMessageBox::Ok);
        return nullptr;
    }
    CryptPlugin* engine = CryptPluginWrapper::instance()->plugin();
    if (!engine)
        DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось инициализировать криптографию"), QMessageBox::Ok);
    return engine;
}

bool CryptoUI::confirmRecipients(const QStringList& ids, int type)
{
    if (ids.isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Нужно выбрать хотя бы один сертификат получателя."),
                                QMessageBox::Ok);
        return false;
    }
    return checkRecipientCertificates(ids, type);
}

FileRead CryptoUI::readAttachedFile(const QString& path, QByteArray* data, bool emptyAllowed)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const QFileInfo info(path);
        documentError(tr("Не удалось открыть файл\n%1").arg(path), !info.exists() ? tr("файл не найден")
                                                                   : !info.isReadable()
                                                                       ? tr("нет прав на чтение файла")
                                                                       : tr("не удалось открыть файл"));
        return FileRead::NotOpened;
    }
    // A file larger than one array can hold is refused unread, not read as empty.
    if (file.size() > heldsize::MaxMessage) {
        documentError(heldsize::tooLargeText(QFileInfo(path).fileName(), file.size(), heldsize::MaxMessage));
        return FileRead::TooLarge;
    }
    *data = file.readAll();
    file.close();
    if (data->isEmpty() && !emptyAllowed) {
        documentError(tr("Файл %1 не содержит данных.").arg(QFileInfo(path).fileName()), tr("файл не содержит данных"));
        return FileRead::Empty;
    }
    return FileRead::Ok;
}

bool CryptoUI::archiveNamesDistinct(const QStringList& paths)
{
    // Compared as an unpacking file system that ignores case would see them.
    QSet<QString> names;
    for (const QString& path : paths) {
        const QString name = QFileInfo(path).fileName();
        if (names.contains(name.toLower())) {
            DialogSeam::critical(this, tr("Ошибка"),
                                 tr("В один архив нельзя поместить несколько файлов с именем %1: при распаковке "
                                    "останется только один из них.")
                                     .arg(name),
                                 QMessageBox::Ok);
            return false;
        }
        names.insert(name.toLower());
    }
    return true;
}

void CryptoUI::removeSources(const QStringList& paths)
{
    for (const QString& path : paths) {
        // A source replaced by an output of this same operation (the user agreed to overwrite it) now holds that
        // output, and stays.
        if (m_writtenOutputs.contains(QFileInfo(path).canonicalFilePath()))
            continue;
        if (!QFile::remove(path))
            qCritical("%s", qUtf8Printable(QStringLiteral("The source %1 was not removed").arg(path)));
    }
}

void CryptoUI::finishOperation(bool succeeded, const QString& text, const QString& folder)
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

QString CryptoUI::askOutputFolder(bool container)
{
    return DialogSeam::getExistingDirectory(this,
                                            container ? tr("Выберите директорию для сохранения контейнера")
                                                      : tr("Выберите директорию для сохранения готовых файлов"),
                                            workDir);
}

bool CryptoUI::askOutputFolderUnless(bool noFolder, QString* folder)
{
    if (noFolder)
        return true;
    *folder = askOutputFolder();
    return !folder->isEmpty();
}

bool CryptoUI::extensionGiven(const QString& extension, bool typed)
{
    if (typed && extension.isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Необходимо указать расширение."), QMessageBox::Ok);
        return false;
    }
    return true;
}

bool CryptoUI::askRecipientsAndFolder(const QStringList& ids, bool toCloud, bool container, QString* folder)
{
    if (!confirmRecipients(ids, 8))
        return false;
    if (toCloud)
        return true;
    *folder = askOutputFolder(container);
    return !folder->isEmpty();
}

QStringList CryptoUI::selectedRecipientIds() const
{
    QStringList ids;
    for (QTreeWidgetItem* row : ui->tree_2->selectedItems())
        ids << row->data(0, Qt::UserRole).toString();
    return ids;
}

bool CryptoUI::checkRecipientCertificates(QStringList ids, int type)
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    if (!plugin)
        return true;
    // A root installation refills the lists; the records themselves stay, so the loop walks a copy of the list.
    const QList<ReceiverCertificate*> records = settings->cryptSettings.certificates;
    for (ReceiverCertificate* record : records) {
        if (!settings->cryptSettings.certificates.contains(record))
            continue;
        if (record->type != type || !ids.contains(QString::number(record->id)))
            continue;
        QString report;
        ChainProblem problem = ChainProblem::None;
        if (!plugin->checkTheirCertChain(record, &report, &problem))
            continue;
        if (problem == ChainProblem::Revoked) {
            // A revoked key may be in other hands now: nothing is encrypted for it.
            DialogSeam::critical(
                this, tr("Ошибка"),
                tr("Шифрование для сертификата %1 невозможно, сертификат был отозван.").arg(record->name),
                QMessageBox::Ok);
            return false;
        }
        CertContextHandle issuer;
        if (problem == ChainProblem::RootMissing)
            issuer.reset(plugin->downloadTheirIssuerCert(record));
        if (issuer) {
            if (askOkCancel(
                    tr("Сертификат %1 содержит ошибки:\nКорневой сертификат не установлен в доверенное "
                       "хранилище корневых сертификатов.\nУстановить корневой сертификат?\n\n%2")
                        .arg(record->name, certificateLines(plugin, issuer.get(), tr("Корневой сертификат"))))) {
                plugin->installRootCert(issuer.release());
                setSettings();
            }
            continue;
        }
        if (!askOkCancel(tr("Сертификат %1 содержит ошибки:\n%2\nПродолжить?").arg(record->name, report)))
            return false;
    }
    return true;
}

FileRead CryptoUI::askSignedData(const QString& signaturePath, QByteArray* data, QString* dataPath)
{
    const QFileInfo signature(signaturePath);
    *dataPath = DialogSeam::getOpenFileName(
        this, tr("Укажите файл исходных данных для открепленной подписи ") + signature.fileName(),
        signature.canonicalPath(), QStringLiteral("*.*"));
    if (dataPath->isEmpty()) {
        documentError(tr("Не удалось открыть файл\n%1").arg(*dataPath), tr("не указан файл исходных данных"));
        return FileRead::NotOpened;
    }
    return readAttachedFile(*dataPath, data);
}
