// Signature and certificate check workers. Until they are built they check nothing and report nothing.
#include "cryptoui.h"

void CryptoUI::checkSignatureFiles()
{
}

void CryptoUI::checkCertificateFiles()
{
}
