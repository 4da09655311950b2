// Service addresses from the settings table.
#include "serviceconfig.h"

#include "appsettings.h"

namespace services {

QString webServiceBase()
{
    QString base = settingValue(Setting::WebServiceBase);
    // Every trailing slash is stripped, so "base//" becomes "base" and callers can append a path
    // that starts with a slash.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString certReplaceUrl()
{
    return settingValue(Setting::CertReplaceUrl);
}

QString registryUrl()
{
    return settingValue(Setting::RegistryUrl);
}

QString registryNamespace()
{
    return settingValue(Setting::RegistryNamespace);
}

QString fsfrUrl()
{
    return settingValue(Setting::FsfrUrl);
}

QString fsfrHost()
{
    return settingValue(Setting::FsfrHost);
}

QString fsfrNamespace()
{
    return settingValue(Setting::FsfrNamespace);
}

QString fsfrNoticeUrl()
{
    // The value is returned as stored; FsfrLoader adds the slash before the notice path itself.
    return settingValue(Setting::FsfrNoticeUrl);
}

}  // namespace services
