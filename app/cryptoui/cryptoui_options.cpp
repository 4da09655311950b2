// Option toggles of the signature, decryption and UFSSP pages.
#include "cryptoui.h"

#include "ui_cryptoUI.h"

void CryptoUI::onDeatachedSignStateChanged(int state)
{
    // Any state other than Checked, partly checked included, enables cbRemoveFiles_sign; it is
    // locked only while a detached signature is chosen.
    ui->cbRemoveFiles_sign->setEnabled(state != Qt::Checked);
}

void CryptoUI::onDecryptCheckSignStateChanged(int state)
{
    ui->cbDecryptSaveFile->setVisible(state == Qt::Checked);
}

void CryptoUI::onUfsspCryptChanged(int state)
{
    const bool encrypt = state == Qt::Checked;
    ui->tree_ufssp->setEnabled(encrypt);
    ui->cbZipFiles_ufssr->setEnabled(encrypt);
}
