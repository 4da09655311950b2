// The recipients the encryption workers ask for before they start, and the check of their certificates.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "certificatenames.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "receivercertificate.h"
#include "settings.h"
#include "ui_cryptoUI.h"

#include <QMessageBox>
#include <QTreeWidget>

namespace {

// The question box of the recipient check: no parent, Ok and Cancel.
bool askOkCancel(const QString& text)
{
    // The box has no parent, and plain text keeps certificate names and engine reports from being
    // read as markup.
    QMessageBox box(QMessageBox::Question, QCoreApplication::translate("CryptoUI", "Нимбо фарлон"), text,
                    QMessageBox::Ok | QMessageBox::Cancel, nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Only an Ok answer counts as consent; Cancel or closing the box reads as a refusal.
    box.setTextFormat(Qt::PlainText);
    return DialogSeam::exec(&box) == QMessageBox::Ok;
}

}  // namespace

// An empty selection is refused with a message; otherwise each selected record of the given type
// has its chain checked.
bool CryptoUI::confirmRecipients(const QStringList& ids, int type)
{
    if (ids.isEmpty()) {
        DialogSeam::information(this, tr("Ошибка"), tr("Нужно выбрать хотя бы один сертификат получателя."),
                                QMessageBox::Ok);
        return false;
    }
    return checkRecipientCertificates(ids, type);
}

bool CryptoUI::askRecipientsAndFolder(const QStringList& ids, bool toCloud, bool container, QString* folder)
{
    // Recipients are checked as records of type 8 before any folder is asked for.
    if (!confirmRecipients(ids, 8))
        return false;
    // Uploads to the cloud write nothing locally, so no folder is needed.
    if (toCloud)
        return true;
    *folder = m_steps->askOutputFolder(container);
    // An empty folder means the choice was cancelled, and the operation does not start.
    return !folder->isEmpty();
}

QStringList CryptoUI::selectedRecipientIds() const
{
    QStringList ids;
    // The id is kept in UserRole of column 0 as text, and checkRecipientCertificates matches it
    // against the record id written in decimal.
    for (QTreeWidgetItem* row : ui->tree_2->selectedItems())
        ids << row->data(0, Qt::UserRole).toString();
    return ids;
}

bool CryptoUI::checkRecipientCertificates(QStringList ids, int type)
{
    CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin();
    // With no engine the check cannot run, and the operation goes ahead unchecked.
    if (!plugin)
        return true;
    // A root installation refills the lists; the records themselves stay, so the loop walks a copy of the list.
    const QList<ReceiverCertificate*> records = settings->cryptSettings.certificates;
    for (ReceiverCertificate* record : records) {
        // Records dropped from the live list after a refill are passed over rather than checked.
        if (!settings->cryptSettings.certificates.contains(record))
            continue;
        if (record->type != type || !ids.contains(QString::number(record->id)))
            continue;
        QString report;
        ChainProblem problem = ChainProblem::None;
        // A false return from the chain check lets the record through without any question.
        if (!plugin->checkTheirCertChain(record, &report, &problem))
            continue;
        // Revocation ends the whole operation, even when other recipients passed.
        if (problem == ChainProblem::Revoked) {
            // A revoked key may be in other hands now: nothing is encrypted for it.
            DialogSeam::critical(
                this, tr("Ошибка"),
                tr("Шифрование для сертификата %1 невозможно, сертификат был отозван.").arg(record->name),
                QMessageBox::Ok);
            return false;
        }
        // A non-null issuer means a root certificate can be offered for installation instead of
        // the bare error report.
        CertContextHandle issuer(plugin->downloadTheirRootCert(record, problem));
        if (issuer) {
            if (askOkCancel(
                    tr("Сертификат %1 содержит ошибки:\nКорневой сертификат не установлен в доверенное "
                       "хранилище корневых сертификатов.\nУстановить корневой сертификат?\n\n%2")
                        .arg(record->name, certificateLines(plugin, issuer.get(), tr("Корневой сертификат"))))) {
                // Ownership of the context goes to installRootCert, so the handle must not free
                // it; setSettings then refreshes the state it reads.
                plugin->installRootCert(issuer.release());
                setSettings();
            }
            // After the root question the record counts as handled, whatever the answer, and the
            // report question is not asked.
            continue;
        }
        // Cancel stops the operation; Ok accepts this record's errors and moves on to the next
        // one.
        if (!askOkCancel(tr("Сертификат %1 содержит ошибки:\n%2\nПродолжить?").arg(record->name, report)))
            return false;
    }
    // True when every matching record passed or was accepted by the user.
    return true;
}
