// The workers' options read from the page's widgets.
#include "cryptoui_requests.h"
#include "cryptoui.h"

#include "ui_cryptoUI.h"

// Each request is a snapshot of the page's widgets at the moment of the call; later changes to the
// widgets do not reach a request already built.
SignRequest CryptoUI::signRequest(int tokenKey, bool toCloud) const
{
    SignRequest request;
    request.tokenKey = tokenKey;
    request.container = ui->editContainer->currentText();
    request.toCloud = toCloud;
    request.extension = ui->cbExtention->currentText();
    // The combo's editable state stands for the user's choice to type an extension. On the
    // provider path, signFiles passes both values to extensionGiven.
    request.extensionTyped = ui->cbExtention->isEditable();
    request.detached = ui->cbDeatachedSign->isChecked();
    request.addSignTime = ui->cbAddSignTime->isChecked();
    request.comment = ui->leSignComment->text();
    request.base64 = ui->rb_Base64_2->isChecked();
    // withHeaders is the negation of the cbHeaders box: an unchecked box gives true. For streamed
    // outputs, signDocuments turns that into the PKCS7 SIGNED label; otherwise it passes the flag
    // to armorSigned.
    request.withHeaders = !ui->cbHeaders->isChecked();
    request.deleteSources = ui->cbRemoveFiles_sign->isChecked() && !request.detached;
    request.oneArchive = ui->cbZipFiles->isChecked();
    return request;
}

EncryptRequest CryptoUI::encryptRequest(bool toCloud) const
{
    EncryptRequest request;
    request.toCloud = toCloud;
    // Encryption recipients come from the list's selection through selectedRecipientIds, whereas
    // the UFSSP recipients below come from check marks.
    request.recipients = selectedRecipientIds();
    request.extension = ui->cbExtention_2->currentText();
    request.extensionTyped = ui->cbExtention_2->isEditable();
    request.base64 = ui->rb_Base64_3->isChecked();
    request.withHeaders = !ui->cbHeaders_2->isChecked();
    request.removeSources = ui->cbRemoveFiles_crypt->isChecked();
    request.oneArchive = ui->cbZipFiles_2->isChecked();
    return request;
}

DecryptRequest CryptoUI::decryptRequest() const
{
    DecryptRequest request;
    request.checkSignatures = ui->cbDecryptCheckSign->isChecked();
    request.keepSignedContent = ui->cbDecryptSaveFile->isChecked();
    return request;
}

UfsspRequest CryptoUI::ufsspRequest(bool toCloud) const
{
    UfsspRequest request;
    request.toCloud = toCloud;
    request.encrypt = ui->cbCrypt->isChecked();
    if (request.encrypt) {
        // Rows are read by check state, which onUfsspSelectionChanged keeps equal to the
        // selection. Each checked row contributes its Qt::UserRole value as a string id; without
        // encryption the list stays empty.
        for (int i = 0; i < ui->tree_ufssp->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* row = ui->tree_ufssp->topLevelItem(i);
            if (row->checkState(0) == Qt::Checked)
                request.recipients << row->data(0, Qt::UserRole).toString();
        }
    }
    // A cloud request always puts its outputs beside the sources, whatever cbDefaultFolder shows.
    request.besideSources = toCloud || ui->cbDefaultFolder->isChecked();
    request.removeSources = ui->cbRemoveFiles->isChecked();
    request.comment = ui->leSignComment_ufssp->text();
    request.zip = ui->cbZipFiles_ufssr->isChecked();
    request.oneZip = ui->cbOneZip->isChecked();
    return request;
}
