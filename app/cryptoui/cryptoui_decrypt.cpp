// The decryption worker: decrypts the attached files into a chosen folder and, when asked, verifies what they held.
#include "cryptoui.h"
#include "cryptoui_requests.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "outputfile.h"
#include "recieversinfo.h"
#include "signaturesummarydialog.h"
#include "signinfo.h"
#include "stagedoutput.h"
#include "unpackedarchive.h"
#include "writefailure.h"
#include "ziphelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <utility>

namespace {

// Up to this many files of one envelope are each shown in a report of their own; more are shown in one summary.
constexpr int ReportsOneByOne = 5;

}  // namespace

// Each attached file is decrypted into one folder, streamed when no check is asked for, and
// otherwise decrypted in memory, saved or unpacked, and its contents verified.
void CryptoUI::decryptFiles()
{
    const DecryptRequest request = decryptRequest();
    CryptPlugin* plugin = m_steps->engineForOperation(true);
    if (!plugin)
        return;
    const QStringList paths = attachedFiles();
    // One folder serves the whole run; an empty answer cancels before any file is touched.
    const QString folder = m_steps->askOutputFolder();
    if (folder.isEmpty())
        return;

    const DocumentsOutcome outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
        const QFileInfo source(path);
        // completeBaseName drops only the last suffix, so "doc.txt.p7m" is written as "doc.txt".
        const QString name = source.completeBaseName();
        // The engine's reason (which certificate is missing, or what else went wrong) in the recipients dialog and
        // in the run's summary.
        const auto notDecrypted = [&](const QList<ReceiverInfo>& recipients) {
            // The reason is taken before the dialog runs, so the dialog cannot change what the
            // engine reports.
            const QString reason = plugin->getLastError();
            RecieversInfo info(source.fileName(), recipients, nullptr);
            info.setReason(reason);
            DialogSeam::exec(&info);
            m_steps->noteFailure(reason);
            return DocumentStep::Failed;
        };
        // Without a signature check, regular files are decrypted as streams and never held in
        // memory whole.
        if (!request.checkSignatures && source.isFile())
            return decryptToFolder(plugin, path, folder + QLatin1Char('/') + name, notDecrypted);
        QByteArray data;
        if (m_steps->readAttachedFile(path, &data) != FileRead::Ok)
            return DocumentStep::Failed;
        QList<ReceiverInfo> recipients;
        // The ciphertext is moved in, so its buffer is not kept alive beside the plaintext.
        const QByteArray decrypted = plugin->decryptWithInfo(std::move(data), &recipients);
        // An empty result means decryption failed, and the recipients are shown with the engine's
        // reason.
        if (decrypted.isEmpty())
            return notDecrypted(recipients);
        if (!request.checkSignatures)
            return m_steps->saveOutput(folder + QLatin1Char('/') + name, decrypted) ? DocumentStep::Done
                                                                                    : DocumentStep::Failed;
        QStringList saved;
        // saved collects every file written, either the plain file or each unpacked entry, for the
        // checks below.
        bool checked = saveDecryptedForCheck(path, folder, name, decrypted, &saved);
        // More than five saved files get one summary; five or fewer each get a report of their
        // own. Six unpacked entries, for example, give a single summary.
        if (saved.size() > ReportsOneByOne) {
            // Verification runs before the && so it still happens when saving partly failed.
            checked = verifyManyDecryptedFiles(path, saved, request.keepSignedContent) && checked;
        } else {
            for (const QString& signature : qAsConst(saved))
                checked = reportSignatureFile(signature, request.keepSignedContent, false) && checked;
        }
        return checked ? DocumentStep::Done : DocumentStep::Failed;
    });
    const bool allGood = outcome == DocumentsOutcome::AllDone;
    const QString link = QDir(folder).absolutePath();
    // Success shows a message and logs with a link to the folder; any failed file logs an error at
    // level 2 instead.
    if (allGood) {
        m_steps->showSuccess(tr("Операция завершена!"));
        emit log(Message(tr("Файл(ы) расшифрованы успешно!"), 0, link));
    } else {
        emit log(Message(tr("Произошла ошибка при выполнении операции"), 2));
    }
    // The summary links the folder whatever the outcome.
    m_steps->summarizeRun(link);
}

