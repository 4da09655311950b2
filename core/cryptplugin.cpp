#include "cryptplugin.h"

#include "armor.h"

QByteArray CryptPlugin::armor(const QByteArray& der, const QString& label) const
{
    const QByteArray lines = base64Lines(der);
    if (label.isEmpty())
        return lines;
    const QByteArray name = label.toUtf8();
    return "----- BEGIN " + name + " -----\r\n" + lines + "\r\n----- END " + name + " -----\r\n";
}
