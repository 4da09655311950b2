#include "CkSettings.h"

// The kit keeps no process-wide state: every archive, entry and certificate object owns and frees its own memory,
// and libzip has no global state. The call stays for the programs' orderly shutdown sequence.
void CkSettings::cleanupMemory() {}
