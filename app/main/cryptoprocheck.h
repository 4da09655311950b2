// Which CryptoPro CSP versions the program warns about at start-up.
#pragma once

#include <QString>

// True for a major version below 3, or 3 with minor 0 (also when the minor is missing); "Unknown version" never warns.
bool isUnsupportedCryptoPro(const QString& version);
