/*
 * Keeps registry-style string values in INI files through QSettings. openHive maps a key path's
 * first component to a machine-wide or per-user file and the rest of the path to a group. Each
 * read or write opens the file afresh, so nothing is held between calls.
 */
#include "registry.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <memory>

namespace {

QString machineFolder()
{
    // An unset or empty variable selects the default folder.
    const QString folder = qEnvironmentVariable("CAPI_MACHINE_HOME");
    return folder.isEmpty() ? QStringLiteral("/var/lib/capi") : folder;
}

QString userFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/FarlonTechnology");
}

// The INI file of the hive and the group of the key inside it; null for an unknown hive.
std::unique_ptr<QSettings> openHive(const QString& keyPath, QString* group)
{
    // For example "HKEY_CURRENT_USER\SOFTWARE\App" gives hive HKEY_CURRENT_USER and group
    // "SOFTWARE/App"; a path without a backslash names a bare hive with an empty group.
    const int separator = keyPath.indexOf(QLatin1Char('\\'));
    const QString hive = separator < 0 ? keyPath : keyPath.left(separator);
    QString folder;
    if (hive == QLatin1String("HKEY_LOCAL_MACHINE"))
        folder = machineFolder();
    else if (hive == QLatin1String("HKEY_CURRENT_USER"))
        folder = userFolder();
    else
        return nullptr;
    *group = separator < 0 ? QString() : keyPath.mid(separator + 1);
    // QSettings separates groups with slashes.
    group->replace(QLatin1Char('\\'), QLatin1Char('/'));
    auto settings = std::make_unique<QSettings>(folder + QStringLiteral("/registry.ini"), QSettings::IniFormat);
    settings->setIniCodec("UTF-8");
    return settings;
}

}  // namespace

QString registryReadString(const QString& keyPath, const QString& valueName, bool* found)
{
    QString group;
    std::unique_ptr<QSettings> settings = openHive(keyPath, &group);
    const QString key = group + QLatin1Char('/') + valueName;
    // An unknown hive reads as absent, with an empty string.
    const bool exists = settings && settings->contains(key);
    if (found)
        *found = exists;
    return exists ? settings->value(key).toString() : QString();
}

bool registryWriteString(const QString& keyPath, const QString& valueName, const QString& value)
{
    QString group;
    std::unique_ptr<QSettings> settings = openHive(keyPath, &group);
    if (!settings)
        return false;
    // Ensures the hive's folder exists before the value is written.
    QDir().mkpath(QFileInfo(settings->fileName()).absolutePath());
    settings->setValue(group + QLatin1Char('/') + valueName, value);
    settings->sync();
    // sync writes to disk at once, so status can report a failed write.
    return settings->status() == QSettings::NoError;
}
