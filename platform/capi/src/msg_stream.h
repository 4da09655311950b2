// The decoding of a message opened with stream info (CryptMsgOpenToDecode): updates split by MsgStreamSplitter, the
// content hashed or decrypted on its way to the stream output. A SignedData opened with CMSG_DETACHED_FLAG is
// checked against a content given apart from it: a content it holds passes unread by digests and output, and after
// its final update the content follows in further updates, as for a detached message decoded whole.
#pragma once

#include "msg_internal.h"

namespace capi {

// The state of a message decoded in pieces; CryptMsg::stream holds it.
struct MsgStreamDecoder;

// A decoder for a message opened with the stream info.
MsgStreamDecoder* msgStreamNew(CryptMsg* msg, const CMSG_STREAM_INFO& info);

// CryptMsgUpdate of a message opened with stream info. False with the last error set.
bool msgStreamUpdate(CryptMsg* msg, const BYTE* data, size_t len, bool final);

// CryptMsgControl(CMSG_CTRL_DECRYPT_WITH_STORES).
BOOL msgStreamDecrypt(CryptMsg* msg, const CRYPT_DECRYPT_MESSAGE_PARA* para);

}  // namespace capi
