// The FSFR portal upload of the fsfr page. Until it is built nothing is uploaded.
#include "cryptoui.h"

void CryptoUI::onFsfrAddButtonClicked()
{
}

void CryptoUI::onFsfrLoadButtonClicked()
{
}

void CryptoUI::onFsfrResultReceived(QString, QString, QByteArray)
{
}

void CryptoUI::onSaveFsfrResultButtonClicked()
{
}
