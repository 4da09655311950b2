#include "msg_der.h"

#include <algorithm>

namespace capi {
namespace der {

bool parse(const BYTE* data, size_t limit, size_t pos, Item* out)
{
    if (pos >= limit || limit - pos < 2)
        return false;
    const BYTE tag = data[pos];
    if ((tag & 0x1F) == 0x1F)
        return false;
    size_t p = pos + 1;
    size_t len = data[p++];
    if (len & 0x80) {
        const size_t n = len & 0x7F;
        if (n == 0 || n > sizeof(size_t) || limit - p < n)
            return false;
        len = 0;
        for (size_t i = 0; i < n; ++i)
            len = (len << 8) | data[p++];
    }
    if (len > limit - p)
        return false;
    out->tag = tag;
    out->start = pos;
    out->headerLen = p - pos;
    out->len = len;
    return true;
}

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

Bytes header(BYTE tag, size_t len)
{
    Bytes out{tag};
    if (len < 0x80) {
        out.push_back(static_cast<BYTE>(len));
        return out;
    }
    BYTE digits[sizeof(size_t)];
    size_t n = 0;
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

const int kMaxDepth = 64;

// The primitive OCTET STRING made of the pieces of a constructed one (already in definite form).
bool definiteOctets(const Bytes& pieces, Bytes* out)
{
    Bytes octets;
    for (size_t p = 0; p < pieces.size();) {
        Item item;
        if (!parse(pieces.data(), pieces.size(), p, &item) || item.tag != 0x04)
            return false;
        octets.insert(octets.end(), pieces.begin() + static_cast<long>(item.contentStart()),
                      pieces.begin() + static_cast<long>(item.end()));
        p = item.end();
    }
    append(*out, wrap(0x04, octets));
    return true;
}

// Reads the element at *pos (BER) and appends its definite-length form to out.
bool definiteAt(const BYTE* data, size_t limit, size_t* pos, Bytes* out, int depth)
{
    if (depth > kMaxDepth || *pos >= limit || limit - *pos < 2)
        return false;
    const BYTE tag = data[*pos];
    const bool constructed = (tag & 0x20) != 0;
    if ((tag & 0x1F) == 0x1F)
        return false;
    if (data[*pos + 1] != 0x80) {
        Item item;
        if (!parse(data, limit, *pos, &item))
            return false;
        *pos = item.end();
        if (!constructed) {
            out->insert(out->end(), data + item.start, data + item.end());
            return true;
        }
        Bytes body;
        for (size_t p = item.contentStart(); p < item.end();) {
            if (!definiteAt(data, item.end(), &p, &body, depth + 1))
                return false;
        }
        if (tag == 0x24)
            return definiteOctets(body, out);
        append(*out, wrap(tag, body));
        return true;
    }
    if (!constructed)
        return false;
    size_t p = *pos + 2;
    Bytes body;
    while (true) {
        if (limit - p < 2)
            return false;
        if (data[p] == 0 && data[p + 1] == 0) {
            p += 2;
            break;
        }
        if (!definiteAt(data, limit, &p, &body, depth + 1))
            return false;
    }
    *pos = p;
    if (tag == 0x24)
        return definiteOctets(body, out);
    append(*out, wrap(tag, body));
    return true;
}

}  // namespace

bool toDefiniteLength(const BYTE* data, size_t len, Bytes* out)
{
    out->clear();
    size_t pos = 0;
    return definiteAt(data, len, &pos, out, 0);
}

bool isSingleTlv(const BYTE* data, size_t len)
{
    Item item;
    return parse(data, len, 0, &item) && item.end() == len;
}

}  // namespace der
}  // namespace capi
