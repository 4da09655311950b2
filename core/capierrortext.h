// The reason of a failed CryptoAPI call as a clerk reads it.
#pragma once

#include <windows.h>

#include <QString>

// A Russian description of the error code where one is known, followed by the code ("(код 0x80090008)"); the code
// alone ("код ошибки 0x...") otherwise.
QString capiErrorText(DWORD code);
