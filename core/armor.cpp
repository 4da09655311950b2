#include "armor.h"

#include "base64stream.h"
#include "dertlv.h"

#include <cstring>

namespace {

const char kSignedLabel[] = "PKCS7 SIGNED";

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Base64 decoding of size characters that skips every character outside the alphabet (padding included); bits
// left over at the end are dropped. The text is not copied.
QByteArray decodeLenient(const char* text, int size)
{
    QByteArray out;
    out.reserve(size / 4 * 3 + 3);
    Base64Stream stream;
    stream.decode(text, size, &out);
    stream.finish(&out);
    return out;
}

// DER when the input is one SEQUENCE whose definite length covers the whole input exactly.
bool isWholeDerSequence(const QByteArray& input)
{
    DerTlv tlv;
    return readDerTlv(input, 0, input.size(), &tlv) && tlv.tag == 0x30 && tlv.end() == input.size();
}

// The line from pos (CR removed) starts with "-----" and holds the word. Only such lines are copied.
bool isArmourLine(const QByteArray& input, int pos, int end, const char* word)
{
    int dashes = 0;
    for (int i = pos; i < end && dashes < 5; ++i) {
        if (input[i] == '-')
            ++dashes;
        else if (input[i] != '\r')
            return false;
    }
    if (dashes < 5)
        return false;
    QByteArray line = input.mid(pos, end - pos);
    line.replace('\r', QByteArray());
    return line.contains(word);
}

// The characters after the first armour BEGIN line up to the END line after it (or the end): the Base64 body.
bool armourBody(const QByteArray& input, int* bodyStart, int* bodyEnd)
{
    int pos = 0;
    const int size = input.size();
    bool inBody = false;
    while (pos <= size) {
        int end = input.indexOf('\n', pos);
        if (end < 0)
            end = size;
        if (!inBody && isArmourLine(input, pos, end, "BEGIN")) {
            inBody = true;
            *bodyStart = end + 1 < size ? end + 1 : size;
            *bodyEnd = size;
        } else if (inBody && isArmourLine(input, pos, end, "END")) {
            *bodyEnd = pos;
            return true;
        }
        pos = end + 1;
    }
    return inBody;
}

// The Base64 body of a PEM armour as openssl writes it: a line "-----BEGIN CMS-----" or "-----BEGIN PKCS7-----" up
// to the matching END line, with any line ends.
bool pemBody(const QByteArray& input, int* bodyStart, int* bodyEnd)
{
    for (const char* label : {"CMS", "PKCS7"}) {
        const QByteArray begin = QByteArray("-----BEGIN ") + label + "-----";
        const int at = input.indexOf(begin);
        if (at < 0 || (at > 0 && input.at(at - 1) != '\n'))
            continue;
        const int end = input.indexOf(QByteArray("-----END ") + label + "-----", at + begin.size());
        if (end < 0)
            continue;
        *bodyStart = at + begin.size();
        *bodyEnd = end;
        return true;
    }
    return false;
}

// Bare Base64: line breaks aside, at least four characters, a multiple of four, all of the alphabet or padding.
bool isBareBase64(const QByteArray& input)
{
    int count = 0;
    for (char c : input) {
        if (c == '\r' || c == '\n')
            continue;
        if (!isBase64Char(c) && c != '=')
            return false;
        ++count;
    }
    return count >= 4 && count % 4 == 0;
}

void appendArmourLine(QByteArray* out, const char* word)
{
    out->append("----- ");
    out->append(word);
    out->append(' ');
    out->append(kSignedLabel);
    out->append(" -----\r\n");
}

}  // namespace

// Appends the Base64 lines of the data (see base64Lines), encoding a block of whole lines at a time: 48 bytes make
// one line of 64 characters. Room for an armour line after them is reserved as well.
void appendBase64Lines(QByteArray* out, const QByteArray& data, const QByteArray& lineEnd)
{
    const int blockBytes = 48 * 1024;
    const qint64 chars = (static_cast<qint64>(data.size()) + 2) / 3 * 4;
    const qint64 lines = (chars + 63) / 64;
    out->reserve(static_cast<int>(out->size() + chars + lineEnd.size() * lines + 64));
    bool first = true;
    for (int offset = 0; offset < data.size(); offset += blockBytes) {
        const QByteArray text =
            QByteArray::fromRawData(data.constData() + offset, qMin(blockBytes, data.size() - offset)).toBase64();
        for (int pos = 0; pos < text.size(); pos += 64) {
            if (!first)
                out->append(lineEnd);
            first = false;
            out->append(text.constData() + pos, qMin(64, text.size() - pos));
        }
    }
}

