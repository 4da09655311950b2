// The desktop program's remembered UI state: the INI keys it reads and writes itself, a second table beside the
// table of configurable addresses and programs (appsettings.h). The key strings are those of stored INI files.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

enum class UiState
{
    // The operation key current when the page closed.
    LastItem,
    // The personal-certificate check before signing is on.
    CertCheck,
    // The operator's requisites of the registry request.
    ZapretOrgName,
    ZapretInn,
    ZapretOgrn,
    ZapretEmail,
    // The code of the last request sent by hand.
    ZapretCode,
    // The automatic registry download: folder, period, on.
    ZapretSaveDir,
    ZapretCheckPeriod,
    ZapretAutoCheck,
    // The signature report's tree pane width.
    SignInfoTreePaneWidth,
    // The text the token administration dialog's PIN field starts with.
    RutokenDefaultPin,
};

struct UiStateEntry
{
    UiState state;
    const char* iniKey;
    // The value read while the key is missing; an invalid value for none.
    QVariant (*defaultValue)();
};

// One row per UiState, in the enumeration's order.
const UiStateEntry* uiStateTable(int* count);
const UiStateEntry& uiStateEntry(UiState state);

// The UI state through one INI object (openAppSettings), written back when it goes.
class UiStateSettings
{
public:
    UiStateSettings();
    ~UiStateSettings();

    // The stored value, else the entry's default.
    QVariant value(UiState state) const;
    void setValue(UiState state, const QVariant& value);

    // Whether the operation under this visibility key (the operation table's) is listed: any stored value but 0.
    // A value not yet stored is written as 1 first.
    bool operationShown(const char* visibilityKey);
    void setOperationShown(const char* visibilityKey, bool shown);

private:
    std::unique_ptr<QSettings> m_ini;
};
