// CryptMsgUpdate: the encoded message, then for a detached message its content, kept or hashed as it streams.
#include "msg_stream.h"
#include "msg_verify_internal.h"

#include <openssl/err.h>

namespace capi {

namespace {

// Starts hashing a content given in several updates: one running digest for each algorithm the signers name.
// A signer naming an unknown algorithm gets none (its verification fails on the algorithm before the digest).
bool startStreaming(CryptMsg* msg)
{
    // msgStartDigest skips an algorithm that is already running, so signers sharing a digest share
    // one context.
    for (const std::vector<BYTE>& signerInfo : msg->signerInfos) {
        const EVP_MD* md = signerInfoDigest(signerInfo.data(), signerInfo.size());
        if (!md)
            continue;
        if (!msgStartDigest(&msg->streamDigests, md)) {
            // A partial set of contexts is dropped on failure.
            msg->streamDigests.clear();
            return false;
        }
    }
    // From here the content is no longer kept; msgContentDigest can answer only from the digests
    // finished at the end.
    msg->contentStreamed = true;
    return true;
}

}  // namespace

// A lone final update keeps the content whole, so any algorithm can hash it later. Example:
// update(a, final) keeps a; update(a, false) then update(b, true) streams both pieces into running
// digests and keeps neither. Once contentDone is set, further updates fail.
bool msgContentUpdate(CryptMsg* msg, const BYTE* data, size_t len, bool final)
{
    if (!msg->detached() || msg->contentDone)
        return fail(CRYPT_E_MSG_ERROR);
    // Any cached digest belongs to content seen before this update, so it is discarded.
    msg->contentDigests.clear();
    if (final && !msg->contentStreamed) {
        msg->content.assign(data, data + len);
        msg->contentDone = true;
        return true;
    }
    if (!msg->contentStreamed && !startStreaming(msg))
        return false;
    if (!msgUpdateDigests(&msg->streamDigests, data, len))
        return false;
    if (!final)
        return true;
    msg->contentDone = true;
    return msgFinishDigests(msg, &msg->streamDigests);
}

bool msgStartDigest(RunningDigests* running, const EVP_MD* md)
{
    const int nid = EVP_MD_get_type(md);
    // One context per algorithm NID; a duplicate succeeds without adding a context.
    for (const auto& digest : *running) {
        if (digest.first == nid)
            return true;
    }
    std::unique_ptr<EVP_MD_CTX, OsslFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        ERR_clear_error();
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    }
    running->emplace_back(nid, std::move(ctx));
    return true;
}

bool msgUpdateDigests(RunningDigests* running, const BYTE* data, size_t len)
{
    for (auto& digest : *running) {
        // Zero-length pieces are skipped.
        if (len && EVP_DigestUpdate(digest.second.get(), data, len) != 1) {
            ERR_clear_error();
            return fail(static_cast<DWORD>(NTE_BAD_ALGID));
        }
    }
    return true;
}

bool msgFinishDigests(CryptMsg* msg, RunningDigests* running)
{
    // Moves each finished value into contentDigests under its NID, then frees the contexts.
    for (auto& digest : *running) {
        unsigned char value[EVP_MAX_MD_SIZE];
        unsigned int valueLen = 0;
        if (EVP_DigestFinal_ex(digest.second.get(), value, &valueLen) != 1) {
            ERR_clear_error();
            return fail(static_cast<DWORD>(NTE_BAD_ALGID));
        }
        msg->contentDigests.emplace_back(digest.first, std::vector<BYTE>(value, value + valueLen));
    }
    running->clear();
    return true;
}

}  // namespace capi

using capi::CryptMsg;

// The checks run in order: encoder, streaming decoder, whole-message decode, and lastly detached
// content.
BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal)
{
    CryptMsg* msg = capi::msgFromHandle(hCryptMsg);
    if (!msg)
        return FALSE;
    // A null buffer is allowed only with zero length.
    if (cbData && !pbData)
        return capi::fail(E_INVALIDARG);
    if (msg->encoder)
        return capi::msgEncodeUpdate(msg, pbData, cbData, fFinal != FALSE) ? TRUE : FALSE;
    if (msg->stream)
        return capi::msgStreamUpdate(msg, pbData, cbData, fFinal != FALSE) ? TRUE : FALSE;
    if (!msg->decoded) {
        if (!fFinal) {
            // Non-final pieces are buffered until the final update.
            msg->pending.insert(msg->pending.end(), pbData, pbData + cbData);
            return TRUE;
        }
        // With nothing buffered, the caller's buffer is decoded directly and not copied.
        if (msg->pending.empty())
            return capi::msgDecode(msg, pbData, cbData) ? TRUE : FALSE;
        msg->pending.insert(msg->pending.end(), pbData, pbData + cbData);
        std::vector<BYTE> whole;
        // The swap leaves pending empty and moves the buffered bytes into whole.
        whole.swap(msg->pending);
        return capi::msgDecodeOwned(msg, &whole) ? TRUE : FALSE;
    }
    // After the message itself only the content of a detached message may follow.
    return capi::msgContentUpdate(msg, pbData, cbData, fFinal != FALSE) ? TRUE : FALSE;
}
