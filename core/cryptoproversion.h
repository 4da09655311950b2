// The installed CryptoPro CSP version as its settings key holds it.
#pragma once

#include <QString>

// The value "Version" of "HKEY_LOCAL_MACHINE\SOFTWARE\Crypto Pro\Settings", or "Unknown version".
QString cryptoProVersion();
