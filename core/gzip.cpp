/*
 * Builds a gzip member from qCompress output by stripping its 4-byte length prefix, the 2-byte
 * zlib header and the 4-byte Adler-32 trailer, which leaves raw deflate. The fixed header goes
 * before it, and the CRC-32 and size go after it.
 */
#include "gzip.h"

namespace {

void appendLittleEndian(QByteArray& out, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

QByteArray compressData(const QByteArray& data, int level)
{
    return qCompress(data, level);
}

quint32 crc32(const uchar* data, size_t len)
{
    // The 256-entry table is built once, on first use; local static initialisation is thread-safe.
    static const auto table = [] {
        struct Table
        {
            quint32 v[256];
        } t{};
        for (quint32 n = 0; n < 256; ++n) {
            quint32 c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t.v[n] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    // Example: for empty input the loop does not run and the result is 0xFFFFFFFF ^ 0xFFFFFFFF =
    // 0.
    for (size_t i = 0; i < len; ++i)
        crc = table.v[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray gzipCompress(const QByteArray& data, int level)
{
    static const char kHeader[10] = {'\x1F', '\x8B', '\x08', '\x01', 0, 0, 0, 0, '\x02', '\xFF'};
    // qCompress gives no zlib stream for empty data; an empty deflate stream is one final empty block.
    const QByteArray deflate =
        data.isEmpty() ? QByteArray("\x03\x00", 2) : compressData(data, level).mid(4 + 2).chopped(4);
    QByteArray out(kHeader, sizeof kHeader);
    out += deflate;
    appendLittleEndian(out, crc32(reinterpret_cast<const uchar*>(data.constData()), static_cast<size_t>(data.size())));
    // The size field is the length as 32 bits, which any QByteArray size fits.
    appendLittleEndian(out, static_cast<quint32>(data.size()));
    return out;
}
