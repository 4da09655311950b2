// Co-signing and countersigning workers: each attached signature file gains a parallel signature or a
// countersignature by the personal certificate and is rewritten in its own form, or sent to the cloud.
#include "cryptoui.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "outputfile.h"
#include "signinfo.h"
#include "ziphelpers.h"

#include <QFileInfo>

namespace {
const QString DetachedSign = QStringLiteral("DetachedSign");
}  // namespace

CryptoUI::DocumentStep CryptoUI::reworkSignature(CryptPlugin* engine, const QString& path, bool toCloud,
                                                 bool stopWithoutData, QString* folder, const SignatureRework& rework)
{
    SignatureFile file;
    file.path = path;
    if (readAttachedFile(path, &file.signature) != FileRead::Ok)
        return DocumentStep::Failed;
    *folder = QFileInfo(path).absolutePath();
    QByteArray content;
    file.report = engine->verify(file.signature, content, false);
    file.detached = file.report.value(QStringLiteral("SignError")).contains(DetachedSign);
    if (file.detached) {
        QString dataPath;
        const FileRead read = askSignedData(path, &file.data, &dataPath);
        if (read == FileRead::NotOpened && stopWithoutData)
            return DocumentStep::Stop;
        if (read != FileRead::Ok)
            return DocumentStep::Failed;
    }
    QByteArray message;
    const DocumentStep made = rework(file, &message);
    if (made != DocumentStep::Done)
        return made;
    return deliverSignature(toCloud, path, message, file.data) ? DocumentStep::Done : DocumentStep::Failed;
}

void CryptoUI::cosignFiles(bool toCloud, bool fromCommandLine)
{
    QStringList paths = attachedFiles();
    QString label;
    // In a request the last entry names the personal certificate.
    if (fromCommandLine && paths.size() >= 2)
        label = paths.takeLast();
    CryptPlugin* engine = checkPersonalCert(true, label);
    if (!engine)
        return;

    QString folder;
    const DocumentsOutcome outcome = forEachDocument(paths, true, [&](const QString& path) {
        return reworkSignature(
            engine, path, toCloud, true, &folder, [this, engine](SignatureFile& file, QByteArray* cosigned) {
                const QString name = QFileInfo(file.path).fileName();
                const QStringList errors = file.report.value(QStringLiteral("SignError"));
                if (file.detached) {
                    *cosigned = engine->cosignDetached(file.data, file.signature);
                } else if (errors.isEmpty()) {
                    *cosigned = engine->cosign(file.signature);
                } else {
                    DialogSeam::critical(
                        this, tr("Ошибка"),
                        tr("Не удалось добавить подпись к файлу %1\n%2").arg(name, errors.join(QLatin1Char('\n'))),
                        QMessageBox::Ok);
                    return DocumentStep::Failed;
                }
                if (cosigned->isEmpty()) {
                    DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось добавить подпись к файлу %1").arg(name),
                                         QMessageBox::Ok);
                    return DocumentStep::Failed;
                }
                return DocumentStep::Done;
            });
    });
    if (outcome == DocumentsOutcome::Stopped)
        return;
    finishOperation(outcome == DocumentsOutcome::AllDone && !toCloud, tr("Файл(ы) подписаны успешно!"), folder);
}

void CryptoUI::countersignFiles(bool toCloud)
{
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;

    QString folder;
    const DocumentsOutcome outcome = forEachDocument(attachedFiles(), true, [&](const QString& path) {
        return reworkSignature(
            engine, path, toCloud, false, &folder, [this, engine](SignatureFile& file, QByteArray* countersigned) {
                const VerifyReport report =
                    file.detached ? engine->verify(file.signature, file.data, true) : file.report;
                int index = -1;
                {
                    SignInfo chooser(QFileInfo(file.path).completeBaseName(), report, QString(), false, nullptr);
                    DialogSeam::exec(&chooser);
                    index = chooser.selectedSignature();
                }
                if (index < 0)
                    return DocumentStep::Failed;
                *countersigned = engine->countersign(file.signature, index);
                if (countersigned->isEmpty()) {
                    DialogSeam::critical(this, tr("Ошибка"),
                                         tr("Ошибка при добавлении заверяющей подписи для файла\n%1").arg(file.path),
                                         QMessageBox::Ok);
                    return DocumentStep::Failed;
                }
                return DocumentStep::Done;
            });
    });
    if (outcome == DocumentsOutcome::Stopped)
        return;
    finishOperation(outcome == DocumentsOutcome::AllDone && !toCloud, tr("Файл(ы) подписаны успешно!"), folder);
}