QByteArray base64Lines(const QByteArray& data)
{
    QByteArray out;
    appendBase64Lines(&out, data);
    return out;
}

QByteArray decodeBase64Lenient(const QByteArray& text)
{
    return decodeLenient(text.constData(), text.size());
}

QByteArray readSignedMessage(const QByteArray& message, MessageForm* form)
{
    if (isWholeDerSequence(message)) {
        *form = MessageForm::Der;
        return message;
    }
    // An editor may have put a byte-order mark in front of the text.
    const QByteArray input = withoutByteOrderMark(message);
    int bodyStart = 0;
    int bodyEnd = 0;
    if (armourBody(input, &bodyStart, &bodyEnd)) {
        *form = MessageForm::Armored;
        return decodeLenient(input.constData() + bodyStart, qMax(0, bodyEnd - bodyStart));
    }
    if (isBareBase64(input)) {
        *form = MessageForm::Base64;
        return decodeBase64Lenient(input);
    }
    *form = MessageForm::Der;
    return message;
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
    QByteArray out;
    appendArmourLine(&out, "BEGIN");
    appendBase64Lines(&out, der);
    out.append("\r\n");
    appendArmourLine(&out, "END");
    return out;
}

QByteArray readEncryptedMessage(const QByteArray& message)
{
    const QByteArray input = withoutByteOrderMark(message);
    int bodyStart = 0;
    int bodyEnd = 0;
    if (pemBody(input, &bodyStart, &bodyEnd))
        return decodeLenient(input.constData() + bodyStart, bodyEnd - bodyStart);
    static const QByteArray header("----- BEGIN PKCS7 ENCRYPTED -----\r\n");
    static const QByteArray footer("\r\n----- END PKCS7 ENCRYPTED -----\r\n");
    // The header is cut from the start when it occurs anywhere, the footer from the end when it occurs after
    // that; line breaks are skipped by the decoder.
    const int start = input.contains(header) ? qMin(header.size(), input.size()) : 0;
    int end = input.size();
    if (input.indexOf(footer, start) >= 0)
        end = qMax(start, end - footer.size());
    return decodeLenient(input.constData() + start, end - start);
}

bool encapsulatedContentRange(const QByteArray& der, int* offset, int* length)
{
    static const char signedDataOid[] = "\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02";
    const int oidSize = sizeof signedDataOid - 1;
    DerTlv info, type, wrapper, signedData, version, digests, encap, contentType, explicitContent, octets;
    if (!readDerTlv(der, 0, der.size(), &info) || info.tag != 0x30 || info.end() != der.size()
        || !readDerTlv(der, info.content(), info.end(), &type) || type.end() - type.start != oidSize
        || std::memcmp(der.constData() + type.start, signedDataOid, oidSize) != 0
        || !readDerTlv(der, type.end(), info.end(), &wrapper) || wrapper.tag != 0xA0 || wrapper.end() != info.end()
        || !readDerTlv(der, wrapper.content(), wrapper.end(), &signedData) || signedData.tag != 0x30
        || !readDerTlv(der, signedData.content(), signedData.end(), &version) || version.tag != 0x02
        || !readDerTlv(der, version.end(), signedData.end(), &digests) || digests.tag != 0x31
        || !readDerTlv(der, digests.end(), signedData.end(), &encap) || encap.tag != 0x30
        || !readDerTlv(der, encap.content(), encap.end(), &contentType) || contentType.tag != 0x06
        || !readDerTlv(der, contentType.end(), encap.end(), &explicitContent) || explicitContent.tag != 0xA0
        || explicitContent.end() != encap.end()
        || !readDerTlv(der, explicitContent.content(), explicitContent.end(), &octets) || octets.tag != 0x04
        || octets.end() != explicitContent.end())
        return false;
    *offset = octets.content();
    *length = octets.length;
    return true;
}
