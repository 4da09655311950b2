/*
 * Wraps OutputFile's open and commit so that each failure is printed with its path and the reason
 * OutputFile gives. writeWhole chains open, a single write and commit, and the two path-and-reason
 * printers also serve outputs written as a batch.
 */
#include "consolewrites.h"

#include "consoleoutput.h"
#include "outputfile.h"
#include "writefailure.h"

#include <QIODevice>

namespace consolewrites {

bool writeWhole(const QString& path, const QByteArray& data)
{
    OutputFile out(path);
    if (!open(&out, path))
        return false;
    // A failed write is reported by the commit, with its reason.
    out.device()->write(data);
    return commit(&out, path);
}

bool open(OutputFile* out, const QString& path)
{
    QString reason;
    if (out->open(&reason))
        return true;
    printOpenFailure(path, reason);
    return false;
}

bool commit(OutputFile* out, const QString& path)
{
    QString reason;
    if (out->commit(&reason))
        return true;
    printWriteFailure(path, reason);
    return false;
}

// Prints nothing when the output holds no write failure, so a command that stopped for another
// reason adds no line here.
void printWriteFailure(const OutputFile& out, const QString& path)
{
    const QString reason = out.writeFailure();
    if (!reason.isEmpty())
        printWriteFailure(path, reason);
}

void printOpenFailure(const QString& path, const QString& reason)
{
    consoleoutput::printLine(QStringLiteral("Can't open file ") + path);
    consoleoutput::printLine(reason);
}

void printWriteFailure(const QString& path, const QString& reason)
{
    consoleoutput::printLine(writeFailedText(path, reason));
}

}  // namespace consolewrites
