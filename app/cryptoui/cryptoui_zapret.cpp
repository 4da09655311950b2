// The registry-service page and its automatic download. Until they are built nothing is requested or downloaded.
#include "cryptoui.h"

void CryptoUI::startAutoCheck()
{
}

void CryptoUI::stopAutoCheck()
{
}

void CryptoUI::onZapretSendRequestClicked()
{
}

void CryptoUI::onZapretDumpDateClicked()
{
}

void CryptoUI::onZapretGetResultClicked()
{
}

void CryptoUI::onZapretAutoLoadStateChanged(int)
{
}

void CryptoUI::onZapretSetPathClicked()
{
}

void CryptoUI::onZapretChangeSettingsClicked()
{
}

void CryptoUI::onZapretPeriodChanged()
{
}
