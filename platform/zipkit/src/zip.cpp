/*
 * Drives libzip for CkZip. Each archive lives over a zip_source that Impl keeps its own reference
 * to, so the bytes outlive zip_close and the written archive can be read back and reopened. New,
 * closed or failed objects fall back to an empty in-memory archive through startNew. Appended
 * contents wait in pending until WriteToMemory sets each entry's compression, closes the archive
 * into its source, copies the bytes out and reattaches.
 */
#include "zipimpl.h"

#include "CkByteData.h"
#include "CkZipEntry.h"
#include "names.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// End of central directory record of an archive without entries.
const unsigned char kEmptyArchive[22] = {'P', 'K', 5, 6};

bool isAscii(const std::string& text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

}  // namespace

// The extra reference lets zip_discard or zip_close drop the archive's hold on the source while
// the bytes stay with Impl.
bool CkZip::Impl::attach(int flags)
{
    zip_error_t error;
    zip_error_init(&error);
    zip_source_keep(source);
    archive = zip_open_from_source(source, flags, &error);
    if (!archive) {
        zip_source_free(source);  // the reference taken for the archive
        fail("cannot open the archive", zip_error_strerror(&error));
    }
    zip_error_fini(&error);
    return archive != nullptr;
}

// The archive goes first because it still refers to the source and to the pending buffers; its
// changes are discarded, not written.
void CkZip::Impl::reset()
{
    if (archive)
        zip_discard(archive);
    archive = nullptr;
    if (source)
        zip_source_free(source);
    source = nullptr;
    pending.clear();
}

// An empty growable buffer opened with ZIP_CREATE | ZIP_TRUNCATE gives an archive without entries;
// if creating it fails, archive stays null and later calls report "no archive".
void CkZip::Impl::startNew()
{
    reset();
    zip_error_t error;
    zip_error_init(&error);
    source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source)
        attach(ZIP_CREATE | ZIP_TRUNCATE);
    else
        fail("cannot create an archive", zip_error_strerror(&error));
    zip_error_fini(&error);
}

// E.g. ("cannot open the archive", "Not a zip archive") gives "cannot open the archive: Not a zip
// archive"; a null or empty reason adds nothing.
void CkZip::Impl::fail(const std::string& what, const char* reason)
{
    lastError = what;
    if (reason && *reason)
        lastError += std::string(": ") + reason;
}

bool CkZip::Impl::entryName(zip_uint64_t index, std::string& name) const
{
    const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!raw)
        return false;
    name = raw;
    // ASCII reads the same in every encoding, so no decision is needed.
    if (isAscii(name))
        return true;
    // libzip hands a name back unconverted in strict mode only when the archive flags it as UTF-8.
    const char* strict = zip_get_name(archive, index, ZIP_FL_ENC_STRICT);
    const bool flaggedUtf8 = strict && name == strict;
    // Unflagged names stay as they are when valid UTF-8; bytes such as 0x8F 0xE0 fail the check
    // and are converted from code page 866.
    if (!flaggedUtf8 && !zipkit::isValidUtf8(name))
        name = zipkit::cp866ToUtf8(name);
    return true;
}

bool CkZip::Impl::entryLength(zip_uint64_t index, unsigned long long& length) const
{
    // Entries appended since the last write are measured from the bytes the kit holds for them.
    auto added = pending.find(index);
    if (added != pending.end()) {
        length = added->second.size();
        return true;
    }
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
        return false;
    length = st.size;
    return true;
}

CkZip::CkZip() : m_impl(new Impl)
{
    m_impl->startNew();
}

CkZip::~CkZip()
{
    m_impl->reset();
}

CkZipEntry* CkZip::AppendData(const char* fileName, const CkByteData& data)
{
    Impl& d = *m_impl;
    d.lastError.clear();
    if (!d.archive) {
        d.fail("no archive", nullptr);
        return nullptr;
    }
    // The content is copied, so the caller's CkByteData may change right after the call; libzip
    // reads the copy only when the archive is written.
    std::vector<unsigned char> bytes(data.getData(), data.getData() + data.getSize());
    // The last argument 0 tells libzip not to free the buffer, which pending owns until the write.
    zip_source_t* content = zip_source_buffer(d.archive, bytes.data(), bytes.size(), 0);
    if (!content) {
        d.fail("cannot add an entry", zip_strerror(d.archive));
        return nullptr;
    }
    // Without an overwrite flag libzip refuses a name already present.
    const zip_int64_t index = zip_file_add(d.archive, fileName, content, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // The archive did not take the source, so it is freed here.
        zip_source_free(content);
        d.fail(std::string("cannot add the entry ") + fileName, zip_strerror(d.archive));
        return nullptr;
    }
    const unsigned long long length = bytes.size();
    // Moving the vector keeps its buffer, which the entry's source points into.
    d.pending.emplace(static_cast<zip_uint64_t>(index), std::move(bytes));
    return new CkZipEntry(this, index, fileName, length);
}

void CkZip::SetCompressionLevel(int level)
{
    // Clamps to 0..9, e.g. -3 becomes 0 and 12 becomes 9.
    m_impl->compressionLevel = level < 0 ? 0 : (level > 9 ? 9 : level);
}

