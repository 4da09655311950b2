/*
 * Holds shared steps for editing a decoded signed message. msgParts splits its stored DER into
 * SignedDataParts, msgStore writes re-encoded parts back, and msgContent locates the content that
 * signatures cover. Each failure is reported through fail with a message error code.
 */
#include "msg_edit.h"

namespace capi {

bool msgParts(const CryptMsg* msg, SignedDataParts* parts)
{
    // The message must be decoded and of type CMSG_SIGNED; a parse failure is reported as
    // CRYPT_E_BAD_ENCODE.
    if (!msg->decoded)
        return fail(CRYPT_E_MSG_ERROR);
    if (msg->msgType != CMSG_SIGNED)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    if (!parseSignedData(msg->der.data(), msg->der.size(), parts))
        return fail(CRYPT_E_BAD_ENCODE);
    return true;
}

bool msgStore(CryptMsg* msg, const SignedDataParts& parts)
{
    der::Bytes encoded = encodeSignedData(parts);
    if (!msgSetSignedData(msg, &encoded))
        return fail(CRYPT_E_BAD_ENCODE);
    return true;
}

// Blocks point into the message's own buffers and are not copied. Detached content must be
// complete and not streamed; attached content is the eContent range inside der.
bool msgContent(const CryptMsg* msg, DataBlocks* blocks)
{
    blocks->clear();
    if (msg->detached()) {
        if (!msg->contentDone || msg->contentStreamed)
            return fail(CRYPT_E_STREAM_INSUFFICIENT_DATA);
        blocks->emplace_back(msg->content.data(), msg->content.size());
        return true;
    }
    if (!msg->hasEContent)
        return fail(CRYPT_E_MSG_ERROR);
    blocks->emplace_back(msg->der.data() + msg->eContentStart, msg->eContentLen);
    return true;
}

}  // namespace capi
