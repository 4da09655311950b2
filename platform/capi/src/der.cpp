/*
 * Steps through DER one element at a time using the shared element reader, and turns OBJECT
 * IDENTIFIER elements into dotted text through OpenSSL.
 */
#include "der.h"

#include "derreader.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>

namespace capi {

bool readTlv(const uint8_t*& p, const uint8_t* end, Tlv* tlv)
{
    DerElement element;
    // Under two bytes cannot hold a tag and a length, so the check fails before the reader runs;
    // on any failure p is left where it was.
    if (!p || end - p < 2 || !readDerElement(p, static_cast<size_t>(end - p), 0, &element))
        return false;
    tlv->tag = element.tag;
    tlv->begin = p;
    tlv->content = p + element.header;
    tlv->length = element.length;
    tlv->total = element.end();
    // p moves past the header and the content, so repeated calls walk sibling elements in order.
    p += element.end();
    return true;
}

std::string oidText(const Tlv& tlv)
{
    if (tlv.tag != V_ASN1_OBJECT)
        return std::string();
    const unsigned char* q = tlv.begin;
    // Parsing starts at begin so that OpenSSL sees the tag and length as well as the content.
    ASN1_OBJECT* obj = d2i_ASN1_OBJECT(nullptr, &q, static_cast<long>(tlv.total));
    if (!obj)
        return std::string();
    char buffer[256];
    const int n = OBJ_obj2txt(buffer, sizeof buffer, obj, 1);
    ASN1_OBJECT_free(obj);
    // A text of 256 characters or more is not retried and gives "", as a failed conversion does.
    return n > 0 && n < static_cast<int>(sizeof buffer) ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace capi
