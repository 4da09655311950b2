/*
 * Reads the installed CryptoPro CSP version from its registry settings key, or returns a fixed
 * text when the value is absent.
 */
#include "cryptoproversion.h"

#include "registry.h"

QString cryptoProVersion()
{
    bool found = false;
    const QString version = registryReadString(QStringLiteral("HKEY_LOCAL_MACHINE\\SOFTWARE\\Crypto Pro\\Settings"),
                                               QStringLiteral("Version"), &found);
    return found ? version : QStringLiteral("Unknown version");
}
