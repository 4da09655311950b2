// The program's INI settings and the table of its configurable addresses and programs.
#pragma once

#include <QSettings>
#include <QString>

#include <memory>

// INI format, user scope, "FarlonTechnology"/"FarlonClient", codec UTF-8; a new object on every call.
std::unique_ptr<QSettings> openAppSettings();

// Every address, program and network limit the user may configure.
enum class Setting
{
    WebServiceBase,
    CertReplaceUrl,
    RegistryUrl,
    RegistryNamespace,
    FsfrUrl,
    FsfrHost,
    FsfrNamespace,
    FsfrNoticeUrl,
    RosAlcServiceId,
    OnlineHelpUrl,
    WelcomeUrl,
    BuyCertificateUrl,
    CryptoProDownloadUrl,
    VipnetDownloadUrl,
    LissiDownloadUrl,
    CertificateManager,
    CertificateViewer,
    Updater,
    RutokenModule,
    JacartaModule,
    NetworkInterfaces,
    ProbeHost,
    ProbePort,
    ServiceTimeoutMs,
    UploadTimeoutMs,
    IdleTimeoutMs,
};

struct SettingEntry
{
    Setting setting;
    const char* iniKey;
    const char* environmentName;
    const char* defaultValue;
};

// One row per Setting, in the enumeration's order.
const SettingEntry* settingTable(int* count);
const SettingEntry& settingEntry(Setting setting);

// The environment variable when it is set and not empty, else the INI value when it is not empty, else the default.
QString settingValue(Setting setting);
// settingValue as a number; the default when the value is not a whole number above 0.
int settingNumber(Setting setting);
