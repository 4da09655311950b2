// An archive unpacked entry by entry to disk, into a hidden staging folder inside the folder it is meant for.
#pragma once

#include "ziphelpers.h"

#include <QString>
#include <QTemporaryDir>
#include <QVector>

class CkZip;

class UnpackedArchive
{
public:
    struct Entry
    {
        // The name in the archive; a folder entry's ends with "/".
        QString name;
        bool folder = false;
        // Where the file's content waits to be moved to its place; empty for a folder.
        QString stagedPath;
    };

    // The staging folder is made inside `outputFolder`, so that its files are moved from it by renaming; it goes,
    // with whatever is left in it, with this object.
    explicit UnpackedArchive(const QString& outputFolder);
    UnpackedArchive(const UnpackedArchive&) = delete;
    UnpackedArchive& operator=(const UnpackedArchive&) = delete;

    // Unpacks every entry, each file straight to its staged file. The whole archive is refused, before anything is
    // written, when an entry name is not safe or the entries state lengths above kMaxUnpackedSize together; it is
    // refused with nothing left when an entry turns out damaged or cannot be written. An archive without entries
    // is NotArchive: there is nothing to unpack.
    UnzipError unpack(const QByteArray& archive);
    // The same for the archive file at `archivePath`, read piece by piece as its entries are unpacked.
    UnzipError unpackFile(const QString& archivePath);
    // The entries in archive order, after a successful unpack.
    const QVector<Entry>& entries() const;
    // The name of the entry that made unpack fail; empty when none did.
    const QString& failedEntry() const;

private:
    // The work of both, on the archive opened (null when it did not open).
    UnzipError unpackOpened(CkZip* zip);

    QTemporaryDir m_staging;
    QVector<Entry> m_entries;
    QString m_failedEntry;
};
