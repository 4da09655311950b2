/*
 * Holds one row per UiState, giving its INI key and a function that yields its default, and reads
 * and writes those keys through one QSettings object opened by openAppSettings. uiStateEntry finds
 * a row by using the enumeration value as the array index, so the rows of s_table must stay in the
 * enumeration's order. Operation visibility keys are outside the table and are read and written by
 * their key strings.
 */
#include "uistate.h"

#include "appsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTime>

namespace {

// The default for keys that have none: an invalid QVariant, which QSettings::value hands back as
// such while the key is missing.
QVariant none()
{
    return QVariant();
}

// The folder registry dumps go to until the user picks one: the documents folder under the name the desktop's user
// folders give it in the user's language, when that folder is there; else the home folder.
QVariant documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // When DocumentsLocation names no existing directory, or is empty, the home folder is used
    // instead.
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

const UiStateEntry s_table[] = {
    {UiState::LastItem, "lastItem", none},
    {UiState::CertCheck, "certCheck", [] { return QVariant(true); }},
    {UiState::ZapretOrgName, "Zapret/OrgName", none},
    {UiState::ZapretInn, "Zapret/Inn", none},
    {UiState::ZapretOgrn, "Zapret/Ogrn", none},
    {UiState::ZapretEmail, "Zapret/Email", none},
    {UiState::ZapretCode, "Zapret/Code", none},
    {UiState::ZapretSaveDir, "Zapret/SaveDir", documentsFolder},
    {UiState::ZapretCheckPeriod, "Zapret/CheckPeriod", [] { return QVariant(QTime(12, 0)); }},
    {UiState::ZapretAutoCheck, "Zapret/AutoCheck", [] { return QVariant(false); }},
    {UiState::SignInfoTreePaneWidth, "SignInfo/treePaneWidth", none},
    {UiState::RutokenDefaultPin, "Tokens/RutokenDefaultPin", [] { return QVariant(QStringLiteral("48151623")); }},
};

}  // namespace

const UiStateEntry* uiStateTable(int* count)
{
    *count = int(sizeof(s_table) / sizeof(s_table[0]));
    return s_table;
}

const UiStateEntry& uiStateEntry(UiState state)
{
    // Precondition: state is one of the enumeration's values, because its number is used directly
    // as the row index.
    return s_table[int(state)];
}

UiStateSettings::UiStateSettings() : m_ini(openAppSettings()) {}

UiStateSettings::~UiStateSettings() = default;

QVariant UiStateSettings::value(UiState state) const
{
    const UiStateEntry& entry = uiStateEntry(state);
    // The default function runs on every read, even when the key is stored, because its result is
    // built as the argument before QSettings looks the key up.
    return m_ini->value(QLatin1String(entry.iniKey), entry.defaultValue());
}

void UiStateSettings::setValue(UiState state, const QVariant& value)
{
    m_ini->setValue(QLatin1String(uiStateEntry(state).iniKey), value);
}

bool UiStateSettings::operationShown(const char* visibilityKey)
{
    const QString key = QLatin1String(visibilityKey);
    // A missing key reads as -1 and is then stored as 1, so the first call shows the operation and
    // persists that choice. A stored -1 is rewritten the same way. A stored text that is not a
    // number reads as 0 and counts as hidden.
    if (m_ini->value(key, -1).toInt() == -1)
        m_ini->setValue(key, 1);
    return m_ini->value(key).toInt() != 0;
}

void UiStateSettings::setOperationShown(const char* visibilityKey, bool shown)
{
    m_ini->setValue(QLatin1String(visibilityKey), shown ? 1 : 0);
}
