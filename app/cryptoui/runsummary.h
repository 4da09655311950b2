// What one run of the operations page did: the outputs it wrote and the documents that failed, each with its reason.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

class RunSummary
{
public:
    void clear();
    void addWritten(const QString& path);
    // An output the cloud service took (its file name).
    void addUploaded(const QString& fileName);
    // The sources were asked to go and stay: the summary says so, with why ("так как …").
    void setSourcesKept(const QString& reason) { m_sourcesKept = reason; }
    // A document failed; a later reason for the same document joins its first.
    void addFailure(const QString& document, const QString& reason);
    // An output the run chose not to write (the user kept the file already there); its document did not fail.
    void addNotWritten(const QString& path, const QString& reason);
    bool hasFailures() const { return !m_failures.isEmpty(); }
    bool hasNotWritten() const { return !m_notWritten.isEmpty(); }
    bool hasFailed(const QString& document) const;
    const QStringList& written() const { return m_written; }
    // The file names of the outputs written, the first few of them, then how many more there are.
    QStringList writtenNames() const;
    QStringList failedDocuments() const;
    // The run in a few lines: how many outputs were written and their names (only the names when all went into
    // folder), how many were uploaded and their names, then each output not written and each failed document with
    // its reason, and last that the sources were kept; empty when nothing was written, uploaded or left unwritten and
    // nothing failed.
    QString text(const QString& folder) const;
    // The same without what was written or uploaded: what a stopped run's own sentence about its files leaves out.
    QString unfinishedText() const;

private:
    QStringList unfinishedLines() const;

    QStringList m_written;
    QStringList m_uploaded;
    QString m_sourcesKept;
    QList<QPair<QString, QString>> m_failures;
    QStringList m_notWritten;
};
