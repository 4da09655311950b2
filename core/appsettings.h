// The program's INI settings: every reader and writer opens its own object through this one function.
#pragma once

#include <QSettings>

#include <memory>

// INI format, user scope, "FarlonTechnology"/"FarlonClient", codec UTF-8; a new object on every call.
std::unique_ptr<QSettings> openAppSettings();
