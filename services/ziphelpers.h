// ZIP archives built and read in memory, entries stored uncompressed; what is read out of an archive is bounded.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>

typedef QPair<QString, QByteArray> ZipEntry;

struct CertificateSummary
{
    QDate validTo;
    QString organization;
};

// Why an archive was not read or unpacked.
enum class UnzipError
{
    None,
    NotArchive,
    // Its entries together unpack to more than kMaxUnpackedSize.
    TooLarge,
    // An entry does not inflate, or its CRC or length is not the one the archive states.
    Damaged,
    // An entry name would lead out of the folder it is unpacked into (isSafeEntryName).
    UnsafeName,
    WriteFailed,
};

// The most one archive may unpack to, all its entries together: 1 GB.
constexpr qint64 kMaxUnpackedSize = qint64(1) << 30;

// An archive holding the entries in list order.
QByteArray zipList(QList<ZipEntry> entries);
QByteArray zipOne(const QString& name, const QByteArray& content);
// Appends one pair per entry of the archive, in its order; returns the vector's size afterwards. Appends nothing when
// the archive does not open, is damaged or unpacks to more than kMaxUnpackedSize; `error` (when given) says which.
int unzipAll(const QByteArray& archive, QVector<ZipEntry>* entries, UnzipError* error = nullptr);
// The names of the archive's entries, in its order, without unpacking them; empty when it does not open.
QStringList zipEntryNames(const QByteArray& archive);
// A message for the user about an archive that was not unpacked: `archive` names it, `entry` is the failed entry.
QString unzipErrorText(UnzipError error, const QString& archive, const QString& entry);
// The content of the first entry; empty on failure.
QByteArray unzipFirst(const QByteArray& archive);

CertificateSummary certificateSummary(const QByteArray& der);
CertificateSummary certificateSummaryFromFile(const QString& path);

// Releases the archive kit's global memory; called once at the end of the program.
void releaseArchiveKit();

// True when a file named after the entry can be written under a folder without leaving it: not empty, not absolute,
// no ".." component, no drive letter, no back slash, no NUL character.
bool isSafeEntryName(const QString& name);
