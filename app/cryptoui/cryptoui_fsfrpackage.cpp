// The FSFR package worker: a stored ZIP of each report and its detached signature, or the user's signature added to
// a package signed by someone else.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "signparams.h"
#include "ui_cryptoUI.h"
#include "ziphelpers.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

namespace {

bool hasSigSuffix(const QString& name)
{
    return QFileInfo(name).suffix().compare(QLatin1String("sig"), Qt::CaseInsensitive) == 0;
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
        // An empty report is signed as it is: the portal decides about it. One too large to be read whole is not
        // packed.
        QByteArray data;
        const FileRead read = m_steps->readAttachedFile(path, &data, true);
        if (read == FileRead::NotOpened)
            return DocumentStep::Stop;
        if (read != FileRead::Ok)
            return DocumentStep::Failed;
        const QString name = QFileInfo(path).fileName();

        QVector<ZipEntry> entries;
        UnzipError error = UnzipError::None;
        const bool package = name == QLatin1String("Package.zip");
        if (package && unzipAll(data, &entries, &error) != 2
            && (error == UnzipError::TooLarge || error == UnzipError::Damaged)) {
            m_steps->documentError(unzipErrorText(error, path, QString()));
            return DocumentStep::Failed;
        }
        if (package && entries.size() == 2) {
            const int sigIndex = hasSigSuffix(entries.at(0).first) ? 0 : (hasSigSuffix(entries.at(1).first) ? 1 : -1);
            const ZipEntry content = sigIndex < 0 ? ZipEntry() : entries.at(1 - sigIndex);
            const ZipEntry signature = sigIndex < 0 ? ZipEntry() : entries.at(sigIndex);
            // Two entries of one name would make a package of one entry.
            if (content.second.isEmpty() || signature.second.isEmpty()
                || content.first.compare(signature.first, Qt::CaseInsensitive) == 0) {
                m_steps->documentError(tr("Пакет %1 не содержит документа и его подписи.").arg(path));
                return DocumentStep::Failed;
            }
            // The user's signature joins only a signature of this very report: a report changed after it was
            // signed is not signed again.
            QByteArray signedContent = content.second;
            const QStringList errors =
                engine->verify(signature.second, signedContent, true).value(QStringLiteral("SignError"));
            if (!errors.isEmpty()) {
                m_steps->documentError(
                    tr("Не удалось добавить подпись к файлу %1\n%2").arg(path, errors.join(QLatin1Char('\n'))));
                return DocumentStep::Failed;
            }
            const QByteArray cosigned = engine->cosignDetached(content.second, signature.second);
            if (cosigned.isEmpty()) {
                m_steps->showFailure(tr("Не удалось подписать"), QFileInfo(path).fileName(), engine->getLastError());
                return DocumentStep::Stop;
            }
            const QString target = folder + QStringLiteral("/Package.zip");
            if (!m_steps->saveOutput(target, zipList({content, ZipEntry(signature.first, cosigned)})))
                return DocumentStep::Failed;
            ui->leFsfrFilePath->setText(target);
            return DocumentStep::Done;
        }

        SignParams params;
        params.detached = true;
        const QByteArray signature = engine->sign(data, params, nullptr);
        if (signature.isEmpty()) {
            m_steps->showFailure(tr("Не удалось подписать"), QFileInfo(path).fileName(), engine->getLastError());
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
