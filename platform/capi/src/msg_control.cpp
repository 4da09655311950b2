/*
 * Dispatches CryptMsgControl requests on a message handle. Adding a signer or a certificate needs
 * a decoded signed message: msgParts splits its DER into SignedDataParts, the parts are changed,
 * and msgStore re-encodes them into the message. Signature verification and stream decryption are
 * handed to their own functions.
 */
#include "msg_edit.h"
#include "msg_stream.h"
#include "osslfree.h"

#include <openssl/err.h>

#include <memory>

namespace capi {

namespace {

// The signed content comes from msgContent, so detached content must already be complete. The
// signer's key comes from info->hCryptProv. Any failure returns before msgStore, leaving the
// message unchanged.
BOOL addSigner(CryptMsg* msg, const CMSG_SIGNER_ENCODE_INFO* info)
{
    if (!info)
        return fail(E_INVALIDARG);
    SignedDataParts parts;
    DataBlocks content;
    if (!msgParts(msg, &parts) || !msgContent(msg, &content))
        return FALSE;
    SignerSpec spec;
    if (!signerIdFromCertInfo(info->pCertInfo, &spec)
        || !signerAttributes(info->cAuthAttr, info->rgAuthAttr, info->cUnauthAttr, info->rgUnauthAttr, &spec))
        return FALSE;
    spec.md = msgDigest(info->HashAlgorithm.pszObjId);
    if (!spec.md)
        return FALSE;
    std::unique_ptr<EVP_PKEY, OsslFree> key(msgSignerKey(info->hCryptProv, nullptr));
    if (!key)
        return FALSE;
    spec.key = key.get();
    // Copied from the message so that the new signer signs the same encapsulated content type.
    spec.contentType = encapContentType(parts);

    der::Bytes signerInfo;
    if (!buildSignerInfo(spec, content, false, &signerInfo))
        return FALSE;
    // The signer's digest algorithm goes into the digestAlgorithms set, and the SignerInfo is
    // placed after the existing ones.
    addDigestAlgorithm(&parts, digestAlgorithmDer(spec.md));
    parts.signerInfos.push_back(signerInfo);
    return msgStore(msg, parts) ? TRUE : FALSE;
}

// The blob is parsed only to check that it holds a certificate; the parsed object is discarded,
// and the caller's bytes are stored as given.
BOOL addCert(CryptMsg* msg, const CERT_BLOB* blob)
{
    if (!blob || !blob->pbData || !blob->cbData)
        return fail(E_INVALIDARG);
    const unsigned char* p = blob->pbData;
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(blob->cbData));
    if (!cert) {
        ERR_clear_error();
        return fail(CRYPT_E_ASN1_BADTAG);
    }
    X509_free(cert);
    SignedDataParts parts;
    if (!msgParts(msg, &parts))
        return FALSE;
    const der::Bytes added(blob->pbData, blob->pbData + blob->cbData);
    // An identical encoding already present returns TRUE without re-encoding, so the same
    // certificate is never added twice.
    for (const der::Bytes& present : parts.certificates) {
        if (present == added)
            return TRUE;
    }
    parts.certificates.push_back(added);
    parts.hasCertificates = true;
    return msgStore(msg, parts) ? TRUE : FALSE;
}

}  // namespace

}  // namespace capi

// Unknown control types fail with CRYPT_E_CONTROL_TYPE; dwFlags reaches only signature
// verification.
BOOL CryptMsgControl(HCRYPTMSG hCryptMsg, DWORD dwFlags, DWORD dwCtrlType, const void* pvCtrlPara)
{
    capi::CryptMsg* msg = capi::msgFromHandle(hCryptMsg);
    if (!msg)
        return FALSE;
    switch (dwCtrlType) {
    case CMSG_CTRL_ADD_SIGNER:
        return capi::addSigner(msg, static_cast<const CMSG_SIGNER_ENCODE_INFO*>(pvCtrlPara));
    case CMSG_CTRL_ADD_CERT:
        return capi::addCert(msg, static_cast<const CERT_BLOB*>(pvCtrlPara));
    case CMSG_CTRL_VERIFY_SIGNATURE_EX:
        // Receives the raw handle rather than the looked-up message.
        return capi::msgVerifySignatureEx(hCryptMsg, dwFlags, pvCtrlPara);
    case CMSG_CTRL_DECRYPT_WITH_STORES:
        return capi::msgStreamDecrypt(msg, static_cast<const CRYPT_DECRYPT_MESSAGE_PARA*>(pvCtrlPara));
    default:
        return capi::fail(CRYPT_E_CONTROL_TYPE);
    }
}
