// The console's outputs: opened, written whole and committed, each failure printed with the system's reason.
#pragma once

#include <QByteArray>
#include <QString>

class OutputFile;

namespace consolewrites {

// Writes the whole output; prints why when it cannot be opened or written (see below).
bool writeWhole(const QString& path, const QByteArray& data);
// Opens a streamed output; when it cannot be, prints "Can't open file " + path and the reason on the next line.
bool open(OutputFile* out, const QString& path);
// Commits a streamed output; when it cannot be written whole, prints "Не удалось записать в файл " + path and the
// reason on the next line.
bool commit(OutputFile* out, const QString& path);
// After a command gave up on a streamed output: prints why writing it failed, when that is why.
void printWriteFailure(const OutputFile& out, const QString& path);

// The two failure texts for outputs written otherwise (a batch).
void printOpenFailure(const QString& path, const QString& reason);
void printWriteFailure(const QString& path, const QString& reason);

}  // namespace consolewrites
