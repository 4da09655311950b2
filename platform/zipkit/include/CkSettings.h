// Process-wide calls of the kit.
#pragma once

class CkSettings
{
public:
    // Releases what the kit holds for the whole process; call once at the end, no kit object may be used after it.
    static void cleanupMemory();
};
