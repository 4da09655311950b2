/*
 * Implements the DER helpers. parse and children read TLVs through readDerElement, and the
 * builders prepend a header to content. toDefiniteLength re-encodes BER in three steps: a scan
 * into a flat node list where each parent precedes its children, a backward pass that computes
 * definite lengths, and a write. Primitive elements are copied byte for byte throughout.
 */
#include "msg_der.h"

#include "derreader.h"

#include <algorithm>

namespace capi {
namespace der {

// Called with the indefinite flag false, unlike scanBer; start is the given pos, so offsets stay
// relative to data.
bool parse(const BYTE* data, size_t limit, size_t pos, Item* out)
{
    DerElement element;
    if (!readDerElement(data, limit, pos, &element, false, sizeof(size_t)))
        return false;
    out->tag = element.tag;
    out->start = pos;
    out->headerLen = element.header;
    out->len = element.length;
    return true;
}

// Each child is parsed with the parent's end as limit, so none crosses it; an empty content gives
// an empty list and true.
bool children(const BYTE* data, const Item& parent, std::vector<Item>* out)
{
    out->clear();
    size_t pos = parent.contentStart();
    const size_t end = parent.end();
    while (pos < end) {
        Item item;
        if (!parse(data, end, pos, &item))
            return false;
        out->push_back(item);
        pos = item.end();
    }
    return pos == end;
}

Bytes slice(const BYTE* data, const Item& item)
{
    return Bytes(data + item.start, data + item.end());
}

Bytes content(const BYTE* data, const Item& item)
{
    return Bytes(data + item.contentStart(), data + item.end());
}

// Short form below 0x80, otherwise 0x80 plus the count of big-endian length octets. For example,
// 300 (0x012C) gives 82 01 2C, and 128 gives 81 80.
Bytes header(BYTE tag, size_t len)
{
    Bytes out{tag};
    if (len < 0x80) {
        out.push_back(static_cast<BYTE>(len));
        return out;
    }
    BYTE digits[sizeof(size_t)];
    size_t n = 0;
    // Octets are collected least significant first and emitted in reverse. A size_t has at most
    // sizeof(size_t) of them, which the array holds.
    for (size_t v = len; v; v >>= 8)
        digits[n++] = static_cast<BYTE>(v & 0xFF);
    out.push_back(static_cast<BYTE>(0x80 | n));
    while (n)
        out.push_back(digits[--n]);
    return out;
}

void append(Bytes& out, const Bytes& part)
{
    out.insert(out.end(), part.begin(), part.end());
}

Bytes wrap(BYTE tag, const Bytes& body)
{
    Bytes out = header(tag, body.size());
    append(out, body);
    return out;
}

// The total is summed first so that the header is written and the buffer reserved once.
Bytes wrapAll(BYTE tag, const std::vector<Bytes>& elements)
{
    size_t len = 0;
    for (const Bytes& e : elements)
        len += e.size();
    Bytes out = header(tag, len);
    out.reserve(out.size() + len);
    for (const Bytes& e : elements)
        append(out, e);
    return out;
}

// Sorts its own copy. For example, 02 01 05 precedes 04 01 00 because 0x02 < 0x04; with zero
// padding, 04 01 and 04 01 00 compare equal.
Bytes setOf(std::vector<Bytes> elements)
{
    // X.690 11.6: ordered as octet strings, the shorter one padded with zeros at the end.
    std::sort(elements.begin(), elements.end(), [](const Bytes& a, const Bytes& b) {
        const size_t n = std::max(a.size(), b.size());
        for (size_t i = 0; i < n; ++i) {
            const BYTE x = i < a.size() ? a[i] : 0;
            const BYTE y = i < b.size() ? b[i] : 0;
            if (x != y)
                return x < y;
        }
        return false;
    });
    return wrapAll(0x31, elements);
}

namespace {

// Caps the recursion of scanBer; deeper nesting is rejected.
const int kMaxDepth = 64;

// One element of a BER buffer as read for its definite-length form.
struct BerNode
{
    BYTE tag = 0;
    bool constructed = false;
    size_t start = 0;  // primitive: the whole TLV as read, kept byte for byte
    size_t end = 0;
    size_t contentStart = 0;
    size_t length = 0;  // content length of the definite form
    // Indices into the node vector, in encoded order.
    std::vector<size_t> children;
};

// Reads the element at *pos (BER) and its elements into nodes (a parent before its children).
bool scanBer(const BYTE* data, size_t limit, size_t* pos, int depth, std::vector<BerNode>* nodes, size_t* index)
{
    DerElement element;
    if (depth > kMaxDepth || !readDerElement(data, limit, *pos, &element, true, sizeof(size_t)))
        return false;
    const BYTE tag = element.tag;
    // Nodes are addressed by index because recursive emplace_back calls can reallocate the vector
    // and invalidate references.
    const size_t self = nodes->size();
    nodes->emplace_back();
    (*nodes)[self].tag = tag;
    (*nodes)[self].constructed = (tag & 0x20) != 0;
    *index = self;
    const bool indefinite = element.indefinite;
    size_t p = element.contentStart();
    // An indefinite element has no end of its own; it is bounded by the enclosing limit, and its
    // end-of-contents octets must fall within it.
    const size_t end = indefinite ? limit : element.end();
    if (!(tag & 0x20)) {
        if (indefinite)
            return false;
        BerNode& node = (*nodes)[self];
        node.start = element.start;
        node.end = element.end();
        node.contentStart = element.contentStart();
        node.length = element.length;
        *pos = element.end();
        return true;
    }
    while (true) {
        if (indefinite) {
            // Fewer than two bytes left means the 00 00 end-of-contents marker cannot fit.
            if (end - p < 2)
                return false;
            if (data[p] == 0 && data[p + 1] == 0) {
                p += 2;
                break;
            }
        } else if (p >= end) {
            break;
        }
        size_t child = 0;
        if (!scanBer(data, end, &p, depth + 1, nodes, &child))
            return false;
        (*nodes)[self].children.push_back(child);
    }
    *pos = p;
    return true;
}

// A primitive keeps its original TLV, so its size is the original byte count. A constructed node's
// header size depends only on its length, so tag 0x04 serves for measuring.
size_t encodedSize(const BerNode& node)
{
    if (!node.constructed)
        return node.end - node.start;
    return header(0x04, node.length).size() + node.length;
}

// Content lengths of the definite forms, children first. A constructed OCTET STRING becomes one primitive
// OCTET STRING, so its pieces must all be OCTET STRINGs.
bool measureBer(std::vector<BerNode>* nodes)
{
    // Runs backwards because every child has a higher index than its parent, so child lengths are
    // final before the parent is summed.
    for (size_t i = nodes->size(); i-- > 0;) {
        BerNode& node = (*nodes)[i];
        if (!node.constructed)
            continue;
        size_t length = 0;
        for (size_t child : node.children) {
            const BerNode& c = (*nodes)[child];
            if (node.tag == 0x24 && c.tag != 0x04 && c.tag != 0x24)
                return false;
            // For example, 24 80 04 02 AA BB 04 01 CC 00 00 sums the piece contents to 3 and is
            // later written as 04 03 AA BB CC.
            length += node.tag == 0x24 ? c.length : encodedSize(c);
        }
        node.length = length;
    }
    return true;
}

// Emits the contents of the nested pieces in order, without their headers.
void writeOctets(const BYTE* data, const std::vector<BerNode>& nodes, const BerNode& node, Bytes* out)
{
    if (!node.constructed) {
        out->insert(out->end(), data + node.contentStart, data + node.end);
        return;
    }
    for (size_t child : node.children)
        writeOctets(data, nodes, nodes[child], out);
}

void writeBer(const BYTE* data, const std::vector<BerNode>& nodes, const BerNode& node, Bytes* out)
{
    if (!node.constructed) {
        out->insert(out->end(), data + node.start, data + node.end);
        return;
    }
    // A constructed OCTET STRING is written under the primitive tag 0x04; other constructed tags
    // keep their tag with a definite length.
    append(*out, header(node.tag == 0x24 ? 0x04 : node.tag, node.length));
    for (size_t child : node.children) {
        if (node.tag == 0x24)
            writeOctets(data, nodes, nodes[child], out);
        else
            writeBer(data, nodes, nodes[child], out);
    }
}

}  // namespace

bool toDefiniteLength(const BYTE* data, size_t len, Bytes* out)
{
    // Two passes, so that a large content is copied once: the elements are read and measured, then written.
    out->clear();
    std::vector<BerNode> nodes;
    size_t pos = 0;
    size_t root = 0;
    // Only the first element is scanned; the final pos is not checked against len, so trailing
    // bytes are ignored.
    if (!scanBer(data, len, &pos, 0, &nodes, &root) || !measureBer(&nodes))
        return false;
    const BerNode& top = nodes[root];
    // Reserves the exact output size that the measured lengths give.
    out->reserve(top.constructed ? header(top.tag, top.length).size() + top.length : top.end - top.start);
    writeBer(data, nodes, top, out);
    return true;
}

bool isSingleTlv(const BYTE* data, size_t len)
{
    Item item;
    // Trailing bytes after the first TLV make the result false.
    return parse(data, len, 0, &item) && item.end() == len;
}

}  // namespace der
}  // namespace capi
