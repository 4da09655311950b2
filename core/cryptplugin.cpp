/*
 * Holds the one non-virtual engine method: DER as Base64 lines, wrapped in BEGIN and END lines
 * only when a label is given.
 */
#include "cryptplugin.h"

#include "armor.h"

QByteArray CryptPlugin::armor(const QByteArray& der, const QString& label) const
{
    if (label.isEmpty())
        return base64Lines(der);
    const QByteArray name = label.toUtf8();
    QByteArray out("----- BEGIN " + name + " -----\r\n");
    appendBase64Lines(&out, der);
    out.append("\r\n----- END " + name + " -----\r\n");
    return out;
}
