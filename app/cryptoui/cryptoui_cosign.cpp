// Co-signing and countersigning workers. Until they are built they sign nothing and report nothing.
#include "cryptoui.h"

void CryptoUI::cosignFiles(bool, bool)
{
}

void CryptoUI::countersignFiles(bool, bool)
{
}
