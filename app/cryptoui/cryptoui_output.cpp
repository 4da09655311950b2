// Output helpers shared by the workers and the extension combos. Until they are built nothing is written and
// nothing reports success.
#include "cryptoui.h"

bool CryptoUI::saveOutput(QString, QByteArray)
{
    return false;
}

void CryptoUI::showSuccess(QString)
{
}

QByteArray CryptoUI::armorSigned(QByteArray, bool)
{
    return QByteArray();
}

QByteArray CryptoUI::armorEncrypted(QByteArray, bool)
{
    return QByteArray();
}

void CryptoUI::onSignExtentionIndexChanged(int)
{
}

void CryptoUI::onCryptExtentionIndexChanged(int)
{
}