bool CkZip::WriteToMemory(CkByteData& out)
{
    Impl& d = *m_impl;
    d.lastError.clear();
    if (!d.archive) {
        d.fail("no archive", nullptr);
        return false;
    }
    const zip_int64_t count = zip_get_num_entries(d.archive, 0);
    if (count == 0) {
        // libzip writes nothing at all for an archive without entries.
        out.clear();
        out.append2(kEmptyArchive, sizeof kEmptyArchive);
        return true;
    }
    // Level 0 stores and 1 to 9 deflate; the setting is applied to every entry, including ones
    // read from an opened archive.
    const zip_int32_t method = d.compressionLevel == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE;
    for (zip_int64_t i = 0; i < count; ++i) {
        if (zip_set_file_compression(d.archive, static_cast<zip_uint64_t>(i), method,
                                     static_cast<zip_uint32_t>(d.compressionLevel))
            < 0) {
            d.fail("cannot set the compression", zip_strerror(d.archive));
            return false;
        }
    }
    // zip_close writes into the buffer source and frees the archive; the pending buffers have been
    // read by then.
    if (zip_close(d.archive) < 0) {
        d.fail("cannot write the archive", zip_strerror(d.archive));
        return false;
    }
    d.archive = nullptr;
    d.pending.clear();

    out.clear();
    // The source keeps the written bytes; they are copied out in 16 KiB pieces, and a last read of
    // 0 rather than -1 marks a clean end.
    bool read = zip_source_open(d.source) == 0;
    if (read) {
        unsigned char buffer[16384];
        zip_int64_t n;
        while ((n = zip_source_read(d.source, buffer, sizeof buffer)) > 0)
            out.append2(buffer, static_cast<unsigned long>(n));
        read = n == 0;
        zip_source_close(d.source);
    }
    if (!read) {
        d.fail("cannot read the written archive", zip_error_strerror(zip_source_error(d.source)));
        out.clear();
    }
    // The written archive stays open for further calls.
    return d.attach(0) && read;
}

void CkZip::CloseZip()
{
    // Cleared first so only a failure of startNew itself is reported.
    m_impl->lastError.clear();
    m_impl->startNew();
}

bool CkZip::OpenFromMemory(const CkByteData& data)
{
    Impl& d = *m_impl;
    // The old archive is dropped before any check, so a failure leaves an empty new archive, not
    // the old one.
    d.reset();
    d.lastError.clear();
    if (data.getSize() == 0) {
        d.startNew();
        d.fail("cannot open the archive", "no data");
        return false;
    }
    // Handed over with freep 1, libzip frees the copy with the source, so the caller's data is not
    // needed afterwards.
    void* copy = std::malloc(data.getSize());
    if (!copy) {
        d.startNew();
        d.fail("cannot open the archive", "out of memory");
        return false;
    }
    std::memcpy(copy, data.getData(), data.getSize());
    zip_error_t error;
    zip_error_init(&error);
    d.source = zip_source_buffer_create(copy, data.getSize(), 1, &error);
    if (!d.source) {
        // Creating the source failed, so libzip did not take the copy.
        std::free(copy);
        d.startNew();
        d.fail("cannot open the archive", zip_error_strerror(&error));
        zip_error_fini(&error);
        return false;
    }
    zip_error_fini(&error);
    if (d.attach(0))
        return true;
    // startNew would overwrite lastError if it failed itself, so the open failure is saved and
    // restored.
    const std::string reason = d.lastError;
    d.startNew();
    d.lastError = reason;
    return false;
}

bool CkZip::OpenZip(const char* path)
{
    Impl& d = *m_impl;
    d.reset();
    d.lastError.clear();
    zip_error_t error;
    zip_error_init(&error);
    // Start 0 and length -1 take the whole file.
    d.source = path ? zip_source_file_create(path, 0, -1, &error) : nullptr;
    if (!d.source) {
        // The text belongs to error, so it is copied before zip_error_fini.
        const std::string reason = path ? zip_error_strerror(&error) : "no file name";
        zip_error_fini(&error);
        d.startNew();
        d.fail("cannot open the archive", reason.c_str());
        return false;
    }
    zip_error_fini(&error);
    if (d.attach(ZIP_RDONLY))
        return true;
    const std::string reason = d.lastError;
    d.startNew();
    d.lastError = reason;
    return false;
}

int CkZip::get_NumEntries()
{
    if (!m_impl->archive)
        return 0;
    const zip_int64_t count = zip_get_num_entries(m_impl->archive, 0);
    // Counts past INT_MAX are clamped.
    return count > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(count);
}

CkZipEntry* CkZip::GetEntryByIndex(int index)
{
    Impl& d = *m_impl;
    d.lastError.clear();
    std::string name;
    unsigned long long length = 0;
    // Checks stop at the first failure, and each gives the same text, e.g. "no entry at index 3"
    // for a three-entry archive.
    if (!d.archive || index < 0 || index >= get_NumEntries() || !d.entryName(static_cast<zip_uint64_t>(index), name)
        || !d.entryLength(static_cast<zip_uint64_t>(index), length)) {
        d.fail("no entry at index " + std::to_string(index), nullptr);
        return nullptr;
    }
    // A new object on each call; the caller deletes it.
    return new CkZipEntry(this, index, name, length);
}

CkZipEntry* CkZip::FirstEntry()
{
    return GetEntryByIndex(0);
}

const char* CkZip::lastErrorText() const
{
    return m_impl->lastError.c_str();
}
