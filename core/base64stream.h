// Base64 text decoded as it comes, in pieces of any size: the decoding of armoured and bare Base64 messages, which
// skips every character outside the alphabet (line breaks and padding included), like the lenient decoding of
// whole texts.
#pragma once

#include <QByteArray>

// The UTF-8 byte-order mark an editor may put in front of a text.
constexpr char Utf8ByteOrderMark[] = "\xEF\xBB\xBF";

// The text without a leading UTF-8 byte-order mark (the bytes are not copied: the result refers to text's).
QByteArray withoutByteOrderMark(const QByteArray& text);

class Base64Stream
{
public:
    // Appends the bytes that the next size characters complete to *out.
    void decode(const char* text, int size, QByteArray* out);
    // Appends the whole bytes of a last group cut short (its padding is skipped as any other character); bits
    // left over are dropped.
    void finish(QByteArray* out);

private:
    unsigned m_bits = 0;
    int m_count = 0;  // sextets held in m_bits
};
