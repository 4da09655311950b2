/*
 * Wraps the archive kit's zip and certificate objects behind Qt types, converting byte arrays to
 * and from the kit's buffers at each call. Archives are built from name and content pairs at
 * compression level 0. Reading goes in two steps: checkedEntries first collects every entry and
 * sums the lengths they state, refusing before any content is inflated, and only then does inflate
 * pull each entry's content in pieces. Entry names cross between QString and the kit in the local
 * 8-bit encoding, and certificate fields come back as UTF-8. isSafeEntryName and unzipErrorText
 * serve callers that unpack to disk and report failures.
 */
#include "ziphelpers.h"

#include <CkByteData.h>
#include <CkCert.h>
#include <CkSettings.h>
#include <CkZip.h>
#include <CkZipEntry.h>

#include <QCoreApplication>
#include <QFile>
#include <QtGlobal>

#include <memory>
#include <vector>

namespace {

// The size is cast to unsigned long; a QByteArray's size is a non-negative int, so it always fits.
CkByteData toKitBytes(const QByteArray& bytes)
{
    CkByteData data;
    data.append2(bytes.constData(), static_cast<unsigned long>(bytes.size()));
    return data;
}

QByteArray fromKitBytes(const CkByteData& data)
{
    return QByteArray(reinterpret_cast<const char*>(data.getData()), static_cast<int>(data.getSize()));
}

// The content of an entry whose stated length has been checked against the limit; false when it is damaged.
bool inflate(CkZipEntry* entry, QByteArray* content)
{
    // The caller has already bounded the stated length by kMaxUnpackedSize (2^30, which fits in
    // int), so this single reservation spares repeated growth while pieces arrive.
    content->reserve(static_cast<int>(entry->get_UncompressedLength()));
    // Each piece is appended as it comes and the callback's true lets inflation go on; the kit's
    // false result is what the callers turn into Damaged.
    return entry->InflateInPieces([content](const unsigned char* data, unsigned long size) {
        content->append(reinterpret_cast<const char*>(data), static_cast<int>(size));
        return true;
    });
}

// The archive's entries, or TooLarge when the lengths they state add up to more than the limit.
UnzipError checkedEntries(CkZip& zip, std::vector<std::unique_ptr<CkZipEntry>>* entries)
{
    // The check subtracts from the limit rather than adding to total, so a huge stated length
    // cannot overflow the sum: with total at 2^30 − 10 and an entry stating 20, 20 > 10 and
    // TooLarge comes back.
    qint64 total = 0;
    const int count = zip.get_NumEntries();
    for (int i = 0; i < count; ++i) {
        // unique_ptr owns each entry the kit returns and frees it on every path, the early
        // TooLarge return included; a null entry is skipped, so the vector may hold fewer entries
        // than get_NumEntries.
        std::unique_ptr<CkZipEntry> entry(zip.GetEntryByIndex(i));
        if (!entry)
            continue;
        const unsigned long long length = entry->get_UncompressedLength();
        // kMaxUnpackedSize - total never goes negative, since total only grows by lengths that
        // passed this check.
        if (length > static_cast<unsigned long long>(kMaxUnpackedSize - total))
            return UnzipError::TooLarge;
        total += static_cast<qint64>(length);
        entries->push_back(std::move(entry));
    }
    return UnzipError::None;
}

}  // namespace

QByteArray zipList(QList<ZipEntry> entries)
{
    CkZip zip;
    // Each AppendData result is deleted at once, as only the archive in memory is wanted. Names go
    // in the local 8-bit encoding, matching how unzipAll and zipEntryNames read them back.
    for (const ZipEntry& entry : entries)
        delete zip.AppendData(entry.first.toLocal8Bit().constData(), toKitBytes(entry.second));
    zip.SetCompressionLevel(0);
    CkByteData archive;
    zip.WriteToMemory(archive);
    zip.CloseZip();
    return fromKitBytes(archive);
}

QByteArray zipOne(const QString& name, const QByteArray& content)
{
    return zipList({qMakePair(name, content)});
}

int unzipAll(const QByteArray& archive, QVector<ZipEntry>* entries, UnzipError* error)
{
    // A failed open leaves NotArchive in place, so the loop below never runs.
    UnzipError result = UnzipError::NotArchive;
    CkZip zip;
    std::vector<std::unique_ptr<CkZipEntry>> kitEntries;
    if (zip.OpenFromMemory(toKitBytes(archive)))
        result = checkedEntries(zip, &kitEntries);
    QVector<ZipEntry> read;
    // The loop stops at the first entry that fails to inflate; entries read so far are held only
    // in the local vector.
    for (size_t i = 0; result == UnzipError::None && i < kitEntries.size(); ++i) {
        QByteArray content;
        if (inflate(kitEntries[i].get(), &content))
            read.append(qMakePair(QString::fromLocal8Bit(kitEntries[i]->fileName()), content));
        else
            result = UnzipError::Damaged;
    }
    // Appending only on success keeps all or nothing: a damaged third entry leaves the caller's
    // vector exactly as it was passed.
    if (result == UnzipError::None)
        *entries += read;
    if (error)
        *error = result;
    // The count includes entries the caller already held, so a non-empty vector gives more than
    // this archive's count, and a failure gives the unchanged size rather than zero.
    return entries->size();
}

