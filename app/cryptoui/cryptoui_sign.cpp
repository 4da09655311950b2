// Signing workers with a provider or a token certificate, and the PIN question. Until they are built they sign
// nothing and report nothing.
#include "cryptoui.h"

void CryptoUI::signFiles(bool)
{
}

void CryptoUI::signFilesOnToken(int, bool)
{
}

void CryptoUI::signFilesDetached(bool)
{
}

void CryptoUI::signFilesDetachedOnToken(int, bool)
{
}

std::string CryptoUI::askPin()
{
    return std::string();
}
