#include "msg_edit.h"

namespace capi {

bool msgParts(const CryptMsg* msg, SignedDataParts* parts)
{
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
    const unsigned char* p = encoded.data();
    CMS_ContentInfo* cms = d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(encoded.size()));
    if (!cms)
        return fail(CRYPT_E_BAD_ENCODE);
    CMS_ContentInfo_free(msg->cms);
    msg->cms = cms;
    msg->der.swap(encoded);
    msg->signerInfos = parts.signerInfos;
    return true;
}

bool msgContent(const CryptMsg* msg, DataBlocks* blocks)
{
    blocks->clear();
    if (msg->detached()) {
        if (!msg->contentDone)
            return fail(CRYPT_E_STREAM_INSUFFICIENT_DATA);
        blocks->emplace_back(msg->content.data(), msg->content.size());
        return true;
    }
    ASN1_OCTET_STRING** content = CMS_get0_content(msg->cms);
    if (!content || !*content)
        return fail(CRYPT_E_MSG_ERROR);
    blocks->emplace_back(ASN1_STRING_get0_data(*content), static_cast<size_t>(ASN1_STRING_length(*content)));
    return true;
}

}  // namespace capi
