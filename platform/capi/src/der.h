// A minimal DER reader for the parts of certificates kept byte for byte (names, serial, algorithm parameters).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace capi {

struct Tlv
{
    int tag = 0;
    const uint8_t* begin = nullptr;    // first byte of the tag
    const uint8_t* content = nullptr;  // first byte of the content
    size_t length = 0;                 // content length
    size_t total = 0;                  // tag + length + content
};

// Reads one element at p (advancing p past it); false when it is malformed or runs past end.
bool readTlv(const uint8_t*& p, const uint8_t* end, Tlv* tlv);
// The OID element as dotted text ("" when it is not an OID).
std::string oidText(const Tlv& tlv);

}  // namespace capi
