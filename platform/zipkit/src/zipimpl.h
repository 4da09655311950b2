// State of a CkZip, shared by the archive and entry calls.
#pragma once

#include "CkZip.h"

#include <zip.h>

#include <map>
#include <string>
#include <vector>

struct CkZip::Impl
{
    // The archive, open over `source` (null only after a failure to reopen).
    zip_t* archive = nullptr;
    // The archive's bytes in memory (or its file, opened to be read); this object holds a reference of its own,
    // so they survive writing.
    zip_source_t* source = nullptr;
    // Contents of the entries appended since the last write, by entry index (libzip reads them on write).
    std::map<zip_uint64_t, std::vector<unsigned char>> pending;
    int compressionLevel = 6;
    std::string lastError;

    // Opens `archive` over `source`; false (with lastError) when libzip refuses the bytes.
    bool attach(int flags);
    // Discards the archive and its bytes.
    void reset();
    // Starts an empty new archive.
    void startNew();
    void fail(const std::string& what, const char* reason);
    // The entry's name as UTF-8, decoded as the archive's flags and bytes say; false when there is no such entry.
    bool entryName(zip_uint64_t index, std::string& name) const;
    // The entry's uncompressed length as the archive states it; false when there is no such entry.
    bool entryLength(zip_uint64_t index, unsigned long long& length) const;
};
