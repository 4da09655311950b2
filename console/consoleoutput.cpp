#include "consoleoutput.h"

#include <iostream>

namespace consoleoutput {

namespace {

void put(std::ostream& stream, const QByteArray& bytes, bool newline)
{
    stream.write(bytes.constData(), bytes.size());
    if (newline)
        stream.put('\n');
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
