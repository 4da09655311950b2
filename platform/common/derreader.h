// The one reader of DER and BER element headers, for the CryptoAPI layer, the engine and the tests.
#pragma once

#include <cstddef>
#include <cstdint>

struct DerElement
{
    uint8_t tag = 0;
    size_t start = 0;         // offset of the tag octet
    size_t header = 0;        // tag and length octets
    size_t length = 0;        // content octets; 0 for an indefinite length
    bool indefinite = false;  // BER indefinite form: the content runs to its end-of-contents octets
    size_t contentStart() const { return start + header; }
    size_t end() const { return start + header + length; }
};

// The element at data[pos] with a low tag number and at most maxLengthOctets length octets, whose definite content
// ends at or before limit. The indefinite form is accepted only when allowIndefinite is set.
bool readDerElement(const uint8_t* data, size_t limit, size_t pos, DerElement* out, bool allowIndefinite = false,
                    size_t maxLengthOctets = 4);
