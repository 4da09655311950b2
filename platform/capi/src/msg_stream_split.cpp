/*
 * Splits a SignedData or EnvelopedData that arrives in pieces of any size. feed keeps the bytes of
 * an element not yet complete, and process calls step until no more progress can be made. Each
 * step does one of four things: it hands content octets to the sink, ends an indefinite container
 * at its end-of-contents, pushes a recognized container as an Open, or keeps a whole leaf in its
 * parent's body. take charges every consumed byte to each definite Open on the stack, so
 * closeFinished can pop exhausted ones. close re-wraps kept containers into their parent, and the
 * outermost close yields the shell and sets done.
 */
#include "msg_stream_split.h"

#include "capi_internal.h"

#include <cstring>
#include <utility>

namespace capi {

namespace {

// Nesting deeper than this is not a message this layer reads.
const int kMaxDepth = 64;
// The largest element kept whole (certificates, revocation lists, signers): only a content may be larger.
const size_t kMaxKept = size_t(256) << 20;

const BYTE kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const BYTE kEnvelopedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x03};

// One element header: its tag byte and header length, and either a definite content length or the
// indefinite flag.
struct Tlv
{
    BYTE tag = 0;
    size_t headerLen = 0;
    bool indefinite = false;
    size_t len = 0;
};

enum class Parse
{
    Ok,
    More,  // not all of it is there yet
    Bad
};

// Reads the header alone; More when its length octets are not all present yet. Example: 0x30 0x82
// 0x01 0x00 gives count 2, headerLen 4, len 256.
Parse parseHeader(const BYTE* data, size_t len, Tlv* out)
{
    if (len < 2)
        return Parse::More;
    out->tag = data[0];
    // High-tag-number form (low five bits all set) is not supported.
    if ((out->tag & 0x1F) == 0x1F)
        return Parse::Bad;
    const BYTE first = data[1];
    out->indefinite = false;
    if (first < 0x80) {
        out->headerLen = 2;
        out->len = first;
        return Parse::Ok;
    }
    if (first == 0x80) {
        // Only a constructed element may leave its length open.
        if (!(out->tag & 0x20))
            return Parse::Bad;
        out->headerLen = 2;
        out->len = 0;
        out->indefinite = true;
        return Parse::Ok;
    }
    // A count wider than size_t would overflow value in the loop below, so it is rejected.
    const size_t count = first & 0x7F;
    if (count > sizeof(size_t) || count == 0x7F)
        return Parse::Bad;
    if (len < 2 + count)
        return Parse::More;
    size_t value = 0;
    for (size_t i = 0; i < count; ++i)
        value = (value << 8) | data[2 + i];
    out->headerLen = 2 + count;
    out->len = value;
    return Parse::Ok;
}

// The end of the element at data[pos] (its length in *size), following indefinite lengths down to their
// end-of-contents octets.
Parse elementSize(const BYTE* data, size_t len, size_t pos, int depth, size_t* size)
{
    // Bounds the recursion over nested indefinite elements.
    if (depth > kMaxDepth)
        return Parse::Bad;
    Tlv tlv;
    const Parse header = parseHeader(data + pos, len - pos, &tlv);
    if (header != Parse::Ok)
        return header;
    if (!tlv.indefinite) {
        // Subtracting instead of adding cannot overflow; parseHeader returned Ok, so headerLen
        // fits in len - pos.
        if (tlv.len > len - pos - tlv.headerLen)
            return Parse::More;
        *size = tlv.headerLen + tlv.len;
        return Parse::Ok;
    }
    // Children are measured one by one until a 00 00 pair; the size runs from pos through those
    // two octets.
    size_t at = pos + tlv.headerLen;
    for (;;) {
        if (len - at < 2)
            return Parse::More;
        if (data[at] == 0 && data[at + 1] == 0) {
            *size = at + 2 - pos;
            return Parse::Ok;
        }
        size_t child = 0;
        const Parse inner = elementSize(data, len, at, depth + 1, &child);
        if (inner != Parse::Ok)
            return inner;
        at += child;
    }
}

}  // namespace

MsgStreamSplitter::MsgStreamSplitter(ContentSink sink) : m_sink(std::move(sink)) {}

bool MsgStreamSplitter::feed(const BYTE* data, size_t len)
{
    size_t used = 0;
    // With nothing pending, the caller's buffer is parsed in place, and only its unread tail is
    // copied; once done, trailing bytes are dropped.
    if (m_pending.empty()) {
        if (!process(data, len, &used))
            return false;
        if (!m_done)
            m_pending.assign(data + used, data + len);
        return true;
    }
    m_pending.insert(m_pending.end(), data, data + len);
    if (!process(m_pending.data(), m_pending.size(), &used))
        return false;
    // After the message ends, swapping with an empty vector frees the buffer instead of only
    // emptying it.
    if (m_done)
        std::vector<BYTE>().swap(m_pending);
    else
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
    return true;
}

