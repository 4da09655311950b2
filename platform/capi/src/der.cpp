#include "der.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace capi {

bool readTlv(const uint8_t*& p, const uint8_t* end, Tlv* tlv)
{
    if (!p || end - p < 2)
        return false;
    const uint8_t* start = p;
    const int tag = *p++;
    if ((tag & 0x1F) == 0x1F)
        return false;
    size_t length = *p++;
    if (length & 0x80) {
        const size_t count = length & 0x7F;
        if (count == 0 || count > 4 || static_cast<size_t>(end - p) < count)
            return false;
        length = 0;
        for (size_t i = 0; i < count; ++i)
            length = (length << 8) | *p++;
    }
    if (static_cast<size_t>(end - p) < length)
        return false;
    tlv->tag = tag;
    tlv->begin = start;
    tlv->content = p;
    tlv->length = length;
    tlv->total = static_cast<size_t>(p - start) + length;
    p += length;
    return true;
}

std::string oidText(const Tlv& tlv)
{
    if (tlv.tag != V_ASN1_OBJECT)
        return std::string();
    const unsigned char* q = tlv.begin;
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &q, static_cast<long>(tlv.total));
    if (!obj)
        return std::string();
    char buffer[256];
    const int n = OBJ_obj2txt(buffer, sizeof buffer, obj, 1);
    ASN1_OBJECT_free(obj);
    return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace capi
