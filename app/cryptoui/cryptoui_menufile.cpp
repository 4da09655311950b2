// The file-manager menu's list of personal certificates. Not written until it is built.
#include "cryptoui.h"

void CryptoUI::updateCertListInWindwsContextMenu()
{
}
