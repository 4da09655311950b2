// Configurable addresses and programs of the desktop program: an environment variable wins over the INI key, which
// wins over the built-in default.
#pragma once

#include <QString>

QString desktopSetting(const QString& iniKey, const char* environmentName, const QString& defaultValue);

// The addresses and commands the desktop program opens or starts.
QString onlineHelpAddress();
QString welcomePageAddress();
QString buyCertificateAddress();
QString certificateManagerCommand();
