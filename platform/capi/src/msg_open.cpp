#include "msg_internal.h"
#include "msg_signeddata.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>
#include <mutex>
#include <unordered_set>

namespace capi {

namespace {

DWORD messageType(const CMS_ContentInfo* cms)
{
    switch (OBJ_obj2nid(CMS_get0_type(cms))) {
    case NID_pkcs7_data:
        return CMSG_DATA;
    case NID_pkcs7_signed:
        return CMSG_SIGNED;
    case NID_pkcs7_enveloped:
        return CMSG_ENVELOPED;
    case NID_pkcs7_signedAndEnveloped:
        return CMSG_SIGNED_AND_ENVELOPED;
    case NID_pkcs7_digest:
        return CMSG_HASHED;
    case NID_pkcs7_encrypted:
        return CMSG_ENCRYPTED;
    default:
        return 0;
    }
}

std::mutex g_liveMutex;
std::unordered_set<const void*> g_live;

bool isLive(const void* handle)
{
    std::lock_guard<std::mutex> lock(g_liveMutex);
    return g_live.count(handle) != 0;
}

CMS_ContentInfo* decodeCms(const BYTE* data, size_t len)
{
    const unsigned char* p = data;
    return d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(len));
}

}  // namespace

CryptMsg::~CryptMsg()
{
    CMS_ContentInfo_free(cms);
    magic = 0;
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.erase(this);
}

CryptMsg* msgNew(DWORD encodingType, DWORD flags, DWORD openType, HCRYPTPROV prov)
{
    CryptMsg* msg = new CryptMsg;
    msg->encodingType = encodingType;
    msg->flags = flags;
    msg->openType = openType;
    msg->prov = prov;
    std::lock_guard<std::mutex> lock(g_liveMutex);
    g_live.insert(msg);
    return msg;
}

CryptMsg* msgFromHandle(HCRYPTMSG handle)
{
    if (!handle) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    CryptMsg* msg = static_cast<CryptMsg*>(handle);
    if (!isLive(handle) || msg->magic != CryptMsg::kMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return msg;
}

BOOL msgCopyOut(const void* data, size_t len, void* pv, DWORD* pcb)
{
    if (!pcb)
        return fail(E_INVALIDARG);
    if (len > 0xFFFFFFFFu)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    const DWORD have = *pcb;
    *pcb = static_cast<DWORD>(len);
    if (!pv)
        return TRUE;
    if (have < len)
        return fail(ERROR_MORE_DATA);
    if (len)
        std::memcpy(pv, data, len);
    return TRUE;
}

bool msgDecode(CryptMsg* msg, const BYTE* data, size_t len)
{
    ensureGostEngine();
    CMS_ContentInfo* cms = len ? decodeCms(data, len) : nullptr;
    if (!cms) {
        ERR_clear_error();
        return fail(CRYPT_E_ASN1_BADTAG);
    }
    const DWORD type = messageType(cms);
    if (!type || (msg->openType && msg->openType != type)) {
        CMS_ContentInfo_free(cms);
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    }
    std::vector<BYTE> bytes(data, data + len);
    SignedDataParts parts;
    if (type == CMSG_SIGNED && !parseSignedData(bytes.data(), bytes.size(), &parts)) {
        // BER from a streaming encoder, or bytes after the message: keep the definite-length form of the message
        // itself, so that later changes can splice it.
        if (!der::toDefiniteLength(data, len, &bytes) || !parseSignedData(bytes.data(), bytes.size(), &parts)) {
            CMS_ContentInfo_free(cms);
            return fail(CRYPT_E_BAD_ENCODE);
        }
    }
    CMS_ContentInfo_free(msg->cms);
    msg->cms = cms;
    msg->msgType = type;
    msg->der.swap(bytes);
    msg->signerInfos.swap(parts.signerInfos);
    msg->decoded = true;
    return true;
}

}  // namespace capi

using capi::CryptMsg;

HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, HCRYPTPROV_LEGACY hCryptProv,
                               PCERT_INFO /*pRecipientInfo*/, PCMSG_STREAM_INFO pStreamInfo)
{
    if (!(dwMsgEncodingType & PKCS_7_ASN_ENCODING) || pStreamInfo) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    if (dwFlags & ~(CMSG_DETACHED_FLAG | CMSG_CRYPT_RELEASE_CONTEXT_FLAG)) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    return capi::msgNew(dwMsgEncodingType, dwFlags, dwMsgType, hCryptProv);
}

BOOL CryptMsgUpdate(HCRYPTMSG hCryptMsg, const BYTE* pbData, DWORD cbData, BOOL fFinal)
{
    CryptMsg* msg = capi::msgFromHandle(hCryptMsg);
    if (!msg)
        return FALSE;
    if (cbData && !pbData)
        return capi::fail(E_INVALIDARG);
    if (!msg->decoded) {
        if (!fFinal) {
            msg->pending.insert(msg->pending.end(), pbData, pbData + cbData);
            return TRUE;
        }
        if (msg->pending.empty())
            return capi::msgDecode(msg, pbData, cbData) ? TRUE : FALSE;
        msg->pending.insert(msg->pending.end(), pbData, pbData + cbData);
        std::vector<BYTE> whole;
        whole.swap(msg->pending);
        return capi::msgDecode(msg, whole.data(), whole.size()) ? TRUE : FALSE;
    }
    // After the message itself only the content of a detached message may follow.
    if (!msg->detached() || msg->contentDone)
        return capi::fail(CRYPT_E_MSG_ERROR);
    msg->content.insert(msg->content.end(), pbData, pbData + cbData);
    msg->contentDone = fFinal != FALSE;
    msg->contentDigests.clear();
    return TRUE;
}

BOOL CryptMsgClose(HCRYPTMSG hCryptMsg)
{
    if (!hCryptMsg)
        return TRUE;
    CryptMsg* msg = capi::msgFromHandle(hCryptMsg);
    if (!msg)
        return FALSE;
    if (--msg->refs == 0) {
        if ((msg->flags & CMSG_CRYPT_RELEASE_CONTEXT_FLAG) && msg->prov)
            CryptReleaseContext(msg->prov, 0);
        delete msg;
    }
    return TRUE;
}

HCRYPTMSG CryptMsgDuplicate(HCRYPTMSG hCryptMsg)
{
    CryptMsg* msg = capi::msgFromHandle(hCryptMsg);
    if (!msg)
        return nullptr;
    ++msg->refs;
    return msg;
}