bool MsgStreamSplitter::process(const BYTE* data, size_t len, size_t* used)
{
    *used = 0;
    bool progressed = true;
    // Stops when a step could not finish its element; the caller keeps the rest for the next feed.
    while (progressed && *used < len && !m_done) {
        size_t step = 0;
        if (!this->step(data + *used, len - *used, &step, &progressed))
            return false;
        *used += step;
    }
    return true;
}

bool MsgStreamSplitter::step(const BYTE* data, size_t len, size_t* used, bool* progressed)
{
    *used = 0;
    *progressed = false;
    // Streaming is checked first, because content octets may hold any bytes, including 00 00 or
    // what looks like a tag.
    if (m_streaming > 0) {
        // Only the bytes present are handed on; the rest of m_streaming carries over to later
        // feeds.
        const size_t count = len < m_streaming ? len : m_streaming;
        if (!m_sink(data, count))
            return false;
        m_streaming -= count;
        *used = count;
        *progressed = true;
        return take(count) && closeFinished();
    }
    // A 00 00 pair inside a definite container is not an end marker; there it reaches the tag-0
    // check below and fails.
    if (!m_stack.empty() && m_stack.back().indefinite && len >= 2 && data[0] == 0 && data[1] == 0) {
        // End-of-contents of the innermost open element.
        *used = 2;
        *progressed = true;
        if (!take(2))
            return false;
        close();
        return closeFinished();
    }
    Tlv tlv;
    const Parse header = parseHeader(data, len, &tlv);
    // Header incomplete: nothing is used, so the bytes wait in m_pending.
    if (header == Parse::More)
        return true;
    if (header == Parse::Bad || tlv.tag == 0)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    // A child must fit in the bytes its definite parent still has.
    if (!m_stack.empty() && !m_stack.back().indefinite) {
        const size_t room = m_stack.back().remaining;
        if (tlv.headerLen > room || (!tlv.indefinite && tlv.len > room - tlv.headerLen))
            return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    }
    const Role parent = m_stack.empty() ? Role::ContentInfo : m_stack.back().role;
    // A definite OCTET STRING inside a content container, or a primitive [0] directly under
    // EncryptedContentInfo, is streamed: only its header is consumed here.
    const bool primitiveContent =
        !m_stack.empty() && !tlv.indefinite
        && ((parent == Role::Content && tlv.tag == 0x04) || (parent == Role::EncryptedContentInfo && tlv.tag == 0x80));
    if (primitiveContent) {
        *used = tlv.headerLen;
        *progressed = true;
        reachContent();
        m_hasContent = true;
        m_streaming = tlv.len;
        return take(tlv.headerLen) && closeFinished();
    }
    // Inside content only octet strings may appear: a primitive one was handled above, and a
    // constructed one (0x24) nests.
    if (!m_stack.empty() && parent == Role::Content && tlv.tag != 0x24)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    Open open;
    if (opensContainer(tlv.tag, &open.role, &open.kept)) {
        if (m_stack.size() >= static_cast<size_t>(kMaxDepth))
            return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        // The explicit [0] can only open once the contentType OID under ContentInfo has matched a
        // known type.
        if (open.role == Role::Explicit && m_kind == Kind::Unknown)
            return fail(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
        *used = tlv.headerLen;
        *progressed = true;
        if (!take(tlv.headerLen))
            return false;
        // reachContent runs before the push, so the header snapshot never includes the content
        // container.
        if (open.role == Role::Content) {
            reachContent();
            m_hasContent = true;
        }
        open.tag = tlv.tag;
        open.indefinite = tlv.indefinite;
        open.remaining = tlv.len;
        m_stack.push_back(std::move(open));
        return closeFinished();
    }
    if (m_stack.empty())
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    // Any other element is kept whole.
    if (!tlv.indefinite && tlv.len > kMaxKept - tlv.headerLen)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_LARGE));
    size_t size = 0;
    // elementSize measures the leaf together with any indefinite children; it returns More while
    // any part is still missing.
    const Parse whole = elementSize(data, len, 0, 0, &size);
    if (whole == Parse::Bad)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    if (whole == Parse::More)
        return len <= kMaxKept || fail(static_cast<DWORD>(CRYPT_E_ASN1_LARGE));
    *used = size;
    *progressed = true;
    if (!take(size))
        return false;
    keepLeaf(data, size);
    return closeFinished();
}

