// The console's only output path: every line goes out as UTF-8 bytes through the narrow standard streams,
// whatever the C locale, so scripts get the same bytes with or without LANG set.
#pragma once

#include <QByteArray>
#include <QString>

namespace consoleoutput {

// One line on standard output, ended with a line feed (buffered as the C library buffers standard output).
void printLine(const QString& text = QString());
// One line on standard error, ended with a line feed and flushed after standard output.
void printError(const QString& text);
// Text as it stands (no line feed added), for the parser's own messages.
void writeOut(const QString& text);
void writeErr(const QString& text);
// Raw bytes of one line on standard output (8-bit names from the CryptoAPI).
void printBytes(const QByteArray& line);

}  // namespace consoleoutput
