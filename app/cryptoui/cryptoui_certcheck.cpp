// The personal-certificate check before signing. Until it is built no certificate passes it.
#include "cryptoui.h"

bool CryptoUI::checkPersonalCert()
{
    return false;
}
