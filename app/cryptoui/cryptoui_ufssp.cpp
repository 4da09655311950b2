// The UFSSP worker: attached signatures of the attached files, optionally zipped and encrypted for the recipients
// chosen in the UFSSP list.
#include "cryptoui.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "signparams.h"
#include "ui_cryptoUI.h"
#include "ziphelpers.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeWidget>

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
    CryptPlugin* engine = checkPersonalCert(true);
    if (!engine)
        return;
    const bool encrypt = ui->cbCrypt->isChecked();
    QStringList ids;
    if (encrypt) {
        for (int i = 0; i < ui->tree_ufssp->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = ui->tree_ufssp->topLevelItem(i);
            if (row->checkState(0) == Qt::Checked)
                ids << row->data(0, Qt::UserRole).toString();
        }
        if (!confirmRecipients(ids, 9))
            return;
    }
    const bool besideSources = toCloud || ui->cbDefaultFolder->isChecked();
    QString folder;
    if (!askOutputFolderUnless(besideSources, &folder))
        return;

    const QStringList paths = attachedFiles();
    const bool removeSourcesAfter = ui->cbRemoveFiles->isChecked();
    SignParams params;
    params.addSignTime = true;
    params.comment = ui->leSignComment_ufssp->text();
    QString lastTarget;
    QList<UfsspOutput> outputs;
    const DocumentsOutcome outcome = forEachDocument(paths, true, [&](const QString& path) {
        const QString target = besideSources ? path : folder + QLatin1Char('/') + QFileInfo(path).fileName();
        lastTarget = target;
        QByteArray data;
        const FileRead read = readAttachedFile(path, &data);
        if (read != FileRead::Ok)
            return read == FileRead::Empty ? DocumentStep::Failed : DocumentStep::Skipped;
        const QByteArray signature = engine->sign(data, params, nullptr);
        if (signature.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось подписать файл"), QMessageBox::Ok);
            return DocumentStep::Failed;
        }
        outputs.append(UfsspOutput{target + QStringLiteral(".sig"), signature, {path}});
        return DocumentStep::Done;
    });
    bool allGood = outcome == DocumentsOutcome::AllDone;

    if (encrypt && ui->cbZipFiles_ufssr->isChecked()) {
        if (ui->cbOneZip->isChecked() && paths.size() > 1) {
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
    if (encrypt) {
        QList<UfsspOutput> encrypted;
        for (UfsspOutput output : outputs) {
            output.data = engine->encrypt(output.data, ids);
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
        const QStringList toRemove = removeSourcesAfter ? output.sources : QStringList();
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
