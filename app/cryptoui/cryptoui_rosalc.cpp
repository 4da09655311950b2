// The alcohol-regulator worker: each attached file signed, gzipped and encrypted for the regulator's recipients,
// with a provider certificate or a token certificate.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "gzip.h"
#include "pkcs11.h"
#include "receivercertificate.h"
#include "settings.h"
#include "tokenfailure.h"
#include "ui_cryptoUI.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>

#include <vector>

bool CryptoUI::makeRosAlcPackage()
{
    const int tokenKey = ui->editContainer->currentData().toInt();
    const QString label = ui->editContainer->currentText();
    // Documents must be attached in either case. A provider certificate (token key 0) must then
    // pass checkPersonalCert; for a token certificate, chosenCertUnavailable returning true stops
    // the run.
    if (!m_steps->documentsAttached() || (tokenKey == 0 ? !checkPersonalCert(true) : chosenCertUnavailable()))
        return false;

    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    QStringList ids;
    // Recipients are the stored receiver certificates of type 6, collected as string ids in
    // settings order.
    for (const ReceiverCertificate* record : settings->cryptSettings.certificates) {
        if (record->type == 6)
            ids << QString::number(record->id);
    }
    // The recipient check runs only when a plugin is loaded, but the count check below always
    // runs, so one recipient or none stops the run before any folder is asked.
    if (plugin && !checkRecipientCertificates(ids, 6))
        return false;
    if (ids.size() < 2) {
        DialogSeam::information(this, tr("Ошибка"), tr("Необходимо как минимум два сертификата получателя."),
                                QMessageBox::Ok);
        return false;
    }
    const QString folder = m_steps->askOutputFolder();
    if (folder.isEmpty())
        return false;

    PKCS11* token = nullptr;
    CK_SLOT_ID slot = 0;
    // A token certificate still needs the plugin, because the plugin encrypts what the token
    // signs.
    if (tokenKey != 0) {
        if (!plugin) {
            DialogSeam::critical(this, tr("Ошибка"),
                                 tr("Для выполнения данной операции на компьютере должен быть установлен "
                                    "криптопровайдер"),
                                 QMessageBox::Ok);
            return false;
        }
        token = CryptPluginWrapper::instance()->pkcs11(tokenKey);
        if (!token || tokenCertRevoked(token, label))
            return false;
        // The slot is looked up once by certificate label and reused for every document's login.
        slot = tokenSlot(label);
    }

    const QString serviceId = rosAlcServiceId();
    // Each document is read, signed, compressed, encrypted and saved as folder/name.sig.zip.enc.
    // For example, /in/a.xml with folder /out gives /out/a.xml.sig.zip.enc.
    const DocumentsOutcome outcome = m_steps->forEachDocument(attachedFiles(), [&](const QString& path) {
        qDebug("%s", qUtf8Printable(QStringLiteral("process ") + path));
        QByteArray data;
        if (m_steps->readAttachedFile(path, &data) != FileRead::Ok)
            return DocumentStep::Failed;
        const QString name = QFileInfo(path).fileName();
        QByteArray container;
        if (!token) {
            // With a provider certificate, one plugin call does the signing, compression and
            // encryption together.
            container = plugin->signGzipEncrypt(data, 6, serviceId);
        } else {
            QString refusal;
            // The login is requested for each document, and a refusal stops the whole run. The
            // third argument tells the handler whether some outputs were already written.
            if (!loginToken(token, slot, &refusal)) {
                tokenLoginStopped(path, refusal, !m_steps->run().written().isEmpty(), false);
                return DocumentStep::Stop;
            }
            std::vector<char> output;
            const CK_RV rv =
                token->pkcs7Sign(label.toStdWString(), std::vector<char>(data.cbegin(), data.cend()), output, false);
            if (output.empty()) {
                // The containers of the earlier documents are written already and stay: the box names them.
                m_steps->showRunStopped(tr("Не удалось подписать файл %1").arg(name), path, tokenFailureReason(rv),
                                        false);
                return DocumentStep::Stop;
            }
            container = plugin->encryptForReceiver(gzipCompress(QByteArray(output.data(), int(output.size())), -1), 6,
                                                   serviceId);
        }
        // On either path, an empty container marks this document Failed rather than stopping the
        // run.
        if (container.isEmpty()) {
            m_steps->documentError(tr("Не удалось зашифровать файл"), plugin->getLastError());
            return DocumentStep::Failed;
        }
        return m_steps->saveOutput(folder + QLatin1Char('/') + name + QStringLiteral(".sig.zip.enc"), container)
                   ? DocumentStep::Done
                   : DocumentStep::Failed;
    });
    // Every Stop return above first showed its own box through showRunStopped or
    // tokenLoginStopped, so no result is reported here.
    if (outcome == DocumentsOutcome::Stopped)
        return false;
    // Only a run in which every document is Done counts as success, and the return value reports
    // the same.
    const bool allGood = outcome == DocumentsOutcome::AllDone;
    m_steps->finishOperation(allGood, tr("Контейнер сформирован успешно!"), QDir(folder).absolutePath());
    return allGood;
}
