// The encryption worker for the recipients chosen in the encryption list, and the recipient check before it.
#include "cryptoui.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "receivercertificate.h"
#include "settings.h"
#include "ui_cryptoUI.h"
#include "ziphelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QTreeWidget>

namespace {

// The question box of the recipient check: no parent, Ok and Cancel.
bool askOkCancel(const QString& text)
{
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("CryptoUI", "Нимбо фарлон"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    return DialogSeam::exec(&box) == QMessageBox::Ok;
}

}  // namespace

QString CryptoUI::askOutputFolder()
{
    return DialogSeam::getExistingDirectory(this, tr("Выберите директорию для сохранения готовых файлов"), workDir);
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
        if (!plugin->checkTheirCertChain(record, &report))
            continue;
        PCCERT_CONTEXT issuer = nullptr;
        if (report.contains(QStringLiteral("Корневой сертификат не установлен")))
            issuer = plugin->downloadTheirIssuerCert(record);
        if (issuer) {
            if (askOkCancel(tr("Сертификат %1 содержит ошибки:\nКорневой сертификат не установлен в доверенное "
                               "хранилище корневых сертификатов.\nУстановить корневой сертификат?")
                                .arg(record->name))) {
                plugin->installRootCert(issuer);
                setSettings();
            } else {
                CertFreeCertificateContext(issuer);
            }
            continue;
        }
        if (!askOkCancel(tr("Сертификат %1 содержит ошибки:\n%2\nПродолжить?").arg(record->name, report)))
            return false;
    }
    return true;
}

void CryptoUI::encryptFiles(bool toCloud)
{
    if (ui->cbExtention_2->isEditable() && ui->cbExtention_2->currentText().isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Необходимо указать расширение."), QMessageBox::Ok);
        return;
    }
    CryptPlugin* plugin = engineForOperation(true);
    if (!plugin)
        return;
    const QStringList paths = attachedFiles();
    const QStringList ids = selectedRecipientIds();
    if (!confirmRecipients(ids, 8))
        return;
    QString folder;
    if (!toCloud) {
        folder = askOutputFolder();
        if (folder.isEmpty())
            return;
    }

    const QString extension = ui->cbExtention_2->currentText();
    const bool base64 = ui->rb_Base64_3->isChecked();
    const bool withHeaders = !ui->cbHeaders_2->isChecked();
    const bool removeSourcesAfter = ui->cbRemoveFiles_crypt->isChecked();
    bool allGood = true;

    // The sources of an output go only once it is written, or once the cloud service has taken it.
    auto deliver = [&](const QString& name, const QByteArray& data, const QStringList& sources) {
        const QStringList toRemove = removeSourcesAfter ? sources : QStringList();
        if (toCloud) {
            uploadToCloud(data, name, toRemove);
            return true;
        }
        if (!saveOutput(folder + QLatin1Char('/') + name, data))
            return false;
        removeSources(toRemove);
        return true;
    };

    if (ui->cbZipFiles_2->isChecked()) {
        QList<ZipEntry> entries;
        QStringList read;
        for (const QString& path : paths) {
            QByteArray data;
            if (readAttachedFile(path, &data) != FileRead::Ok) {
                allGood = false;
                continue;
            }
            entries.append(ZipEntry(QFileInfo(path).fileName(), data));
            read << path;
        }
        if (entries.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось прочитать ни одного файла для шифрования."),
                                 QMessageBox::Ok);
            clearAttachedFiles();
            return;
        }
        QByteArray encrypted = plugin->encrypt(zipList(entries), ids);
        if (encrypted.isEmpty()) {
            DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось зашифровать файл"), QMessageBox::Ok);
            return;
        }
        if (base64)
            encrypted = armorEncrypted(encrypted, withHeaders);
        uploadsExpected = 1;
        if (!deliver(entries.first().first + QStringLiteral(".zip.") + extension, encrypted, read))
            allGood = false;
    } else {
        uploadsExpected = paths.size();
        QList<QPair<QString, QByteArray>> outputs;
        QStringList sources;
        for (const QString& path : paths) {
            QByteArray data;
            if (readAttachedFile(path, &data) != FileRead::Ok) {
                allGood = false;
                --uploadsExpected;
                continue;
            }
            QByteArray encrypted = plugin->encrypt(data, ids);
            if (encrypted.isEmpty()) {
                DialogSeam::critical(this, tr("Ошибка"), tr("Не удалось зашифровать файл"), QMessageBox::Ok);
                allGood = false;
                --uploadsExpected;
                continue;
            }
            if (base64)
                encrypted = armorEncrypted(encrypted, withHeaders);
            outputs.append(qMakePair(QFileInfo(path).fileName() + QLatin1Char('.') + extension, encrypted));
            sources << path;
        }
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
