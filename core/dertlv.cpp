#include "dertlv.h"

bool readDerTlv(const QByteArray& der, int pos, int limit, DerTlv* out)
{
    if (pos < 0 || limit > der.size() || limit - pos < 2)
        return false;
    const uchar tag = static_cast<uchar>(der[pos]);
    if ((tag & 0x1F) == 0x1F)
        return false;
    const uchar first = static_cast<uchar>(der[pos + 1]);
    qint64 length = first;
    int header = 2;
    if (first & 0x80) {
        const int n = first & 0x7F;
        if (n == 0 || n > 4 || limit - pos < 2 + n)
            return false;
        length = 0;
        for (int i = 0; i < n; ++i)
            length = (length << 8) | static_cast<uchar>(der[pos + 2 + i]);
        header += n;
    }
    if (length > limit - pos - header)
        return false;
    out->tag = tag;
    out->start = pos;
    out->header = header;
    out->length = static_cast<int>(length);
    return true;
}
