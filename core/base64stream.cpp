/*
 * Decodes Base64 through a 256-entry table that maps each alphabet byte to its 6-bit value and
 * every other byte to 0xFF. Base64Stream keeps a partial group in m_bits and m_count between
 * calls, so a text can be split anywhere. Call decode any number of times and then finish once.
 * finish flushes the group left over and resets the state for reuse.
 */
#include "base64stream.h"

#include <array>

namespace {

// The value of each alphabet character; 0xFF for every other byte.
std::array<unsigned char, 256> makeTable()
{
    std::array<unsigned char, 256> table;
    table.fill(0xFF);
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    return table;
}

const std::array<unsigned char, 256> kValues = makeTable();

}  // namespace

QByteArray withoutByteOrderMark(const QByteArray& text)
{
    if (!text.startsWith(Utf8ByteOrderMark))
        return text;
    const int mark = sizeof Utf8ByteOrderMark - 1;
    return QByteArray::fromRawData(text.constData() + mark, text.size() - mark);
}

void Base64Stream::decode(const char* text, int size, QByteArray* out)
{
    const int start = out->size();
    // Room for the most bytes the pending and new sextets can make, plus slack; the tail is cut
    // back to the bytes written at the end. Example: 10 new characters with 2 pending give 12 / 4
    // * 3 + 3 = 12 bytes. The pointer to is taken after the resize, because the resize may move
    // the buffer.
    out->resize(start + (size + m_count) / 4 * 3 + 3);
    char* to = out->data() + start;
    const auto* from = reinterpret_cast<const unsigned char*>(text);
    const auto* end = from + size;
    unsigned bits = m_bits;
    int count = m_count;
    while (from < end) {
        // Whole groups of four alphabet characters, the bulk of every line, go at once.
        if (count == 0 && end - from >= 4) {
            const unsigned a = kValues[from[0]], b = kValues[from[1]], c = kValues[from[2]], d = kValues[from[3]];
            // A byte outside the alphabet maps to 0xFF, which makes the OR 64 or more. Such a
            // group goes one character at a time below, so the bad byte is skipped and its
            // neighbours still count.
            if ((a | b | c | d) < 64) {
                const unsigned group = (a << 18) | (b << 12) | (c << 6) | d;
                to[0] = static_cast<char>(group >> 16);
                to[1] = static_cast<char>(group >> 8);
                to[2] = static_cast<char>(group);
                to += 3;
                from += 4;
                continue;
            }
        }
        const unsigned value = kValues[*from++];
        if (value >= 64)
            continue;
        bits = (bits << 6) | value;
        if (++count == 4) {
            to[0] = static_cast<char>(bits >> 16);
            to[1] = static_cast<char>(bits >> 8);
            to[2] = static_cast<char>(bits);
            to += 3;
            bits = 0;
            count = 0;
        }
    }
    m_bits = bits;
    m_count = count;
    out->resize(static_cast<int>(to - out->constData()));
}

void Base64Stream::finish(QByteArray* out)
{
    // Two sextets hold 12 bits and make one byte (the top 8, hence >> 4). Three hold 18 bits and
    // make two bytes (>> 10, >> 2). A lone sextet has too few bits for a byte and is dropped.
    if (m_count == 2) {
        out->append(static_cast<char>(m_bits >> 4));
    } else if (m_count == 3) {
        out->append(static_cast<char>(m_bits >> 10));
        out->append(static_cast<char>(m_bits >> 2));
    }
    m_bits = 0;
    m_count = 0;
}
