// Which CryptoPro CSP versions the program warns about at start-up.
#include "cryptoprocheck.h"

#include <QStringList>

bool isUnsupportedCryptoPro(const QString& version)
{
    if (version == QLatin1String("Unknown version"))
        return false;
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    // A part that is not a decimal number reads as 0.
    const int major = parts.value(0).toInt();
    const int minor = parts.value(1).toInt();
    return major < 3 || (major == 3 && minor == 0);
}
