// Service addresses from the environment, the INI settings or the built-in defaults.
#include "serviceconfig.h"

#include "appsettings.h"

QString serviceSetting(const char* iniKey, const char* envName, const QString& defaultValue)
{
    const QString fromEnvironment = qEnvironmentVariable(envName);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    return openAppSettings()->value(QLatin1String(iniKey), defaultValue).toString();
}

namespace services {

QString webServiceBase()
{
    QString base = serviceSetting("Services/webServiceBase", "NIMBO_WEB_SERVICE_BASE",
                                  QStringLiteral("https://service.nimbo-podpis.ru"));
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString certReplaceUrl()
{
    return serviceSetting("Services/certReplaceUrl", "NIMBO_CERT_REPLACE_URL",
                          QStringLiteral("https://nimbo-podpis.ru/cert-replace-63-fz/"));
}

QString registryUrl()
{
    return serviceSetting("Services/registryUrl", "NIMBO_REGISTRY_URL",
                          QStringLiteral("https://vigruzki.rkn.gov.ru/services/OperatorRequest/"));
}

QString registryNamespace()
{
    return serviceSetting("Services/registryNamespace", "NIMBO_REGISTRY_NS",
                          QStringLiteral("http://vigruzki.rkn.gov.ru/OperatorRequest/"));
}

QString fsfrUrl()
{
    return serviceSetting("Services/fsfrUrl", "NIMBO_FSFR_URL",
                          QStringLiteral("https://portal.ffms.ru/ReportService.asmx"));
}

QString fsfrHost()
{
    return serviceSetting("Services/fsfrHost", "NIMBO_FSFR_HOST", QStringLiteral("portal.ffms.ru"));
}

QString fsfrNamespace()
{
    return serviceSetting("Services/fsfrNamespace", "NIMBO_FSFR_NS",
                          QStringLiteral("https://portal.ffms.ru/ReportService.asmx"));
}

QString fsfrNoticeUrl()
{
    return serviceSetting("Services/fsfrNoticeUrl", "NIMBO_FSFR_NOTICE_URL", QStringLiteral("https://portal.ffms.ru/"));
}

}  // namespace services
