// The UFSSP worker: attached signatures of the attached files, optionally zipped and encrypted for the recipients
// chosen in the UFSSP list.
#include "cryptoui.h"
#include "cryptoui_requests.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "signparams.h"
#include "ziphelpers.h"

#include <QFileInfo>
#include <QMessageBox>

namespace {

// One output of the run: its path or name, its bytes and the sources it was made from.
struct UfsspOutput
{
    QString name;
    QByteArray data;
    QStringList sources;
};

}  // namespace

void CryptoUI::makeUfsspPackage(bool toCloud)
{
    const UfsspRequest request = ufsspRequest(toCloud);
    if (request.encrypt && request.zip && request.oneZip && !archiveNamesDistinct(attachedFiles()))
        return;
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;
    if (request.encrypt && !confirmRecipients(request.recipients, 9))
        return;
    QString folder;
    if (!askOutputFolderUnless(request.besideSources, &folder))
        return;

    const QStringList paths = attachedFiles();
    SignParams params;
    params.addSignTime = true;
    params.comment = request.comment;
    QString lastTarget;
    QList<UfsspOutput> outputs;
    const DocumentsOutcome outcome = forEachDocument(paths, true, [&](const QString& path) {
        const QString target = request.besideSources ? path : folder + QLatin1Char('/') + QFileInfo(path).fileName();
        lastTarget = target;
        // A document that was not read is not signed: the run does not end in the success box.
        QByteArray data;
        if (readAttachedFile(path, &data) != FileRead::Ok)
            return DocumentStep::Failed;
        const QByteArray signature = engine->sign(data, params, nullptr);
        if (signature.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось подписать файл"), QMessageBox::Ok);
            return DocumentStep::Failed;
        }
        outputs.append(UfsspOutput{target + QStringLiteral(".sig"), signature, {path}});
        return DocumentStep::Done;
    });
    bool allGood = outcome == DocumentsOutcome::AllDone;

    if (request.encrypt && request.zip) {
        if (request.oneZip && paths.size() > 1) {
            if (!outputs.isEmpty()) {
                QList<ZipEntry> entries;
                QStringList sources;
                for (const UfsspOutput& output : outputs) {
                    entries.append(ZipEntry(QFileInfo(output.name).fileName(), output.data));
                    sources += output.sources;
                }
                const QString name = outputs.first().name + QStringLiteral(".zip");
                outputs = {UfsspOutput{name, zipList(entries), sources}};
            }
            uploadsExpected = 1;
        } else {
            for (UfsspOutput& output : outputs) {
                output.data = zipOne(QFileInfo(output.name).fileName(), output.data);
                output.name += QStringLiteral(".zip");
            }
        }
    }
    if (request.encrypt) {
        QList<UfsspOutput> encrypted;
        for (UfsspOutput output : outputs) {
            output.data = engine->encrypt(output.data, request.recipients);
            if (output.data.isEmpty()) {
                DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось зашифровать файл"), QMessageBox::Ok);
                allGood = false;
                --uploadsExpected;
                continue;
            }
            output.name += QStringLiteral(".enc");
            encrypted.append(output);
        }
        outputs = encrypted;
    }

    // A source goes only once its output is written, or once the cloud service has taken it.
    for (const UfsspOutput& output : outputs) {
        const QStringList toRemove = request.removeSources ? output.sources : QStringList();
        if (toCloud) {
            uploadToCloud(output.data, QFileInfo(output.name).fileName(), toRemove);
        } else if (saveOutput(output.name, output.data)) {
            removeSources(toRemove);
        } else {
            allGood = false;
        }
    }
    finishOperation(allGood && !toCloud, tr("Операция выполнена успешно!"), QFileInfo(lastTarget).path());
}
