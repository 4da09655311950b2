/*
 * Reads one entry through the archive's Impl. Entries appended and not yet written are served from
 * the bytes the archive holds; others are inflated by libzip in pieces of up to 64 KiB and checked
 * against the stated length. Inflate is InflateInPieces with a consumer that appends every piece.
 */
#include "CkZipEntry.h"

#include "CkByteData.h"
#include "zipimpl.h"

#include <algorithm>

CkZipEntry::CkZipEntry(CkZip* zip, long long index, std::string name, unsigned long long length)
    : m_zip(zip), m_index(index), m_name(std::move(name)), m_length(length)
{
}

const char* CkZipEntry::fileName() const
{
    return m_name.c_str();
}

bool CkZipEntry::get_IsDirectory() const
{
    // A name ending in "/" marks a folder; an empty name is not one.
    return !m_name.empty() && m_name.back() == '/';
}

unsigned long long CkZipEntry::get_UncompressedLength() const
{
    return m_length;
}

bool CkZipEntry::Inflate(CkByteData& out)
{
    return InflateInPieces([&out](const unsigned char* data, unsigned long size) {
        out.append2(data, size);
        return true;
    });
}

bool CkZipEntry::InflateInPieces(const std::function<bool(const unsigned char*, unsigned long)>& consume)
{
    CkZip::Impl& d = *m_zip->m_impl;
    d.lastError.clear();
    const auto index = static_cast<zip_uint64_t>(m_index);
    // Appended and not yet written: libzip cannot read it back, the kit still holds the bytes.
    auto pending = d.pending.find(index);
    if (pending != d.pending.end()) {
        // Held content goes out in one piece; empty content returns true without calling consume.
        if (pending->second.empty()
            || consume(pending->second.data(), static_cast<unsigned long>(pending->second.size())))
            return true;
        d.fail("reading the entry " + m_name + " was stopped", nullptr);
        return false;
    }
    // Without an archive (after a failed reopen) the entry fails as unopenable.
    zip_file_t* file = d.archive ? zip_fopen_index(d.archive, index, 0) : nullptr;
    if (!file) {
        d.fail("cannot open the entry " + m_name, d.archive ? zip_strerror(d.archive) : nullptr);
        return false;
    }
    unsigned char buffer[65536];
    unsigned long long total = 0;
    bool ok = true;
    while (ok) {
        // One byte past the stated length is asked for, to see a longer content without reading it.
        const unsigned long long wanted = std::min<unsigned long long>(sizeof buffer, m_length - total + 1);
        const zip_int64_t n = zip_fread(file, buffer, wanted);
        // A negative read is any libzip failure, such as bad compressed data or a CRC mismatch.
        if (n < 0) {
            d.fail("the entry " + m_name + " is damaged", zip_file_strerror(file));
            ok = false;
        } else if (n == 0) {
            if (total != m_length) {
                d.fail("the entry " + m_name + " is shorter than the archive states", nullptr);
                ok = false;
            }
            break;
        } else if (static_cast<unsigned long long>(n) > m_length - total) {
            d.fail("the entry " + m_name + " is longer than the archive states", nullptr);
            ok = false;
        } else {
            total += static_cast<unsigned long long>(n);
            if (!consume(buffer, static_cast<unsigned long>(n))) {
                d.fail("reading the entry " + m_name + " was stopped", nullptr);
                ok = false;
            }
        }
    }
    zip_fclose(file);
    return ok;
}
