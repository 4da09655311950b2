// CryptMsgGetParam: reads a decoded message.
#include "msg_param_internal.h"
#include "msg_verify_internal.h"

namespace capi {

namespace {

// Takes the value by copy so that a computed value, such as a cast count, has an address to hand
// to msgCopyOut, which applies the buffer and size handling.
BOOL dwordOut(DWORD value, void* pv, DWORD* pcb)
{
    return msgCopyOut(&value, sizeof value, pv, pcb);
}

BOOL contentParam(CryptMsg* msg, void* pv, DWORD* pcb)
{
    // A detached message is accepted whatever its type; otherwise only SignedData and Data have
    // content to return, and any other type fails before messageContent is reached.
    if (!msg->detached() && msg->msgType != CMSG_SIGNED && msg->msgType != CMSG_DATA)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    if (msg->contentStreamed)
        return fail(CRYPT_E_STREAM_INSUFFICIENT_DATA);
    // These start empty, so if messageContent leaves them unset, zero bytes are copied out.
    const BYTE* data = nullptr;
    size_t len = 0;
    messageContent(msg, &data, &len);
    return msgCopyOut(data, len, pv, pcb);
}

// Returns true for SignedData; otherwise it returns the result of fail after recording
// CRYPT_E_INVALID_MSG_TYPE, which the callers' && treats as failure so the reader is never called.
bool needsSigned(CryptMsg* msg)
{
    return msg->msgType == CMSG_SIGNED || fail(CRYPT_E_INVALID_MSG_TYPE);
}

}  // namespace

}  // namespace capi

BOOL CryptMsgGetParam(HCRYPTMSG hCryptMsg, DWORD dwParamType, DWORD dwIndex, void* pvData, DWORD* pcbData)
{
    using namespace capi;
    CryptMsg* msg = msgFromHandle(hCryptMsg);
    if (!msg)
        return FALSE;
    // pcbData is required, while pvData may be null.
    if (!pcbData)
        return fail(E_INVALIDARG);
    // This is served before the decoded-state check, so the encoded message can be read even when
    // the message has not been decoded.
    if (dwParamType == CMSG_ENCODED_MESSAGE)
        return msgGetEncodedMessage(hCryptMsg, pvData, pcbData);
    // Every other parameter reads the parsed CMS structure, so both the decoded flag and a cms
    // object must be present.
    if (!msg->decoded || !msg->cms)
        return fail(CRYPT_E_STREAM_MSG_NOT_READY);

    switch (dwParamType) {
    case CMSG_TYPE_PARAM:
        return dwordOut(msg->msgType, pvData, pcbData);
    case CMSG_CONTENT_PARAM:
        return contentParam(msg, pvData, pcbData);
    case CMSG_SIGNER_COUNT_PARAM:
        // The count comes from the stored signer encodings in signerInfos, which are the same list
        // that signerBytes indexes.
        return needsSigned(msg) && dwordOut(static_cast<DWORD>(msg->signerInfos.size()), pvData, pcbData);
    case CMSG_SIGNER_CERT_INFO_PARAM:
        return needsSigned(msg) && msgSignerCertInfo(msg, dwIndex, pvData, pcbData);
    case CMSG_SIGNER_CERT_ID_PARAM:
        return needsSigned(msg) && msgSignerCertId(msg, dwIndex, pvData, pcbData);
    case CMSG_SIGNER_INFO_PARAM:
        return needsSigned(msg) && msgSignerInfo(msg, dwIndex, pvData, pcbData);
    case CMSG_SIGNER_AUTH_ATTR_PARAM:
    // Both attribute parameters share one reader; the flag selects the signed [0] field or the
    // unsigned [1] field.
    case CMSG_SIGNER_UNAUTH_ATTR_PARAM:
        return needsSigned(msg)
               && msgSignerAttributes(msg, dwIndex, dwParamType == CMSG_SIGNER_AUTH_ATTR_PARAM, pvData, pcbData);
    case CMSG_ENCODED_SIGNER:
        return needsSigned(msg) && msgEncodedSigner(msg, dwIndex, pvData, pcbData);
    case CMSG_COMPUTED_HASH_PARAM:
        return needsSigned(msg) && msgComputedHash(msg, dwIndex, pvData, pcbData);
    // The certificate and recipient readers check the message type themselves.
    case CMSG_CERT_COUNT_PARAM:
        return msgCertCount(msg, pvData, pcbData);
    case CMSG_CERT_PARAM:
        return msgCert(msg, dwIndex, pvData, pcbData);
    case CMSG_RECIPIENT_COUNT_PARAM:
        return msgRecipientCount(msg, pvData, pcbData);
    case CMSG_RECIPIENT_INFO_PARAM:
        return msgRecipientInfo(msg, dwIndex, pvData, pcbData);
    case CMSG_CMS_RECIPIENT_COUNT_PARAM:
        return msgCmsRecipientCount(msg, pvData, pcbData);
    case CMSG_CMS_RECIPIENT_INFO_PARAM:
        return msgCmsRecipientInfo(msg, dwIndex, pvData, pcbData);
    // An unknown parameter type is reported with the same error as a wrong message type.
    default:
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    }
}