// Maps the innermost role and the tag to the role of a new child. Tags that match nothing
// (INTEGER, SET, [0] certificates) are kept as leaves.
bool MsgStreamSplitter::opensContainer(BYTE tag, Role* role, bool* kept) const
{
    *kept = true;
    if (m_stack.empty()) {
        *role = Role::ContentInfo;
        return tag == 0x30;
    }
    switch (m_stack.back().role) {
    case Role::ContentInfo:
        *role = Role::Explicit;
        return tag == 0xA0;
    case Role::Explicit:
        *role = m_kind == Kind::Signed ? Role::SignedBody : Role::EnvelopedBody;
        return tag == 0x30;
    case Role::SignedBody:
        *role = Role::Encap;
        return tag == 0x30;
    case Role::EnvelopedBody:
        *role = Role::EncryptedContentInfo;
        return tag == 0x30;
    case Role::Encap:
    case Role::EncryptedContentInfo:
    case Role::Content:
        *role = Role::Content;
        *kept = false;
        // Below Encap or EncryptedContentInfo the content opens at [0] (0xA0); inside content, a
        // constructed OCTET STRING (0x24) nests. Content containers are not kept, so they are
        // absent from the shell.
        return tag == (m_stack.back().role == Role::Content ? 0x24 : 0xA0);
    }
    return false;
}

void MsgStreamSplitter::keepLeaf(const BYTE* data, size_t len)
{
    Open& parent = m_stack.back();
    // Only the first OID under ContentInfo sets the kind; one matching neither table leaves it
    // Unknown.
    if (parent.role == Role::ContentInfo && data[0] == 0x06 && m_kind == Kind::Unknown) {
        if (len == sizeof kSignedDataOid && std::memcmp(data, kSignedDataOid, len) == 0)
            m_kind = Kind::Signed;
        else if (len == sizeof kEnvelopedDataOid && std::memcmp(data, kEnvelopedDataOid, len) == 0)
            m_kind = Kind::Enveloped;
    }
    // The empty check keeps the first SET under SignedBody, so the signerInfos SET that comes
    // later does not replace it.
    if (parent.role == Role::SignedBody && data[0] == 0x31 && m_digestAlgorithms.empty())
        m_digestAlgorithms.assign(data, data + len);
    if (parent.role == Role::EnvelopedBody && data[0] == 0xA1)
        m_unprotectedAttrs.assign(data, data + len);
    parent.body.insert(parent.body.end(), data, data + len);
}

bool MsgStreamSplitter::take(size_t count)
{
    // Each consumed byte lies inside every open container, so each definite one is charged; an
    // overrun means the lengths disagree.
    for (Open& open : m_stack) {
        if (open.indefinite)
            continue;
        if (open.remaining < count)
            return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
        open.remaining -= count;
    }
    return true;
}

bool MsgStreamSplitter::closeFinished()
{
    // Closing can cascade: a last child that finishes can finish its parents too. A content octet
    // string still streaming blocks it.
    while (!m_stack.empty() && !m_stack.back().indefinite && m_stack.back().remaining == 0 && m_streaming == 0)
        close();
    return true;
}

void MsgStreamSplitter::close()
{
    Open open = std::move(m_stack.back());
    m_stack.pop_back();
    // Content containers vanish, so their bytes are never stored.
    if (!open.kept)
        return;
    der::Bytes encoded = der::wrap(open.tag, open.body);
    if (m_stack.empty()) {
        m_result.swap(encoded);
        m_done = true;
        return;
    }
    der::append(m_stack.back().body, encoded);
    // A message without content reaches the place of one at the end of the field that would hold it.
    if (open.role == Role::Encap || open.role == Role::EncryptedContentInfo)
        reachContent();
}

// Only the first call takes the header snapshot.
void MsgStreamSplitter::reachContent()
{
    if (m_reachedContent)
        return;
    m_reachedContent = true;
    m_header = shell();
}

// Builds from the innermost Open outward: each kept level wraps its body plus the encoding built
// so far, and an unkept content level discards what lies inside it. Open containers get lengths
// from the bytes read so far.
der::Bytes MsgStreamSplitter::shell() const
{
    if (m_done)
        return m_result;
    der::Bytes inner;
    for (auto open = m_stack.rbegin(); open != m_stack.rend(); ++open) {
        if (!open->kept) {
            inner.clear();
            continue;
        }
        der::Bytes body = open->body;
        der::append(body, inner);
        inner = der::wrap(open->tag, body);
    }
    return inner;
}

}  // namespace capi
