// The encryption worker for the recipients chosen in the encryption list.
#include "cryptoui.h"
#include "cryptoui_requests.h"

#include "cryptplugin.h"
#include "dialogseam.h"
#include "ziphelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

void CryptoUI::encryptFiles(bool toCloud)
{
    const EncryptRequest request = encryptRequest(toCloud);
    if (!extensionGiven(request.extension, request.extensionTyped))
        return;
    CryptPlugin* plugin = engineForOperation(true);
    if (!plugin)
        return;
    const QStringList paths = attachedFiles();
    if (request.oneArchive && !archiveNamesDistinct(paths))
        return;
    QString folder;
    if (!askRecipientsAndFolder(request.recipients, toCloud, false, &folder))
        return;

    bool allGood = true;

    // The sources of an output go only once it is written, or once the cloud service has taken it.
    auto deliver = [&](const QString& name, const QByteArray& data, const QStringList& sources) {
        const QStringList toRemove = request.removeSources ? sources : QStringList();
        if (toCloud) {
            uploadToCloud(data, name, toRemove);
            return true;
        }
        if (!saveOutput(folder + QLatin1Char('/') + name, data))
            return false;
        removeSources(toRemove);
        return true;
    };

    if (request.oneArchive) {
        QList<ZipEntry> entries;
        QStringList read;
        const DocumentsOutcome outcome = forEachDocument(paths, false, [&](const QString& path) {
            QByteArray data;
            if (readAttachedFile(path, &data) != FileRead::Ok)
                return DocumentStep::Failed;
            entries.append(ZipEntry(QFileInfo(path).fileName(), data));
            read << path;
            return DocumentStep::Done;
        });
        allGood = outcome == DocumentsOutcome::AllDone;
        if (entries.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось прочитать ни одного файла для шифрования."),
                                 QMessageBox::Ok);
            clearAttachedFiles();
            return;
        }
        QByteArray encrypted = plugin->encrypt(zipList(entries), request.recipients);
        if (encrypted.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось зашифровать файл"), QMessageBox::Ok);
            return;
        }
        if (request.base64)
            encrypted = armorEncrypted(encrypted, request.withHeaders);
        uploadsExpected = 1;
        if (!deliver(entries.first().first + QStringLiteral(".zip.") + request.extension, encrypted, read))
            allGood = false;
    } else {
        QList<QPair<QString, QByteArray>> outputs;
        QStringList sources;
        const DocumentsOutcome outcome = forEachDocument(paths, true, [&](const QString& path) {
            QByteArray data;
            if (readAttachedFile(path, &data) != FileRead::Ok)
                return DocumentStep::Failed;
            QByteArray encrypted = plugin->encrypt(data, request.recipients);
            if (encrypted.isEmpty()) {
                DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось зашифровать файл"), QMessageBox::Ok);
                return DocumentStep::Failed;
            }
            if (request.base64)
                encrypted = armorEncrypted(encrypted, request.withHeaders);
            outputs.append(qMakePair(QFileInfo(path).fileName() + QLatin1Char('.') + request.extension, encrypted));
            sources << path;
            return DocumentStep::Done;
        });
        allGood = outcome == DocumentsOutcome::AllDone;
        for (int i = 0; i < outputs.size(); ++i) {
            if (!deliver(outputs.at(i).first, outputs.at(i).second, {sources.at(i)}))
                allGood = false;
        }
    }

    if (allGood && !toCloud) {
        showSuccess(tr("Файл(ы) зашифрованы успешно!"));
        emit log(Message(tr("Файл(ы) зашифрованы успешно!"), 0, QDir(folder).absolutePath()));
    }
    clearAttachedFiles();
}
