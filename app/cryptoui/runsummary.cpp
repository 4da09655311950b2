/*
 * Collects what one run did and turns it into the summary text shown after it: written paths,
 * names uploaded to the cloud, documents that failed (one entry per document, its reasons merged),
 * files not written with their reasons, and why the sources were kept. text() gives the written
 * group, then the uploaded group, then the unfinished lines, each headed by its count and naming
 * at most 20 entries. unfinishedText() gives only the not-written and failure lines. clear()
 * empties every list so the next run starts from nothing.
 */
#include "runsummary.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// A summary names at most this many files of each kind; the rest are counted.
constexpr int NamedFiles = 20;

// Texts are looked up in the "CryptoUI" translation context.
QString tr(const char* text)
{
    return QCoreApplication::translate("CryptoUI", text);
}

// The first names of a list, then how many more there are.
QStringList firstOf(const QStringList& lines)
{
    // Example: 25 lines give the first 20 and "… и ещё 5"; 20 or fewer come back unchanged.
    QStringList shown = lines.mid(0, NamedFiles);
    if (lines.size() > NamedFiles)
        shown << tr("… и ещё %1").arg(lines.size() - NamedFiles);
    return shown;
}

}  // namespace

void RunSummary::clear()
{
    m_written.clear();
    m_uploaded.clear();
    m_failures.clear();
    m_sourcesKept.clear();
    m_notWritten.clear();
}

void RunSummary::addWritten(const QString& path)
{
    m_written << path;
}

void RunSummary::addUploaded(const QString& fileName)
{
    m_uploaded << fileName;
}

void RunSummary::addFailure(const QString& document, const QString& reason)
{
    // A box's lines read as one: "Не удалось записать в файл X\nНет места на диске" as "... X: Нет места на диске".
    const QString text = QString(reason).trimmed().replace(QLatin1Char('\n'), QLatin1String(": "));
    // A document already listed only extends its reason and keeps its first place in the order.
    for (QPair<QString, QString>& failure : m_failures) {
        if (failure.first == document) {
            // An empty reason, or one already contained, adds nothing; "A", "B", "A" gives "A; B",
            // and a first empty reason gets no leading separator.
            if (!text.isEmpty() && !failure.second.contains(text))
                failure.second += (failure.second.isEmpty() ? QString() : QStringLiteral("; ")) + text;
            return;
        }
    }
    m_failures.append(qMakePair(document, text));
}

void RunSummary::addNotWritten(const QString& path, const QString& reason)
{
    // Not merged: the same path reported twice shows twice.
    m_notWritten << path + QStringLiteral(" — ") + reason;
}

bool RunSummary::hasFailed(const QString& document) const
{
    for (const QPair<QString, QString>& failure : m_failures) {
        if (failure.first == document)
            return true;
    }
    return false;
}

QStringList RunSummary::writtenNames() const
{
    QStringList names;
    for (const QString& path : m_written)
        names << QFileInfo(path).fileName();
    // At most 20 names, plus the count of the rest.
    return firstOf(names);
}

QStringList RunSummary::failedDocuments() const
{
    QStringList documents;
    for (const QPair<QString, QString>& failure : m_failures)
        documents << failure.first;
    return documents;
}

QString RunSummary::text(const QString& folder) const
{
    QStringList lines;
    if (!m_written.isEmpty()) {
        const QString where = QFileInfo(folder).absoluteFilePath();
        // Names only, with the folder in the heading, when the folder is given and every written
        // file lies directly in it; otherwise full paths.
        bool oneFolder = !folder.isEmpty();
        for (const QString& path : m_written)
            oneFolder = oneFolder && QFileInfo(path).absolutePath() == where;
        QStringList names;
        for (const QString& path : m_written)
            names << (oneFolder ? QFileInfo(path).fileName() : path);
        lines << (oneFolder ? tr("Записано файлов: %1 в папку %2").arg(m_written.size()).arg(where)
                            : tr("Записано файлов: %1").arg(m_written.size()));
        lines += firstOf(names);
    }
    if (!m_uploaded.isEmpty()) {
        lines << tr("Загружено в облако файлов: %1").arg(m_uploaded.size());
        lines += firstOf(m_uploaded);
    }
    lines += unfinishedLines();
    // The kept-sources line is added only after other lines, so a run with nothing else to report
    // yields an empty text.
    if (!lines.isEmpty() && !m_sourcesKept.isEmpty())
        lines << tr("Исходные файлы не удалены, так как %1.").arg(m_sourcesKept);
    return lines.join(QLatin1Char('\n'));
}

QString RunSummary::unfinishedText() const
{
    return unfinishedLines().join(QLatin1Char('\n'));
}

QStringList RunSummary::unfinishedLines() const
{
    QStringList lines;
    if (!m_notWritten.isEmpty()) {
        lines << tr("Не записано файлов: %1").arg(m_notWritten.size());
        lines += firstOf(m_notWritten);
    }
    if (!m_failures.isEmpty()) {
        lines << tr("Не выполнено: %1").arg(m_failures.size());
        QStringList failures;
        for (const QPair<QString, QString>& failure : m_failures)
            failures << (failure.second.isEmpty() ? failure.first
                                                  : failure.first + QStringLiteral(" — ") + failure.second);
        lines += firstOf(failures);
    }
    return lines;
}
