#include "appsettings.h"

std::unique_ptr<QSettings> openAppSettings()
{
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                QStringLiteral("FarlonTechnology"), QStringLiteral("FarlonClient"));
    settings->setIniCodec("UTF-8");
    return settings;
}
