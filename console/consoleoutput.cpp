#include "consoleoutput.h"

#include <iostream>

namespace consoleoutput {

namespace {

// Standard output goes through the C library's buffer (line by line on a terminal, in blocks into a file or a
// pipe, flushed at exit); standard error is written at once, after whatever standard output holds, so the two
// keep their order on a shared terminal.
void put(std::ostream& stream, const QByteArray& bytes, bool newline)
{
    if (&stream == &std::cerr)
        std::cout.flush();
    stream.write(bytes.constData(), bytes.size());
    if (newline)
        stream.put('\n');
    if (&stream == &std::cerr)
        stream.flush();
}

}  // namespace

void printLine(const QString& text)
{
    put(std::cout, text.toUtf8(), true);
}

void printError(const QString& text)
{
    put(std::cerr, text.toUtf8(), true);
}

void writeOut(const QString& text)
{
    put(std::cout, text.toUtf8(), false);
}

void writeErr(const QString& text)
{
    put(std::cerr, text.toUtf8(), false);
}

void printBytes(const QByteArray& line)
{
    put(std::cout, line, true);
}

}  // namespace consoleoutput
