#include "filetext.h"

#include <QRegularExpression>
#include <QTextCodec>

namespace filetext {
namespace {

// The codec an XML declaration at the start names; null without a declaration or for an unknown name.
QTextCodec* declaredXmlCodec(const QByteArray& data)
{
    static const QRegularExpression declaration(
        QStringLiteral("^\\s*<\\?xml[^>]*\\sencoding\\s*=\\s*[\"']([A-Za-z0-9._:-]+)[\"']"));
    const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(data.left(512)));
    return match.hasMatch() ? QTextCodec::codecForName(match.captured(1).toLatin1()) : nullptr;
}

bool isValidUtf8(const QByteArray& data)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForName("UTF-8")->toUnicode(data.constData(), data.size(), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

}  // namespace

QString decode(const QByteArray& data, Kind kind)
{
    // UTF-16 and UTF-32 hold zero bytes in every line: only a mark tells them, and their text is the whole file.
    if (QTextCodec* marked = QTextCodec::codecForUtfText(data, nullptr)) {
        QString text = marked->toUnicode(data);
        if (text.startsWith(QChar(QChar::ByteOrderMark)))
            text.remove(0, 1);
        return text;
    }

    QByteArray bytes = data;
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    QTextCodec* codec = nullptr;
    if (kind == Kind::Xml)
        codec = declaredXmlCodec(bytes);
    else if (kind == Kind::Html)
        codec = QTextCodec::codecForHtml(bytes, nullptr);
    if (!codec)
        codec = QTextCodec::codecForName(isValidUtf8(bytes) ? "UTF-8" : "windows-1251");
    return codec->toUnicode(bytes);
}

}  // namespace filetext
