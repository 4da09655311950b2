// Changing a decoded SignedData message in place (adding signers, certificates, countersignatures).
#pragma once

#include "msg_internal.h"
#include "msg_signeddata.h"

namespace capi {

// The fields of a decoded signed message; false with the last error set when the message is not one.
bool msgParts(const CryptMsg* msg, SignedDataParts* parts);
// Makes the fields the message's new encoding (der, cms, signerInfos). False with the last error set.
bool msgStore(CryptMsg* msg, const SignedDataParts& parts);
// The signed content: eContent of an attached message, or the content given after a detached one in one final
// update (a streamed content is not kept: CRYPT_E_STREAM_INSUFFICIENT_DATA).
bool msgContent(const CryptMsg* msg, DataBlocks* blocks);

}  // namespace capi
