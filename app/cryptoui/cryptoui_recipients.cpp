// Recipient certificate lists of the encryption, UFSSP and RosAlc pages, and the self-signed certificate.
// Until they are built the lists stay empty and the buttons do nothing.
#include "cryptoui.h"

void CryptoUI::onBase64Clicked()
{
}

void CryptoUI::onAddCertClicked()
{
}

void CryptoUI::onAddCertFromStoreClicked()
{
}

void CryptoUI::onDeleteCertPressed()
{
}

void CryptoUI::onDeleteCertUfsspPressed()
{
}

void CryptoUI::onDeleteAlcCertPressed()
{
}

void CryptoUI::onCertLinkClicked(QString)
{
}

void CryptoUI::onCertItemClicked(QTreeWidgetItem*, int)
{
}

void CryptoUI::onCertItemDoubleClicked(QTreeWidgetItem*, int)
{
}

void CryptoUI::setSettings()
{
}

void CryptoUI::createSelfSignedCert()
{
}
