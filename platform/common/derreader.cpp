/*
 * Reads only the header of one DER or BER element: the tag and the length form. It checks that a
 * definite content fits before limit, without looking at the content.
 */
#include "derreader.h"

bool readDerElement(const uint8_t* data, size_t limit, size_t pos, DerElement* out, bool allowIndefinite,
                    size_t maxLengthOctets)
{
    // There must be room for a tag and at least one length octet.
    if (!data || pos >= limit || limit - pos < 2)
        return false;
    const uint8_t tag = data[pos];
    // High tag numbers, written in more octets, are not supported.
    if ((tag & 0x1F) == 0x1F)
        return false;
    size_t p = pos + 1;
    const uint8_t first = data[p++];
    size_t length = first;
    bool indefinite = false;
    // Without allowIndefinite, 0x80 falls to the long form with zero length octets and is
    // rejected.
    if (first == 0x80 && allowIndefinite) {
        indefinite = true;
        length = 0;
    } else if (first & 0x80) {
        const size_t count = first & 0x7F;
        if (count == 0 || count > maxLengthOctets || limit - p < count)
            return false;
        length = 0;
        // Big-endian: 82 01 00 gives length 256 and a header of 4 octets.
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | data[p++];
    }
    // An indefinite length of 0 always passes this check.
    if (length > limit - p)
        return false;
    out->tag = tag;
    out->start = pos;
    out->header = p - pos;
    out->length = length;
    out->indefinite = indefinite;
    return true;
}
