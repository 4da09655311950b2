// One entry of a CkZip archive. The archive must outlive its entry objects; the caller deletes them.
#pragma once

#include <functional>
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
    // A folder entry: its name ends with "/".
    bool get_IsDirectory() const;
    // The uncompressed length the archive states for the entry; the content is never longer than this.
    unsigned long long get_UncompressedLength() const;
    // Appends the entry's uncompressed content to out. On failure out keeps whatever was read before it.
    bool Inflate(CkByteData& out);
    // Hands the entry's uncompressed content to `consume` piece by piece, in order, and stops as soon as it returns
    // false. Fails then, and when the content is damaged: when it does not inflate, when its CRC is not the one the
    // archive states, or when it is longer or shorter than the stated length (nothing past that length is read).
    bool InflateInPieces(const std::function<bool(const unsigned char* data, unsigned long size)>& consume);

private:
    friend class CkZip;
    CkZipEntry(CkZip* zip, long long index, std::string name, unsigned long long length);

    CkZip* m_zip;
    long long m_index;
    std::string m_name;
    unsigned long long m_length;
};
