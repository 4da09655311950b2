// Configurable addresses and programs of the desktop program.
#include "desktopconfig.h"

#include "appsettings.h"

QString desktopSetting(const QString& iniKey, const char* environmentName, const QString& defaultValue)
{
    // The environment variable wins; a variable that is set but empty counts as unset.
    const QString fromEnvironment = qEnvironmentVariable(environmentName);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    // The INI key comes next. An empty or missing value falls back to the built-in default.
    const QString fromSettings = openAppSettings()->value(iniKey).toString();
    return fromSettings.isEmpty() ? defaultValue : fromSettings;
}

QString onlineHelpAddress()
{
    return desktopSetting(QStringLiteral("Links/onlineHelp"), "NIMBO_ONLINE_HELP_URL",
                          QStringLiteral("https://farlon.example/help/nimbosign/"));
}

QString welcomePageAddress()
{
    return desktopSetting(QStringLiteral("Links/welcome"), "NIMBO_WELCOME_URL",
                          QStringLiteral("https://farlon.example/nimbosign/welcome/"));
}

QString buyCertificateAddress()
{
    return desktopSetting(QStringLiteral("Links/buyCertificate"), "NIMBO_BUY_CERTIFICATE_URL",
                          QStringLiteral("https://farlon.example/nimbosign/certificate/"));
}

QString certificateManagerCommand()
{
    // Gives the command only; whoever starts it decides the arguments.
    return desktopSetting(QStringLiteral("Tools/certificateManager"), "NIMBO_CERT_MANAGER",
                          QStringLiteral("xdg-open"));
}
