// Portal packages: alcohol regulator, UFSSP, FSFR and ISED. Until they are built they make nothing and report
// nothing.
#include "cryptoui.h"

bool CryptoUI::makeRosAlcPackage()
{
    return false;
}

void CryptoUI::makeUfsspPackage(bool)
{
}

void CryptoUI::makeFsfrPackage()
{
}

void CryptoUI::makeIsedPackage(bool)
{
}
