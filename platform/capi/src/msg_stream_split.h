// A SignedData or EnvelopedData message given in pieces (DER or BER, any content size), split as it comes into its
// content, handed on at once, and the rest of the message, kept in definite-length form: memory stays the size of
// the message's certificates and signers however large the content is.
#pragma once

#include "msg_der.h"

#include <functional>
#include <vector>

namespace capi {

class MsgStreamSplitter
{
public:
    enum class Kind
    {
        Unknown,
        Signed,
        Enveloped
    };

    // Receives each piece of the content (the eContent octets of a SignedData, the encrypted content of an
    // EnvelopedData); false, with the last error set, stops the splitting.
    using ContentSink = std::function<bool(const BYTE* data, size_t len)>;

    explicit MsgStreamSplitter(ContentSink sink);

    // Takes the next bytes of the message. False with the last error set when they are malformed
    // (CRYPT_E_ASN1_BADTAG), hold an element other than the content larger than 256 MiB (CRYPT_E_ASN1_LARGE), are
    // of another message type (CRYPT_E_INVALID_MSG_TYPE), or when the sink refused.
    // Bytes after the end of the message are ignored.
    bool feed(const BYTE* data, size_t len);

    Kind kind() const { return m_kind; }
    // The whole message has been read.
    bool done() const { return m_done; }
    // The message has been read up to its content (or past the place of a content it does not hold).
    bool reachedContent() const { return m_reachedContent; }
    // The message holds a content (possibly empty).
    bool hasContent() const { return m_hasContent; }
    // The message without its content, definite lengths outside what was read whole (when done()).
    der::Bytes shell() const;
    // The part of the message before its content, as a message of its own (an EnvelopedData's recipients and
    // content algorithm), once reachedContent().
    const der::Bytes& header() const { return m_header; }
    // The digestAlgorithms SET of a SignedData (whole TLV); empty before it was read.
    const der::Bytes& digestAlgorithms() const { return m_digestAlgorithms; }
    // The unprotectedAttrs field of an EnvelopedData (whole TLV); empty when it has none.
    const der::Bytes& unprotectedAttrs() const { return m_unprotectedAttrs; }

private:
    enum class Role
    {
        ContentInfo,
        Explicit,
        SignedBody,
        Encap,
        EnvelopedBody,
        EncryptedContentInfo,
        Content  // inside the content: octet strings handed on
    };
    struct Open
    {
        BYTE tag = 0;
        Role role = Role::ContentInfo;
        bool indefinite = false;
        size_t remaining = 0;  // content bytes still to come (definite lengths)
        bool kept = true;      // part of the shell
        der::Bytes body;       // the kept children, encoded
    };
    // Reads what it can from data; *used is the number of bytes taken. False on malformed input.
    bool process(const BYTE* data, size_t len, size_t* used);
    bool step(const BYTE* data, size_t len, size_t* used, bool* progressed);
    bool take(size_t count);
    bool closeFinished();
    void close();
    void keepLeaf(const BYTE* data, size_t len);
    void reachContent();
    bool opensContainer(BYTE tag, Role* role, bool* kept) const;

    ContentSink m_sink;
    std::vector<BYTE> m_pending;  // bytes of an element not complete yet
    std::vector<Open> m_stack;
    der::Bytes m_result;
    size_t m_streaming = 0;  // bytes of a content octet string still to hand on
    Kind m_kind = Kind::Unknown;
    bool m_done = false;
    bool m_reachedContent = false;
    bool m_hasContent = false;
    der::Bytes m_header;
    der::Bytes m_digestAlgorithms;
    der::Bytes m_unprotectedAttrs;
};

}  // namespace capi
