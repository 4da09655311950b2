// The registry values the programs read and write, kept in INI files: HKEY_LOCAL_MACHINE in the machine folder
// ($CAPI_MACHINE_HOME, default /var/lib/capi), HKEY_CURRENT_USER in the user's settings folder.
#pragma once

#include <QString>

// Reads a string value of a key given as "HKEY_LOCAL_MACHINE\SOFTWARE\...". *found tells whether it exists.
QString registryReadString(const QString& keyPath, const QString& valueName, bool* found);

// Creates the key when needed and sets the string value; false when the file cannot be written.
bool registryWriteString(const QString& keyPath, const QString& valueName, const QString& value);
