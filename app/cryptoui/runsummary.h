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
    // A document failed; a later reason for the same document joins its first.
    void addFailure(const QString& document, const QString& reason);
    // An output the run chose not to write (the user kept the file already there); its document did not fail.
    void addNotWritten(const QString& path, const QString& reason);
    bool hasFailures() const { return !m_failures.isEmpty(); }
    bool hasNotWritten() const { return !m_notWritten.isEmpty(); }
    bool hasFailed(const QString& document) const;
    const QStringList& written() const { return m_written; }
    QStringList failedDocuments() const;
    // The run in a few lines: how many outputs were written and their names (only the names when all went into
    // folder), then each output not written and each failed document with its reason; empty when nothing was
    // written, left unwritten or failed.
    QString text(const QString& folder) const;

private:
    QStringList m_written;
    QList<QPair<QString, QString>> m_failures;
    QStringList m_notWritten;
};
