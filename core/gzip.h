// The gzip member (RFC 1952) of the alcohol regulator's packages, made from qCompress output.
#pragma once

#include <QByteArray>

#include <cstddef>

// qCompress of the data at the level, unchanged (4-byte big-endian length, then a zlib stream).
QByteArray compressData(const QByteArray& data, int level);

// One gzip member of the data: header 1F 8B 08 01 00000000 02 FF, raw deflate, CRC-32 and length little-endian.
QByteArray gzipCompress(const QByteArray& data, int level);

// The standard reflected CRC-32 (polynomial 0xEDB88320) of the bytes.
quint32 crc32(const uchar* data, size_t len);
