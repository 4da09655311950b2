// CryptMsgGetParam: reads a decoded message.
#include "msg_param_internal.h"

namespace capi {

namespace {

BOOL dwordOut(DWORD value, void* pv, DWORD* pcb)
{
    return msgCopyOut(&value, sizeof value, pv, pcb);
}

BOOL contentParam(CryptMsg* msg, void* pv, DWORD* pcb)
{
    if (msg->detached())
        return msgCopyOut(msg->content.data(), msg->content.size(), pv, pcb);
    const int type = OBJ_obj2nid(CMS_get0_type(msg->cms));
    if (type != NID_pkcs7_signed && type != NID_pkcs7_data)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    ASN1_OCTET_STRING** content = CMS_get0_content(msg->cms);
    if (!content || !*content)
        return msgCopyOut(nullptr, 0, pv, pcb);
    return msgCopyOut(ASN1_STRING_get0_data(*content), static_cast<size_t>(ASN1_STRING_length(*content)), pv, pcb);
}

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
    if (!pcbData)
        return fail(E_INVALIDARG);
    if (dwParamType == CMSG_ENCODED_MESSAGE)
        return msgGetEncodedMessage(hCryptMsg, pvData, pcbData);
    if (!msg->decoded || !msg->cms)
        return fail(CRYPT_E_STREAM_MSG_NOT_READY);

    switch (dwParamType) {
    case CMSG_TYPE_PARAM:
        return dwordOut(msg->msgType, pvData, pcbData);
    case CMSG_CONTENT_PARAM:
        return contentParam(msg, pvData, pcbData);
    case CMSG_SIGNER_COUNT_PARAM:
        return needsSigned(msg) && dwordOut(static_cast<DWORD>(msg->signerInfos.size()), pvData, pcbData);
    case CMSG_SIGNER_CERT_INFO_PARAM:
        return needsSigned(msg) && msgSignerCertInfo(msg, dwIndex, pvData, pcbData);
    case CMSG_SIGNER_INFO_PARAM:
        return needsSigned(msg) && msgSignerInfo(msg, dwIndex, pvData, pcbData);
    case CMSG_SIGNER_AUTH_ATTR_PARAM:
    case CMSG_SIGNER_UNAUTH_ATTR_PARAM:
        return needsSigned(msg)
            && msgSignerAttributes(msg, dwIndex, dwParamType == CMSG_SIGNER_AUTH_ATTR_PARAM, pvData, pcbData);
    case CMSG_ENCODED_SIGNER:
        return needsSigned(msg) && msgEncodedSigner(msg, dwIndex, pvData, pcbData);
    case CMSG_COMPUTED_HASH_PARAM:
        return needsSigned(msg) && msgComputedHash(msg, dwIndex, pvData, pcbData);
    case CMSG_CERT_COUNT_PARAM:
        return msgCertCount(msg, pvData, pcbData);
    case CMSG_CERT_PARAM:
        return msgCert(msg, dwIndex, pvData, pcbData);
    case CMSG_RECIPIENT_COUNT_PARAM:
        return msgRecipientCount(msg, pvData, pcbData);
    case CMSG_RECIPIENT_INFO_PARAM:
        return msgRecipientInfo(msg, dwIndex, pvData, pcbData);
    default:
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    }
}
