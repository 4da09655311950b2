// The encryption worker for the recipients chosen in the encryption list.
#include "cryptoui.h"
#include "cryptoui_requests.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "ziphelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

// Files are encrypted for the recipients of the request, either one by one or together in a single
// zip archive, then written to a chosen folder or sent to the cloud.
void CryptoUI::encryptFiles(bool toCloud)
{
    const EncryptRequest request = encryptRequest(toCloud);
    // A missing extension ends the operation before anything is read.
    if (!m_steps->extensionGiven(request.extension, request.extensionTyped))
        return;
    CryptPlugin* plugin = m_steps->engineForOperation(true);
    if (!plugin)
        return;
    const QStringList paths = attachedFiles();
    // The archive names entries by file name alone, so two paths sharing a name would collide;
    // such a list is refused up front.
    if (request.oneArchive && !m_steps->archiveNamesDistinct(paths))
        return;
    QString folder;
    // Recipients and the folder are settled before any file is read.
    if (!askRecipientsAndFolder(request.recipients, toCloud, false, &folder))
        return;

    QList<DeliveryOutput> outputs;
    DocumentsOutcome outcome = DocumentsOutcome::AllDone;
    if (request.oneArchive) {
        QList<ZipEntry> entries;
        QStringList read;
        outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
            QByteArray data;
            if (m_steps->readAttachedFile(path, &data) != FileRead::Ok)
                return DocumentStep::Failed;
            // The entry takes the bare file name, and read records which sources went into the
            // archive.
            entries.append(ZipEntry(QFileInfo(path).fileName(), data));
            read << path;
            return DocumentStep::Done;
        });
        // When no file could be read there is nothing to encrypt; the run ends with its summary.
        if (entries.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось прочитать ни одного файла для шифрования."),
                                 QMessageBox::Ok);
            m_steps->summarizeRun(QString());
            return;
        }
        // Failure to encrypt the archive stops the whole run, so no source is removed. The name in
        // the message is the first entry plus ".zip", e.g. "a.txt" gives "a.txt.zip".
        QByteArray encrypted = plugin->encrypt(zipList(entries), request.recipients);
        if (encrypted.isEmpty()) {
            // The archive of every document read is the run's one output: none is written, all stay attached.
            m_steps->showRunStopped(tr("Не удалось зашифровать файл"), entries.first().first + QStringLiteral(".zip"),
                                    plugin->getLastError(), toCloud);
            return;
        }
        if (request.base64)
            encrypted = armorEncrypted(encrypted, request.withHeaders);
        // The archive is named after its first entry, e.g. "a.txt" with extension "enc" gives
        // "a.txt.zip.enc", and every file read is listed as its source.
        outputs.append({entries.first().first + QStringLiteral(".zip.") + request.extension, encrypted, read});
    } else {
        outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
            // Each output keeps its source name plus the extension, e.g. "doc.pdf" gives
            // "doc.pdf.enc".
            const QString name = QFileInfo(path).fileName() + QLatin1Char('.') + request.extension;
            // Local regular files are streamed through stageDocument; cloud uploads and paths that
            // are not regular files are read whole into memory.
            if (!toCloud && QFileInfo(path).isFile()) {
                const auto encrypt = [&](QIODevice* data, qint64 size, QIODevice* out, QString* reason) {
                    // The stream callback reports the engine's error text as the reason when
                    // encryption fails.
                    if (plugin->encryptStreamFor(data, size, out, request.recipients))
                        return true;
                    *reason = plugin->getLastError();
                    return false;
                };
                const auto failed = [&](const QString& reason) {
                    m_steps->documentError(tr("Не удалось зашифровать файл"), reason);
                    return DocumentStep::Failed;
                };
                // With headers asked for, the armor label passed is "PKCS7 ENCRYPTED"; otherwise
                // an empty label is passed.
                return stageDocument(
                    path, QFileInfo(path).absolutePath() + QLatin1Char('/') + name, folder, request.base64,
                    request.withHeaders ? QStringLiteral("PKCS7 ENCRYPTED") : QString(), encrypt, failed, &outputs);
            }
            QByteArray data;
            if (m_steps->readAttachedFile(path, &data) != FileRead::Ok)
                return DocumentStep::Failed;
            // The in-memory path encrypts the whole file at once and fails the document when the
            // engine returns nothing.
            QByteArray encrypted = plugin->encrypt(data, request.recipients);
            if (encrypted.isEmpty()) {
                m_steps->documentError(tr("Не удалось зашифровать файл"), plugin->getLastError());
                return DocumentStep::Failed;
            }
            if (request.base64)
                encrypted = armorEncrypted(encrypted, request.withHeaders);
            // The output names its single source, so removing sources after delivery removes only
            // this file.
            outputs.append({name, encrypted, {path}});
            return DocumentStep::Done;
        });
    }

    // Outputs are delivered after the whole list, with sources removed only when the request asked
    // for it.
    const bool delivered = m_steps->deliverOutputs(outputs, toCloud, folder, request.removeSources);
    // The link to the folder is offered only when a folder was chosen; cloud runs have none.
    m_steps->finishOperation(outcome == DocumentsOutcome::AllDone && delivered && !toCloud,
                             tr("Файл(ы) зашифрованы успешно!"),
                             folder.isEmpty() ? QString() : QDir(folder).absolutePath());
}
