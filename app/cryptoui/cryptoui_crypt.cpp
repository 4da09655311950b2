// Encryption and decryption workers. Until they are built they write nothing and report nothing.
#include "cryptoui.h"

void CryptoUI::encryptFiles(bool)
{
}

void CryptoUI::decryptFiles()
{
}

bool CryptoUI::checkRecipientCertificates(QStringList)
{
    return false;
}
