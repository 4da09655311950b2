// ZIP archives built and read wholly in memory, entries stored uncompressed.
#pragma once

#include <QByteArray>
#include <QDate>
#include <QList>
#include <QPair>
#include <QString>
#include <QVector>

typedef QPair<QString, QByteArray> ZipEntry;

struct CertificateSummary
{
    QDate validTo;
    QString organization;
};

// An archive holding the entries in list order.
QByteArray zipList(QList<ZipEntry> entries);
QByteArray zipOne(const QString& name, const QByteArray& content);
// Appends one pair per entry of the archive, in its order; returns the vector's size afterwards.
int unzipAll(const QByteArray& archive, QVector<ZipEntry>* entries);
// The content of the first entry; empty on failure.
QByteArray unzipFirst(const QByteArray& archive);

CertificateSummary certificateSummary(const QByteArray& der);
CertificateSummary certificateSummaryFromFile(const QString& path);

// Releases the archive kit's global memory; called once at the end of the program.
void releaseArchiveKit();

// True when a file named after the entry can be written under a folder without leaving it: not empty, not absolute,
// no ".." component, no drive letter, no back slash, no NUL character.
bool isSafeEntryName(const QString& name);