DocumentStep CryptoUI::decryptToFolder(CryptPlugin* engine, const QString& path, const QString& target,
                                       const std::function<DocumentStep(const QList<ReceiverInfo>&)>& notDecrypted)
{
    QFile message;
    // A file that cannot be opened fails before any output is created.
    if (m_steps->openAttachedFile(path, &message) != FileRead::Ok)
        return DocumentStep::Failed;
    // The plaintext goes to a temporary file that takes the target's name only once the whole message checked out.
    StagedOutput staged(target);
    QString reason;
    if (!staged.open(&reason)) {
        m_steps->documentError(writeFailedText(target, reason));
        return DocumentStep::Failed;
    }
    QList<ReceiverInfo> recipients;
    bool decrypted = false;
    // runBusyFor gets the message size, so the busy display is sized to the ciphertext.
    runBusyFor(message.size(),
               [&] { decrypted = engine->decryptStreamWithInfo(&message, staged.device(), &recipients); });
    // A write failure is reported as such and does not open the recipients dialog.
    if (!decrypted && !staged.writeFailure().isEmpty()) {
        m_steps->documentError(writeFailedText(target, staged.writeFailure()));
        return DocumentStep::Failed;
    }
    if (!decrypted)
        return notDecrypted(recipients);
    // Only a finished staged file is placed under the target name; otherwise nothing appears under
    // that name.
    if (!staged.finish(&reason)) {
        m_steps->documentError(writeFailedText(target, reason));
        return DocumentStep::Failed;
    }
    return m_steps->placeStaged(target, &staged) ? DocumentStep::Done : DocumentStep::Failed;
}

bool CryptoUI::saveDecryptedForCheck(const QString& source, const QString& folder, const QString& name,
                                     const QByteArray& decrypted, QStringList* saved)
{
    // A name ending in "zip" in any case, or plaintext starting with the zip signature "PK", is
    // treated as an archive.
    const bool archive =
        QFileInfo(name).suffix().compare(QLatin1String("zip"), Qt::CaseInsensitive) == 0 || decrypted.startsWith("PK");
    if (!archive) {
        const QString target = folder + QLatin1Char('/') + name;
        // A plain file is saved under its own name and checked as a single signature file.
        if (!m_steps->saveOutput(target, decrypted))
            return false;
        saved->append(target);
        return true;
    }

    // Entry by entry to disk, bounded, checked and whole: an archive that cannot be unpacked leaves nothing.
    UnpackedArchive unpacked(folder);
    // If unpacking fails, the error is logged at level 2 and shown; an unsafe entry name gets a
    // general message, with the detail kept as the second text.
    const UnzipError error = unpacked.unpack(decrypted);
    if (error != UnzipError::None) {
        const QString text = unzipErrorText(error, source, unpacked.failedEntry());
        emit log(Message(text, 2));
        m_steps->documentError(
            error == UnzipError::UnsafeName ? tr("Не удалось извлечь сожержимое архива %1").arg(source) : text, text,
            tr("Нимбо.подпись"));
        return false;
    }
    // Entries go into a folder named after the archive without its suffix, e.g. "docs.zip" unpacks
    // into "docs".
    const QString archiveFolder = folder + QLatin1Char('/') + QFileInfo(name).completeBaseName();
    if (!QDir().mkpath(archiveFolder)) {
        m_steps->documentError(
            tr("Не удалось создать директорию %1 для сохранения сожержимого архива").arg(archiveFolder), QString(),
            tr("Нимбо.подпись"));
        return false;
    }
    bool allSaved = true;
    for (const UnpackedArchive::Entry& entry : unpacked.entries()) {
        const QString target = archiveFolder + QLatin1Char('/') + entry.name;
        // Folder entries are only created; they are never checked as signatures.
        if (entry.folder) {
            if (!QDir().mkpath(target))
                allSaved = false;
            continue;
        }
        // Parents are created and each staged entry is moved into place. A failed entry marks the
        // result false, but the remaining entries are still saved.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !m_steps->saveMoved(target, entry.stagedPath)) {
            allSaved = false;
            continue;
        }
        saved->append(target);
    }
    // False when any entry was not saved, even though the others stay on disk.
    return allSaved;
}

bool CryptoUI::verifyManyDecryptedFiles(const QString& source, const QStringList& paths, bool keepSignedContent)
{
    QList<SignatureSummaryDialog::Entry> entries;
    bool allChecked = true;
    for (const QString& path : paths) {
        VerifyReport report;
        // A file whose report cannot be built counts against the result and gets no line in the
        // summary.
        if (!reportSignatureFile(path, keepSignedContent, false, &report)) {
            allChecked = false;
            continue;
        }
        bool onlyTrust = false;
        // No problem gives Verified, a problem of trust alone gives Untrusted, and anything else
        // gives Failed.
        const QString problem = SignInfo::problemOf(report, &onlyTrust);
        using Verdict = SignatureSummaryDialog::Verdict;
        entries.append({path,
                        problem.isEmpty() ? Verdict::Verified
                        : onlyTrust       ? Verdict::Untrusted
                                          : Verdict::Failed,
                        problem});
    }
    SignatureSummaryDialog summary(
        source, entries, [this](const QString& path) { reportSignatureFile(path, false, false); }, this);
    DialogSeam::exec(&summary);
    // The result reflects only whether every report could be built; failed verdicts do not make it
    // false.
    return allChecked;
}
