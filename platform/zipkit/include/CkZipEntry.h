// One entry of a CkZip archive. The archive must outlive its entry objects; the caller deletes them.
#pragma once

#include <string>

class CkByteData;
class CkZip;

class CkZipEntry
{
public:
    ~CkZipEntry() = default;
    CkZipEntry(const CkZipEntry&) = delete;
    CkZipEntry& operator=(const CkZipEntry&) = delete;

    // The entry's name as UTF-8 (the local 8-bit code page of this system).
    const char* fileName() const;
    // Appends the entry's uncompressed content to out. On failure out keeps whatever was read before it.
    bool Inflate(CkByteData& out);

private:
    friend class CkZip;
    CkZipEntry(CkZip* zip, long long index, std::string name);

    CkZip* m_zip;
    long long m_index;
    std::string m_name;
};
