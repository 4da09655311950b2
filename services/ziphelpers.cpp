#include "ziphelpers.h"

#include <CkByteData.h>
#include <CkCert.h>
#include <CkSettings.h>
#include <CkZip.h>
#include <CkZipEntry.h>

#include <QFile>
#include <QtGlobal>

#include <memory>

namespace {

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

QByteArray inflate(CkZipEntry* entry)
{
    CkByteData content;
    entry->Inflate(content);
    return fromKitBytes(content);
}

}  // namespace

QByteArray zipList(QList<ZipEntry> entries)
{
    CkZip zip;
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

int unzipAll(const QByteArray& archive, QVector<ZipEntry>* entries)
{
    CkZip zip;
    if (zip.OpenFromMemory(toKitBytes(archive))) {
        const int count = zip.get_NumEntries();
        for (int i = 0; i < count; ++i) {
            std::unique_ptr<CkZipEntry> entry(zip.GetEntryByIndex(i));
            if (!entry)
                continue;
            const QByteArray content = inflate(entry.get());
            entries->append(qMakePair(QString::fromLocal8Bit(entry->fileName()), content));
        }
    }
    return entries->size();
}

QByteArray unzipFirst(const QByteArray& archive)
{
    CkZip zip;
    std::unique_ptr<CkZipEntry> entry;
    if (zip.OpenFromMemory(toKitBytes(archive)))
        entry.reset(zip.FirstEntry());
    if (!entry) {
        qCritical("%s", zip.lastErrorText());
        return QByteArray();
    }
    return inflate(entry.get());
}

CertificateSummary certificateSummary(const QByteArray& der)
{
    CertificateSummary summary;
    CkCert cert;
    if (der.isEmpty() || !cert.LoadFromBinary(toKitBytes(der)))
        return summary;
    summary.organization = QString::fromUtf8(cert.subjectO());
    SYSTEMTIME validTo;
    cert.get_ValidTo(validTo);
    summary.validTo = QDate(validTo.wYear, validTo.wMonth, validTo.wDay);
    return summary;
}

CertificateSummary certificateSummaryFromFile(const QString& path)
{
    QFile file(path);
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
    if (name.isEmpty() || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    if (name.startsWith(QLatin1Char('/')))
        return false;
    const QChar first = name.at(0).toLower();
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && first >= QLatin1Char('a') && first <= QLatin1Char('z'))
        return false;
    const QStringList parts = name.split(QLatin1Char('/'));
    return !parts.contains(QStringLiteral(".."));
}
