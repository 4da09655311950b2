// Recipient rows opened in the certificate viewer, the UFSSP ticks, the Base64 header options and the
// self-signed personal certificate.
#include "cryptoui.h"
#include "cryptoui_steps.h"

#include "capihandles.h"
#include "certificatenames.h"
#include "certviewer.h"
#include "cryptplugin.h"
#include "cryptpluginwrapper.h"
#include "dialogseam.h"
#include "operationguard.h"
#include "selfsigneddialog.h"
#include "storeguard.h"
#include "ui_cryptoUI.h"

#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>

// The UFSSP list keeps its check marks equal to its selection: every top-level row is checked
// exactly when it is selected. ufsspRequest later collects the checked rows, not the selected
// ones.
void CryptoUI::onUfsspSelectionChanged()
{
    for (int i = 0; i < ui->tree_ufssp->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = ui->tree_ufssp->topLevelItem(i);
        row->setCheckState(0, row->isSelected() ? Qt::Checked : Qt::Unchecked);
    }
}

void CryptoUI::onCertItemDoubleClicked(QTreeWidgetItem* item, int)
{
    if (!item)
        return;
    // The row carries the recipient's numeric id in Qt::UserRole. The plugin writes that
    // certificate to a temporary file, and the returned path goes through the same handler as a
    // clicked link, so nothing opens without a plugin.
    const int id = item->data(0, Qt::UserRole).toInt();
    if (CryptPlugin* plugin = CryptPluginWrapper::instance()->plugin())
        onCertLinkClicked(plugin->saveTheirCertToTemp(id));
}

void CryptoUI::onCertLinkClicked(QString link)
{
    if (link.isEmpty() || !QFile::exists(link))
        return;
    // The path is recorded in tempFiles before the viewer opens, so every file that passed the
    // existence check ends up in that set.
    tempFiles.insert(link);
    CertViewer::open(link);
}

void CryptoUI::onBase64Clicked()
{
    // Each page's header box is enabled only while that page's Base64 button is on. signRequest
    // and encryptRequest read the boxes whatever their enabled state.
    ui->cbHeaders->setEnabled(ui->rb_Base64_2->isChecked());
    ui->cbHeaders_2->setEnabled(ui->rb_Base64_3->isChecked());
}

void CryptoUI::createSelfSignedCert()
{
    const OperationGuard running(this);
    // A guard that tests false ends the call before any engine is picked or any dialog is shown.
    if (!running)
        return;
    CryptPlugin* plugin = m_steps->engineForOperation(false);
    if (!plugin)
        return;
    SelfSignedDialog dialog(nullptr);
    if (DialogSeam::exec(&dialog) != QDialog::Accepted)
        return;
    // CertContextHandle owns the context the plugin built from the dialog's subject. A null handle
    // means the plugin failed, and only the error box is shown.
    const CertContextHandle cert(plugin->makeSelfSignedCert(dialog.subject().toStdWString()));
    if (!cert) {
        DialogSeam::critical(this, tr("Нимбо.подпись"), tr("Произошла ошибка во время выполнения операции"),
                             QMessageBox::Ok);
        return;
    }

    QMessageBox question(QMessageBox::Question, tr("Нимбо.подпись"),
                         tr("Сертификат необходимо установить в хранилище доверенных корневых центров сертификации. "
                            "Продолжить?\n\n%1")
                             .arg(certificateLines(plugin, cert.get(), tr("Сертификат"))),
                         QMessageBox::NoButton, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Plain text keeps the certificate lines from being read as rich text.
    question.setTextFormat(Qt::PlainText);
    QPushButton* yes = question.addButton(tr("Да"), QMessageBox::AcceptRole);
    question.addButton(tr("Нет"), QMessageBox::RejectRole);
    DialogSeam::exec(&question);
    // Only the Да button installs; pressing Нет or closing the box leaves install false.
    const bool install = question.clickedButton() == yes;

    // installed starts true, so declining the install still refills the list and shows the success
    // box. Only a failed store open or add returns early, after logging the error code.
    bool installed = true;
    if (install) {
        // The program's own ROOT store of the current user; the system's trust store is never touched.
        HCERTSTORE root = CertOpenSystemStoreW(0, u"ROOT");
        if (!root) {
            qCritical("CertOpenStore failed. Last error = 0x%X", GetLastError());
            installed = false;
        } else {
            // StoreGuard holds the open store for the rest of the block, whether or not the add
            // succeeds.
            StoreGuard guard(root);
            // With CERT_STORE_ADD_REPLACE_EXISTING, a matching certificate already in the store is
            // replaced instead of making the add fail.
            if (!CertAddCertificateContextToStore(root, cert.get(), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
                qCritical("CertAddCertificateContextToStore ROOT failed. Last error = 0x%X", GetLastError());
                installed = false;
            }
        }
    }
    if (!installed)
        return;
    fillCertList();
    DialogSeam::information(this, tr("Нимбо.подпись"), tr("Операция выполнена успешно!"), QMessageBox::Ok);
}
