// Loading of the GOST engine that the CryptoAPI layer and the software token both run on.
#pragma once

// Loads the "gost" engine once per process and makes it the default for all its methods; true when it is.
bool ensureGostEngine();
