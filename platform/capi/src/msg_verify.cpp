// CryptMsgControl(CMSG_CTRL_VERIFY_SIGNATURE_EX): checks one signer of a decoded SignedData with a given key.
#include "msg_verify_internal.h"
#include "osslfree.h"

#include <openssl/err.h>

#include <memory>

namespace capi {

void messageContent(CryptMsg* msg, const BYTE** data, size_t* len)
{
    // For a detached message, the content is what the updates kept; it stays empty if the content
    // was streamed.
    if (msg->detached()) {
        *data = msg->content.data();
        *len = msg->content.size();
        return;
    }
    // eContent is a slice of the message's own DER at eContentStart.
    if (msg->hasEContent) {
        *data = msg->der.data() + msg->eContentStart;
        *len = msg->eContentLen;
        return;
    }
    // Other message types (Data) are decoded whole; a SignedData without eContent has none here either.
    ASN1_OCTET_STRING** content = msg->cms ? CMS_get0_content(msg->cms) : nullptr;
    *data = content && *content ? ASN1_STRING_get0_data(*content) : nullptr;
    *len = content && *content ? static_cast<size_t>(ASN1_STRING_length(*content)) : 0;
}

const EVP_MD* signerDigest(CMS_SignerInfo* signer)
{
    X509_ALGOR* algorithm = nullptr;
    CMS_SignerInfo_get0_algs(signer, nullptr, nullptr, &algorithm, nullptr);
    const ASN1_OBJECT* obj = nullptr;
    if (algorithm)
        X509_ALGOR_get0(&obj, nullptr, nullptr, algorithm);
    // The digest is looked up by OID only after ensureGostEngine succeeds; any failure sets
    // CRYPT_E_UNKNOWN_ALGO.
    const EVP_MD* md = obj && ensureGostEngine() ? EVP_get_digestbyobj(obj) : nullptr;
    if (!md)
        SetLastError(static_cast<DWORD>(CRYPT_E_UNKNOWN_ALGO));
    return md;
}

bool msgContentDigest(CryptMsg* msg, const EVP_MD* md, std::vector<BYTE>* out)
{
    if (!md)
        return false;
    const int nid = EVP_MD_get_type(md);
    // Digests are cached by NID, so each signer using the same algorithm reuses one hash of the
    // content.
    for (const auto& cached : msg->contentDigests) {
        if (cached.first == nid) {
            *out = cached.second;
            return true;
        }
    }
    // A streamed content was hashed as it came, with the algorithms its signers name, and is not kept.
    if (msg->contentStreamed)
        return fail(static_cast<DWORD>(CRYPT_E_STREAM_INSUFFICIENT_DATA));
    const BYTE* data = nullptr;
    size_t len = 0;
    messageContent(msg, &data, &len);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLen = 0;
    // When there is no content, EVP_Digest still gets a non-null pointer for its zero-length
    // input.
    static const BYTE empty = 0;
    if (EVP_Digest(data ? data : &empty, len, digest, &digestLen, md, nullptr) != 1) {
        ERR_clear_error();
        return fail(static_cast<DWORD>(NTE_BAD_ALGID));
    }
    out->assign(digest, digest + digestLen);
    msg->contentDigests.emplace_back(nid, *out);
    return true;
}

// The flags are ignored. The handle, parameters, decode state, message type and signer index are
// checked before any key work.
BOOL msgVerifySignatureEx(HCRYPTMSG handle, DWORD /*flags*/, const void* para)
{
    CryptMsg* msg = msgFromHandle(handle);
    if (!msg)
        return FALSE;
    const auto* verify = static_cast<const CMSG_CTRL_VERIFY_SIGNATURE_EX_PARA*>(para);
    if (!verify || !verify->pvSigner)
        return fail(E_INVALIDARG);
    if (!msg->decoded || !msg->cms)
        return fail(static_cast<DWORD>(CRYPT_E_STREAM_MSG_NOT_READY));
    if (msg->msgType != CMSG_SIGNED)
        return fail(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
    if (verify->dwSignerIndex >= msg->signerInfos.size())
        return fail(static_cast<DWORD>(CRYPT_E_SIGNER_NOT_FOUND));

    std::unique_ptr<EVP_PKEY, OsslFree> key;
    switch (verify->dwSignerType) {
    case CMSG_VERIFY_SIGNER_CERT: {
        X509* cert = certX509(static_cast<PCCERT_CONTEXT>(verify->pvSigner));
        EVP_PKEY* pub = cert ? X509_get0_pubkey(cert) : nullptr;
        if (!pub)
            return fail(static_cast<DWORD>(NTE_BAD_KEY_STATE));
        // X509_get0_pubkey adds no reference, so one is taken here to balance the free done by the
        // unique_ptr.
        EVP_PKEY_up_ref(pub);
        key.reset(pub);
        break;
    }
    case CMSG_VERIFY_SIGNER_PUBKEY:
        key.reset(publicKeyFromInfo(static_cast<const CERT_PUBLIC_KEY_INFO*>(verify->pvSigner)));
        // publicKeyFromInfo has already set the last error.
        if (!key)
            return FALSE;
        break;
    default:
        return fail(E_INVALIDARG);
    }

    const std::vector<BYTE>& signerInfo = msg->signerInfos[verify->dwSignerIndex];
    // The algorithm comes from the raw SignerInfo DER, the same source startStreaming used for a
    // streamed content.
    const EVP_MD* md = signerInfoDigest(signerInfo.data(), signerInfo.size());
    std::vector<BYTE> digest;
    if (!md || !msgContentDigest(msg, md, &digest))
        return FALSE;
    return verifySignerInfo(signerInfo.data(), signerInfo.size(), digest, md, key.get());
}

}  // namespace capi
