/*
 * Each setting is looked up by its enum value in one table that holds an INI key, an environment
 * variable name and a default text. A value comes from the environment first, then from the user's
 * INI settings file, then from the table's default. settingNumber parses that text and falls back
 * to the default for anything that is not a positive integer.
 */
#include "appsettings.h"

namespace {

// settingEntry indexes this table by the enum's integer value, so the rows must stay in the same
// order as Setting's values, with none skipped.
const SettingEntry s_table[] = {
    {Setting::WebServiceBase, "Services/webServiceBase", "NIMBO_WEB_SERVICE_BASE", "https://service.nimbo-podpis.ru"},
    {Setting::CertReplaceUrl, "Services/certReplaceUrl", "NIMBO_CERT_REPLACE_URL",
     "https://nimbo-podpis.ru/cert-replace-63-fz/"},
    {Setting::RegistryUrl, "Services/registryUrl", "NIMBO_REGISTRY_URL",
     "https://vigruzki.rkn.gov.ru/services/OperatorRequest/"},
    {Setting::RegistryNamespace, "Services/registryNamespace", "NIMBO_REGISTRY_NS",
     "http://vigruzki.rkn.gov.ru/OperatorRequest/"},
    {Setting::FsfrUrl, "Services/fsfrUrl", "NIMBO_FSFR_URL", "https://portal.ffms.ru/ReportService.asmx"},
    {Setting::FsfrHost, "Services/fsfrHost", "NIMBO_FSFR_HOST", "portal.ffms.ru"},
    {Setting::FsfrNamespace, "Services/fsfrNamespace", "NIMBO_FSFR_NS", "https://portal.ffms.ru/ReportService.asmx"},
    {Setting::FsfrNoticeUrl, "Services/fsfrNoticeUrl", "NIMBO_FSFR_NOTICE_URL", "https://portal.ffms.ru/"},
    {Setting::RosAlcServiceId, "Services/rosAlcServiceId", "NIMBO_ROSALC_SERVICE_ID", "service.rosalc"},
    {Setting::OnlineHelpUrl, "Links/onlineHelp", "NIMBO_ONLINE_HELP_URL", "https://farlon.example/help/nimbosign/"},
    {Setting::WelcomeUrl, "Links/welcome", "NIMBO_WELCOME_URL", "https://farlon.example/nimbosign/welcome/"},
    {Setting::BuyCertificateUrl, "Links/buyCertificate", "NIMBO_BUY_CERTIFICATE_URL",
     "https://farlon.example/nimbosign/certificate/"},
    {Setting::CryptoProDownloadUrl, "Links/cryptoProDownload", "NIMBO_CRYPTOPRO_URL",
     "https://www.cryptopro.ru/downloads"},
    {Setting::VipnetDownloadUrl, "Links/vipnetDownload", "NIMBO_VIPNET_URL", "https://infotecs.ru/downloads/"},
    {Setting::LissiDownloadUrl, "Links/lissiDownload", "NIMBO_LISSI_URL", "https://www.lissi.ru/"},
    {Setting::CertificateManager, "Tools/certificateManager", "NIMBO_CERT_MANAGER", "xdg-open"},
    {Setting::CertificateViewer, "Tools/certificateViewer", "NIMBO_CERT_VIEWER", "gcr-viewer"},
    {Setting::Updater, "Updater/program", "NIMBO_UPDATER", "update"},
    {Setting::RutokenModule, "Tokens/RutokenModule", "NIMBO_RUTOKEN_MODULE", "librtpkcs11ecp.so"},
    {Setting::JacartaModule, "Tokens/JacartaModule", "NIMBO_JACARTA_MODULE", "libjcPKCS11-2.so"},
    {Setting::NetworkInterfaces, "Network/interfaces", "NIMBO_NETWORK_INTERFACES", "system"},
    {Setting::ProbeHost, "Network/probeHost", "NIMBO_PROBE_HOST", "ya.ru"},
    {Setting::ProbePort, "Network/probePort", "NIMBO_PROBE_PORT", "80"},
    {Setting::ServiceTimeoutMs, "Network/serviceTimeoutMs", "NIMBO_SERVICE_TIMEOUT_MS", "10000"},
    {Setting::UploadTimeoutMs, "Network/uploadTimeoutMs", "NIMBO_UPLOAD_TIMEOUT_MS", "600000"},
    {Setting::IdleTimeoutMs, "Network/idleTimeoutMs", "NIMBO_IDLE_TIMEOUT_MS", "60000"},
};

}  // namespace

std::unique_ptr<QSettings> openAppSettings()
{
    // The INI file is found per user under the organization and application names given here; the
    // caller owns the returned object, which is released along with that pointer.
    auto settings = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                                QStringLiteral("FarlonTechnology"), QStringLiteral("FarlonClient"));
    settings->setIniCodec("UTF-8");
    return settings;
}

// The count is written through the pointer, which must not be null. It is derived from the array's
// size, so it follows rows as they are added.
const SettingEntry* settingTable(int* count)
{
    *count = int(sizeof(s_table) / sizeof(s_table[0]));
    return s_table;
}

const SettingEntry& settingEntry(Setting setting)
{
    return s_table[int(setting)];
}

QString settingValue(Setting setting)
{
    const SettingEntry& entry = settingEntry(setting);
    // An empty variable counts as unset: NIMBO_PROBE_PORT set to nothing falls through to the INI
    // value or to "80".
    const QString fromEnvironment = qEnvironmentVariable(entry.environmentName);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString fromSettings = openAppSettings()->value(QLatin1String(entry.iniKey)).toString();
    return fromSettings.isEmpty() ? QString::fromUtf8(entry.defaultValue) : fromSettings;
}

int settingNumber(Setting setting)
{
    bool ok = false;
    const int value = settingValue(setting).toInt(&ok);
    // A value that does not parse, or is zero or negative, gives the default: with "0" or "abc"
    // for the service timeout, the result is 10000.
    return ok && value > 0 ? value : QByteArray(settingEntry(setting).defaultValue).toInt();
}
