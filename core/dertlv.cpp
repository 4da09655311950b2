/*
 * Reads one DER element at pos through readDerElement, bounded by limit, and records its offsets
 * in a DerTlv.
 */
#include "dertlv.h"

#include "derreader.h"

bool readDerTlv(const QByteArray& der, int pos, int limit, DerTlv* out)
{
    // At least two bytes, a tag and a length octet, must lie between pos and limit.
    if (pos < 0 || limit > der.size() || limit - pos < 2)
        return false;
    DerElement element;
    if (!readDerElement(reinterpret_cast<const uint8_t*>(der.constData()), size_t(limit), size_t(pos), &element))
        return false;
    out->tag = element.tag;
    out->start = pos;
    out->header = int(element.header);
    out->length = int(element.length);
    return true;
}
