// A small reader of definite-length DER elements (low tag numbers), by offsets into the encoding.
#pragma once

#include <QByteArray>

struct DerTlv
{
    uchar tag = 0;
    int start = 0;   // offset of the tag
    int header = 0;  // tag and length octets
    int length = 0;  // content octets
    int content() const { return start + header; }
    int end() const { return start + header + length; }
};

// The element at pos, which must end within limit; false when it is malformed, indefinite or runs past limit.
bool readDerTlv(const QByteArray& der, int pos, int limit, DerTlv* out);
