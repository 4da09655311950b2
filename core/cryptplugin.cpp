#include "cryptplugin.h"

QByteArray CryptPlugin::armor(const QByteArray&, const QString&) const
{
    return QByteArray();
}