QStringList zipEntryNames(const QByteArray& archive)
{
    QStringList names;
    CkZip zip;
    // No length limit applies here, as no entry content is inflated.
    if (!zip.OpenFromMemory(toKitBytes(archive)))
        return names;
    const int count = zip.get_NumEntries();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<CkZipEntry> entry(zip.GetEntryByIndex(i));
        if (entry)
            names.append(QString::fromLocal8Bit(entry->fileName()));
    }
    return names;
}

QString unzipErrorText(UnzipError error, const QString& archive, const QString& entry)
{
    // None, NotArchive and WriteFailed all fall to the generic message; Damaged with an empty
    // entry name gets the whole-archive wording.
    switch (error) {
    case UnzipError::TooLarge:
        // The 1 GB in this text has to stay in step with kMaxUnpackedSize.
        return QCoreApplication::translate("ZipHelpers", "Архив %1 не распакован: его содержимое больше 1 ГБ.")
            .arg(archive);
    case UnzipError::Damaged:
        return entry.isEmpty()
                   ? QCoreApplication::translate("ZipHelpers",
                                                 "Архив %1 повреждён: его содержимое не совпадает с контрольной "
                                                 "суммой или размером, записанными в архиве. Архив не распакован.")
                         .arg(archive)
                   : QCoreApplication::translate("ZipHelpers",
                                                 "Архив %1 повреждён: файл %2 не совпадает с контрольной суммой или "
                                                 "размером, записанными в архиве. Архив не распакован.")
                         .arg(archive, entry);
    case UnzipError::UnsafeName:
        return QCoreApplication::translate("ZipHelpers", "Недопустимое имя файла в архиве: %1").arg(entry);
    default:
        return QCoreApplication::translate("ZipHelpers", "Не удалось извлечь сожержимое архива %1").arg(archive);
    }
}

QByteArray unzipFirst(const QByteArray& archive)
{
    CkZip zip;
    std::unique_ptr<CkZipEntry> entry;
    if (zip.OpenFromMemory(toKitBytes(archive)))
        entry.reset(zip.FirstEntry());
    // A failed open and an archive without entries both end here, with the kit's last error
    // logged.
    if (!entry) {
        qCritical("%s", zip.lastErrorText());
        return QByteArray();
    }
    QByteArray content;
    // The stated length is checked before inflating, so an oversized entry is refused without
    // allocating; every failure returns an empty array, the same as an empty first entry.
    if (entry->get_UncompressedLength() > static_cast<unsigned long long>(kMaxUnpackedSize)
        || !inflate(entry.get(), &content)) {
        qCritical("%s", zip.lastErrorText());
        return QByteArray();
    }
    return content;
}

CertificateSummary certificateSummary(const QByteArray& der)
{
    CertificateSummary summary;
    CkCert cert;
    // An empty DER never reaches the kit; either failure returns a summary with a null date and an
    // empty organization.
    if (der.isEmpty() || !cert.LoadFromBinary(toKitBytes(der)))
        return summary;
    summary.organization = QString::fromUtf8(cert.subjectO());
    SYSTEMTIME validTo;
    cert.get_ValidTo(validTo);
    // SYSTEMTIME fields go straight into QDate; a combination QDate rejects gives an invalid date.
    summary.validTo = QDate(validTo.wYear, validTo.wMonth, validTo.wDay);
    return summary;
}

CertificateSummary certificateSummaryFromFile(const QString& path)
{
    QFile file(path);
    // An unreadable file is logged with its path and gives the same empty summary as a bad
    // certificate.
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical("Error on file load %s", path.toUtf8().constData());
        return CertificateSummary();
    }
    return certificateSummary(file.readAll());
}

void releaseArchiveKit()
{
    CkSettings::cleanupMemory();
}

bool isSafeEntryName(const QString& name)
{
    // Back slashes are refused outright rather than treated as separators, so a name like "a\..\x"
    // cannot slip past the ".." check, which splits only on "/".
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    if (name.startsWith(QLatin1Char('/')))
        return false;
    // at(0) is in range because empty names left above; toLower lets "C:" and "c:" both match.
    const QChar first = name.at(0).toLower();
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && first >= QLatin1Char('a') && first <= QLatin1Char('z'))
        return false;
    // Only whole components count: "a/../b" and ".." are refused while "a..b" and "..." pass;
    // empty components, as in "a//b" or a folder entry's trailing "/", are allowed.
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}
