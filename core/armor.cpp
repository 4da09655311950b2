#include "armor.h"

#include <QList>

namespace {

const char kSignedLabel[] = "PKCS7 SIGNED";

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// DER when the input is one SEQUENCE whose definite length covers the whole input exactly.
bool isWholeDerSequence(const QByteArray& input)
{
    const int size = input.size();
    if (size < 2 || static_cast<uchar>(input[0]) != 0x30)
        return false;
    const uchar first = static_cast<uchar>(input[1]);
    qint64 len = first;
    int header = 2;
    if (first & 0x80) {
        const int n = first & 0x7F;
        if (n == 0 || n > 4 || size < 2 + n)
            return false;
        len = 0;
        for (int i = 0; i < n; ++i)
            len = (len << 8) | static_cast<uchar>(input[2 + i]);
        header += n;
    }
    return header + len == size;
}

bool isArmourLine(const QByteArray& line, const char* word)
{
    return line.startsWith("-----") && line.contains(word);
}

}  // namespace

QByteArray base64Lines(const QByteArray& data)
{
    const QByteArray text = data.toBase64();
    QByteArray out;
    out.reserve(text.size() + text.size() / 32 + 2);
    for (int pos = 0; pos < text.size(); pos += 64) {
        if (pos)
            out += "\r\n";
        out += text.mid(pos, 64);
    }
    return out;
}

QByteArray decodeBase64Lenient(const QByteArray& text)
{
    QByteArray clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (isBase64Char(c))
            clean += c;
    }
    return QByteArray::fromBase64(clean);
}

QByteArray readSignedMessage(const QByteArray& input, MessageForm* form)
{
    if (isWholeDerSequence(input)) {
        *form = MessageForm::Der;
        return input;
    }
    QByteArray text = input;
    text.replace('\r', QByteArray());
    QList<QByteArray> lines = text.split('\n');
    int begin = -1;
    for (int i = 0; i < lines.size() && begin < 0; ++i) {
        if (isArmourLine(lines[i], "BEGIN"))
            begin = i;
    }
    if (begin >= 0) {
        QByteArray body;
        for (int i = begin + 1; i < lines.size() && !isArmourLine(lines[i], "END"); ++i)
            body += lines[i];
        *form = MessageForm::Armored;
        return decodeBase64Lenient(body);
    }
    text.replace('\n', QByteArray());
    if (text.size() >= 4 && text.size() % 4 == 0) {
        bool base64 = true;
        for (char c : text)
            base64 = base64 && (isBase64Char(c) || c == '=');
        if (base64) {
            *form = MessageForm::Base64;
            return decodeBase64Lenient(text);
        }
    }
    *form = MessageForm::Der;
    return input;
}

QByteArray writeSignedMessage(const QByteArray& der, MessageForm form)
{
    switch (form) {
    case MessageForm::Der:
        return der;
    case MessageForm::Base64:
        return base64Lines(der);
    case MessageForm::Armored:
        break;
    }
    return QByteArray("----- BEGIN ") + kSignedLabel + " -----\r\n" + base64Lines(der) + "\r\n----- END "
           + kSignedLabel + " -----\r\n";
}

QByteArray readEncryptedMessage(const QByteArray& input)
{
    static const QByteArray header("----- BEGIN PKCS7 ENCRYPTED -----\r\n");
    static const QByteArray footer("\r\n----- END PKCS7 ENCRYPTED -----\r\n");
    QByteArray text = input;
    if (text.contains(header))
        text.remove(0, header.size());
    if (text.contains(footer))
        text.chop(footer.size());
    text.replace('\r', QByteArray());
    text.replace('\n', QByteArray());
    return decodeBase64Lenient(text);
}
