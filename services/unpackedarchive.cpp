/*
 * Unpacks a zip archive, from memory or from a file, into a staging folder inside the output
 * folder. Every entry is checked before any byte is written: its name must pass isSafeEntryName,
 * and the uncompressed sizes together must stay within kMaxUnpackedSize. File entries are then
 * inflated to staging files named by their index and flushed to the disk. The entry list is
 * published only when every file succeeded; afterwards callers read it, or the name of the entry
 * that failed.
 */
#include "unpackedarchive.h"

#include "filesync.h"

#include <CkByteData.h>
#include <CkZip.h>
#include <CkZipEntry.h>

#include <QFile>

#include <memory>
#include <vector>

UnpackedArchive::UnpackedArchive(const QString& outputFolder)
    : m_staging(outputFolder + QStringLiteral("/.nimbo-unzip-XXXXXX"))
{
}

UnzipError UnpackedArchive::unpack(const QByteArray& archive)
{
    CkByteData bytes;
    bytes.append2(archive.constData(), static_cast<unsigned long>(archive.size()));
    CkZip zip;
    // A failed open passes null, which unpackOpened reports as NotArchive.
    return unpackOpened(zip.OpenFromMemory(bytes) ? &zip : nullptr);
}

UnzipError UnpackedArchive::unpackFile(const QString& archivePath)
{
    CkZip zip;
    return unpackOpened(zip.OpenZip(QFile::encodeName(archivePath).constData()) ? &zip : nullptr);
}

UnzipError UnpackedArchive::unpackOpened(CkZip* zip)
{
    // Both results are cleared first, so a failed call never leaves an earlier archive's entries
    // visible.
    m_entries.clear();
    m_failedEntry.clear();
    if (!m_staging.isValid())
        return UnzipError::WriteFailed;
    if (!zip)
        return UnzipError::NotArchive;
    std::vector<std::unique_ptr<CkZipEntry>> kitEntries;
    QVector<Entry> entries;
    unsigned long long total = 0;
    const int count = zip->get_NumEntries();
    for (int i = 0; i < count; ++i) {
        // Missing entries are skipped, but the staged name still uses the archive index i, so
        // names stay unique even with gaps.
        std::unique_ptr<CkZipEntry> entry(zip->GetEntryByIndex(i));
        if (!entry)
            continue;
        Entry unpacked;
        unpacked.name = QString::fromLocal8Bit(entry->fileName());
        unpacked.folder = entry->get_IsDirectory();
        if (!isSafeEntryName(unpacked.name)) {
            m_failedEntry = unpacked.name;
            return UnzipError::UnsafeName;
        }
        const unsigned long long length = entry->get_UncompressedLength();
        // The check compares against the remaining allowance instead of adding to total, so the
        // sum cannot overflow: with a limit of 100 and 90 used, a 20-byte entry fails because 20 >
        // 10.
        if (length > static_cast<unsigned long long>(kMaxUnpackedSize) - total)
            return UnzipError::TooLarge;
        total += length;
        if (!unpacked.folder)
            unpacked.stagedPath = m_staging.filePath(QString::number(i));
        entries.append(unpacked);
        // Both vectors grow together, so index i names the same entry in each.
        kitEntries.push_back(std::move(entry));
    }
    // An archive with no usable entry counts as no archive.
    if (entries.isEmpty())
        return UnzipError::NotArchive;

    for (size_t i = 0; i < kitEntries.size(); ++i) {
        const Entry& entry = entries.at(static_cast<int>(i));
        if (entry.folder)
            continue;
        QFile file(entry.stagedPath);
        bool written = file.open(QIODevice::WriteOnly);
        // read stays false when the file did not open; the callback returns false on a short
        // write, which stops inflating at once.
        const bool read = written && kitEntries[i]->InflateInPieces([&](const unsigned char* data, unsigned long size) {
            written = file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == qint64(size);
            return written;
        });
        // On the disk before it takes an output's name.
        written = file.flush() && syncFileData(file.handle()) == 0 && written;
        file.close();
        written = written && file.error() == QFileDevice::NoError;
        // A write failure outranks a decoding failure, and the whole staging folder is removed, so
        // no partial file is left behind.
        if (!read || !written) {
            m_failedEntry = entry.name;
            m_staging.remove();
            return written ? UnzipError::Damaged : UnzipError::WriteFailed;
        }
    }
    m_entries = entries;
    return UnzipError::None;
}

const QVector<UnpackedArchive::Entry>& UnpackedArchive::entries() const
{
    return m_entries;
}

const QString& UnpackedArchive::failedEntry() const
{
    return m_failedEntry;
}
