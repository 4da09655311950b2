// The FSFR package worker: a stored ZIP of each report and its detached signature, or the user's signature added to
// a package signed by someone else.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "signparams.h"
#include "ui_cryptoUI.h"
#include "unpackedarchive.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

namespace {

bool hasSigSuffix(const QString& name)
{
    return QFileInfo(name).suffix().compare(QLatin1String("sig"), Qt::CaseInsensitive) == 0;
}

// The user's signature added to a package unpacked to two entries, a report and its signature; the new package,
// written to the folder, is named in the field.
DocumentStep cosignPackage(CryptPlugin* engine, PageSteps* steps, const QString& path,
                           const QVector<UnpackedArchive::Entry>& entries, const QString& folder, QLineEdit* field)
{
    const int sigIndex = hasSigSuffix(entries.at(0).name) ? 0 : (hasSigSuffix(entries.at(1).name) ? 1 : -1);
    const UnpackedArchive::Entry* content = sigIndex < 0 ? nullptr : &entries.at(1 - sigIndex);
    const UnpackedArchive::Entry* signatureEntry = sigIndex < 0 ? nullptr : &entries.at(sigIndex);
    // Two entries of one name would make a package of one entry.
    if (!content || content->folder || signatureEntry->folder || QFileInfo(content->stagedPath).size() == 0
        || QFileInfo(signatureEntry->stagedPath).size() == 0
        || content->name.compare(signatureEntry->name, Qt::CaseInsensitive) == 0) {
        steps->documentError(CryptoUI::tr("Пакет %1 не содержит документа и его подписи.").arg(path));
        return DocumentStep::Failed;
    }
    QFile signatureFile(signatureEntry->stagedPath);
    QFile contentFile(content->stagedPath);
    if (!signatureFile.open(QIODevice::ReadOnly) || !contentFile.open(QIODevice::ReadOnly)) {
        steps->documentError(unzipErrorText(UnzipError::WriteFailed, path, QString()));
        return DocumentStep::Failed;
    }
    const QByteArray signature = signatureFile.readAll();
    // The user's signature joins only a signature of this very report: a report changed after it was signed is not
    // signed again.
    const QStringList errors = engine->verifyStream(signature, &contentFile).value(QStringLiteral("SignError"));
    if (!errors.isEmpty()) {
        steps->documentError(
            CryptoUI::tr("Не удалось добавить подпись к файлу %1\n%2").arg(path, errors.join(QLatin1Char('\n'))));
        return DocumentStep::Failed;
    }
    contentFile.seek(0);
    const QByteArray report = contentFile.readAll();
    const QByteArray cosigned = engine->cosignDetached(report, signature);
    if (cosigned.isEmpty()) {
        steps->showRunStopped(CryptoUI::tr("Не удалось подписать"), path, engine->getLastError(), false);
        return DocumentStep::Stop;
    }
    const QString target = folder + QStringLiteral("/Package.zip");
    if (!steps->saveOutput(target,
                           zipList({ZipEntry(content->name, report), ZipEntry(signatureEntry->name, cosigned)})))
        return DocumentStep::Failed;
    field->setText(target);
    return DocumentStep::Done;
}

}  // namespace

void CryptoUI::makeFsfrPackage()
{
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;
    const QString folder = m_steps->askOutputFolder(true);
    if (folder.isEmpty())
        return;

    const QStringList paths = attachedFiles();
    // The reports are numbered in their order in the list.
    int index = -1;
    const DocumentsOutcome outcome = m_steps->forEachDocument(paths, [&](const QString& path) {
        ++index;
        // A package is unpacked entry by entry to files; one that holds a report and its signature gets the
        // user's signature beside the one it has.
        const QString name = QFileInfo(path).fileName();
        if (name == QLatin1String("Package.zip")) {
            UnpackedArchive unpacked(QDir::tempPath());
            const UnzipError error = unpacked.unpackFile(path);
            // Any archive that opened and was refused is named with the reason; what is no archive is a report.
            if (error != UnzipError::None && error != UnzipError::NotArchive) {
                const QString entry = error == UnzipError::UnsafeName ? unpacked.failedEntry() : QString();
                m_steps->documentError(unzipErrorText(error, path, entry));
                return DocumentStep::Failed;
            }
            if (unpacked.entries().size() == 2)
                return cosignPackage(engine, m_steps.get(), path, unpacked.entries(), folder, ui->leFsfrFilePath);
        }

        // An empty report is signed as it is: the portal decides about it. One too large to be read whole is not
        // packed.
        QByteArray data;
        const FileRead read = m_steps->readAttachedFile(path, &data, true);
        // The packages of the reports before it are written already and stay: the stop names them.
        if (read == FileRead::NotOpened) {
            m_steps->showRunStopped(QString(), path, QString(), false);
            return DocumentStep::Stop;
        }
        if (read != FileRead::Ok)
            return DocumentStep::Failed;

        SignParams params;
        params.detached = true;
        const QByteArray signature = engine->sign(data, params, nullptr);
        if (signature.isEmpty()) {
            m_steps->showRunStopped(tr("Не удалось подписать"), path, engine->getLastError(), false);
            return DocumentStep::Stop;
        }
        const QString target = folder + QStringLiteral("/Package_%1.zip").arg(index);
        if (!m_steps->saveOutput(target,
                                 zipList({ZipEntry(name, data), ZipEntry(name + QStringLiteral(".sig"), signature)})))
            return DocumentStep::Failed;
        ui->leFsfrFilePath->setText(target);
        return DocumentStep::Done;
    });
    if (outcome == DocumentsOutcome::Stopped)
        return;
    m_steps->finishOperation(outcome == DocumentsOutcome::AllDone, tr("Контейнер сформирован успешно!"), folder);
}
