// A ZIP archive built or read in memory; entries are read one by one, piece by piece when so asked.
//
// A new object is an empty archive. Names are handed over as UTF-8 and written with the UTF-8 flag when they are not
// plain ASCII; names read from an archive are UTF-8 when so flagged or when their bytes are valid UTF-8, otherwise
// they are taken as code page 866 (what Windows archivers write) and converted. Entries keep their order.
#pragma once

#include <memory>

class CkByteData;
class CkZipEntry;

class CkZip
{
public:
    CkZip();
    ~CkZip();
    CkZip(const CkZip&) = delete;
    CkZip& operator=(const CkZip&) = delete;

    // Adds an entry after the existing ones; null when refused (for example a name already present).
    CkZipEntry* AppendData(const char* fileName, const CkByteData& data);
    // 0 stores the entries uncompressed, 1 to 9 deflates them; applied when the archive is written.
    void SetCompressionLevel(int level);
    // Replaces out with the whole archive; an archive without entries is the bare 22-byte end record.
    bool WriteToMemory(CkByteData& out);
    // Drops the archive; the object is an empty new archive again.
    void CloseZip();

    bool OpenFromMemory(const CkByteData& data);
    // Opens the archive file to be read; its entries are read from the file as they are inflated, so no more of
    // it than the piece being read is held. False when the file cannot be read or is no archive.
    bool OpenZip(const char* path);
    int get_NumEntries();
    // Null when there is no such entry.
    CkZipEntry* GetEntryByIndex(int index);
    CkZipEntry* FirstEntry();

    // Text of the last failure, empty when none.
    const char* lastErrorText() const;

private:
    friend class CkZipEntry;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
