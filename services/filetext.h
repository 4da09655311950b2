// The text of a file the program shows, in the encodings the clerk's files come in: a byte-order mark wins; an XML
// file is read in the encoding its declaration names (windows-1251 for the tax forms); an HTML page in its meta
// charset; anything else as UTF-8 when it is valid UTF-8 and as windows-1251 when it is not.
#pragma once

#include <QByteArray>
#include <QString>

namespace filetext {

enum class Kind
{
    Plain,
    Xml,
    Html
};

// The text of the bytes; an 8-bit text ends at its first zero byte.
QString decode(const QByteArray& data, Kind kind);

}  // namespace filetext
