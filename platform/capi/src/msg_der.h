// Minimal DER reading and writing for the message functions: they splice encodings instead of letting OpenSSL
// re-encode (which would reorder SET OF elements and rewrite what other software signed).
#pragma once

#include "wincrypt.h"

#include <cstddef>
#include <vector>

namespace capi {
namespace der {

typedef std::vector<BYTE> Bytes;

// One TLV inside a buffer. Only low tag numbers and definite lengths (DER) are accepted.
struct Item
{
    BYTE tag = 0;
    size_t start = 0;      // offset of the tag byte
    size_t headerLen = 0;  // tag and length octets
    size_t len = 0;        // content length
    size_t contentStart() const { return start + headerLen; }
    size_t end() const { return start + headerLen + len; }
};

// Parses the TLV at data[pos], which must end at or before limit.
bool parse(const BYTE* data, size_t limit, size_t pos, Item* out);
// The TLVs that make up the content of a constructed item, in order; false when they do not fill it exactly.
bool children(const BYTE* data, const Item& parent, std::vector<Item>* out);
// The whole TLV of an item as bytes.
Bytes slice(const BYTE* data, const Item& item);
// The content octets of an item.
Bytes content(const BYTE* data, const Item& item);

// Tag and length octets for a content of len bytes.
Bytes header(BYTE tag, size_t len);
// Tag, length and the given content.
Bytes wrap(BYTE tag, const Bytes& content);
// Tag, length and the concatenated elements, in the given order.
Bytes wrapAll(BYTE tag, const std::vector<Bytes>& elements);
// A DER SET OF: the elements sorted by their encodings.
Bytes setOf(std::vector<Bytes> elements);
void append(Bytes& out, const Bytes& part);

// True when the whole buffer is exactly one definite-length TLV.
bool isSingleTlv(const BYTE* data, size_t len);

// The first element of a BER buffer in definite-length form: indefinite lengths become definite, constructed
// OCTET STRINGs become one primitive OCTET STRING, and everything else (element order included) stays as it is.
// Bytes after the first element are left out. False when the buffer does not start with a well-formed element.
bool toDefiniteLength(const BYTE* data, size_t len, Bytes* out);

}  // namespace der
}  // namespace capi
