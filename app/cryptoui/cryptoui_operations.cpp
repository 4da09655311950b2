// The operation list, its visibility settings page and the page set-up per operation.
// Until they are built the list stays empty and no operation is current, so "Сформировать" runs nothing.
#include "cryptoui.h"

void CryptoUI::fillCryptoTypeComboBox(QString)
{
}

void CryptoUI::fillCryptoTypeComboBox()
{
    fillCryptoTypeComboBox(QString());
}

void CryptoUI::fillSettingsWidget()
{
}

void CryptoUI::onSettingsChanged(int)
{
}

void CryptoUI::onCurrentIndexChanged(int)
{
}
