#include "CkZipEntry.h"

#include "CkByteData.h"
#include "zipimpl.h"

CkZipEntry::CkZipEntry(CkZip* zip, long long index, std::string name)
    : m_zip(zip), m_index(index), m_name(std::move(name))
{
}

const char* CkZipEntry::fileName() const
{
    return m_name.c_str();
}

bool CkZipEntry::Inflate(CkByteData& out)
{
    CkZip::Impl& d = *m_zip->m_impl;
    d.lastError.clear();
    const auto index = static_cast<zip_uint64_t>(m_index);
    // Appended and not yet written: libzip cannot read it back, the kit still holds the bytes.
    auto pending = d.pending.find(index);
    if (pending != d.pending.end()) {
        out.append2(pending->second.data(), static_cast<unsigned long>(pending->second.size()));
        return true;
    }
    zip_file_t* file = d.archive ? zip_fopen_index(d.archive, index, 0) : nullptr;
    if (!file) {
        d.fail("cannot open the entry " + m_name, d.archive ? zip_strerror(d.archive) : nullptr);
        return false;
    }
    unsigned char buffer[16384];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0)
        out.append2(buffer, static_cast<unsigned long>(n));
    if (n < 0)
        d.fail("cannot read the entry " + m_name, zip_file_strerror(file));
    zip_fclose(file);
    return n == 0;
}
