// CryptMsgOpenToEncode of a SignedData with one signer, streamed: the content is hashed as it is given and the
// encoding leaves through the caller's output function at once, so a content of any size is never held.
// The encoding is definite-length DER, as CryptSignMessage makes it: the message's head (its lengths known from
// cbContent and the signer's fixed signature length) goes out with the first update, each content block after
// it (attached only), and the certificates and SignerInfo with the final update.
#include "msg_internal.h"
#include "msg_signeddata.h"

#include <cstdint>

namespace capi {

namespace {

const char kDataOid[] = "1.2.840.113549.1.7.1";

}  // namespace

struct MsgEncoder
{
    SignerSpec spec;
    std::unique_ptr<EVP_PKEY, OsslFree> key;
    std::vector<der::Bytes> certs;
    std::vector<der::Bytes> crls;
    SignerHash hash;
    bool detached = false;
    uint64_t contentLen = 0;  // the attached content's announced length
    uint64_t given = 0;       // content octets given so far
    size_t signerInfoLen = 0;
    bool started = false;  // the head has gone out
    bool finished = false;
    CMSG_STREAM_INFO stream = {};
};

void MsgEncoderFree::operator()(MsgEncoder* encoder) const
{
    delete encoder;
}

namespace {

bool output(const MsgEncoder& encoder, const BYTE* data, size_t len, bool final)
{
    // The output function sets the last error when it refuses.
    return encoder.stream.pfnStreamOutput(encoder.stream.pvArg, const_cast<BYTE*>(data), static_cast<DWORD>(len),
                                          final ? TRUE : FALSE)
           != FALSE;
}

bool output(const MsgEncoder& encoder, const der::Bytes& bytes, bool final)
{
    return output(encoder, bytes.data(), bytes.size(), final);
}

bool blobs(DWORD count, const CRYPT_DATA_BLOB* list, std::vector<der::Bytes>* out)
{
    if (count && !list)
        return fail(E_INVALIDARG);
    for (DWORD i = 0; i < count; ++i) {
        if (!list[i].pbData || !list[i].cbData)
            return fail(E_INVALIDARG);
        out->emplace_back(list[i].pbData, list[i].pbData + list[i].cbData);
    }
    return true;
}

MsgEncoder* newEncoder(DWORD flags, const CMSG_SIGNED_ENCODE_INFO* info, const CMSG_STREAM_INFO* stream)
{
    if (!info || !info->cbSize || info->cSigners != 1 || !info->rgSigners || !stream || !stream->pfnStreamOutput) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    const bool detached = (flags & CMSG_DETACHED_FLAG) != 0;
    // A definite-length encoding needs the length of an attached content before it.
    if (!detached && stream->cbContent == CMSG_INDEFINITE_LENGTH) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    const CMSG_SIGNER_ENCODE_INFO& signer = info->rgSigners[0];
    std::unique_ptr<MsgEncoder> encoder(new MsgEncoder);
    encoder->detached = detached;
    encoder->contentLen = detached ? 0 : stream->cbContent;
    encoder->stream = *stream;
    SignerSpec& spec = encoder->spec;
    if (!signerIdFromCertInfo(signer.pCertInfo, &spec)
        || !signerAttributes(signer.cAuthAttr, signer.rgAuthAttr, signer.cUnauthAttr, signer.rgUnauthAttr, &spec)
        || !blobs(info->cCertEncoded, info->rgCertEncoded, &encoder->certs)
        || !blobs(info->cCrlEncoded, info->rgCrlEncoded, &encoder->crls))
        return nullptr;
    spec.md = msgDigest(signer.HashAlgorithm.pszObjId);
    if (!spec.md)
        return nullptr;
    encoder->key.reset(msgSignerKey(signer.hCryptProv, nullptr));
    if (!encoder->key)
        return nullptr;
    spec.key = encoder->key.get();
    spec.contentType = oidDer(kDataOid);
    der::Bytes estimate;
    if (!buildSignerInfo(spec, DataBlocks(), true, &estimate) || !encoder->hash.start(spec))
        return nullptr;
    encoder->signerInfoLen = estimate.size();
    return encoder.release();
}

// The SignedData frame around the content, with a SignerInfo of the given bytes.
SignedFrame frame(const MsgEncoder& encoder, const der::Bytes& signerInfo)
{
    return signedFrame(encoder.spec.md, encoder.certs, encoder.crls, signerInfo, encoder.detached,
                       static_cast<size_t>(encoder.contentLen));
}

}  // namespace

bool msgEncodeUpdate(CryptMsg* msg, const BYTE* data, size_t len, bool final)
{
    MsgEncoder& encoder = *msg->encoder;
    if (encoder.finished || (!encoder.detached && encoder.given + len > encoder.contentLen))
        return fail(CRYPT_E_MSG_ERROR);
    if (!encoder.started) {
        // Its lengths are those of the final message: the signature value has the key's fixed length.
        if (!output(encoder, frame(encoder, der::Bytes(encoder.signerInfoLen, 0)).head, false))
            return false;
        encoder.started = true;
    }
    if (!encoder.hash.update(data, len))
        return false;
    encoder.given += len;
    if (!encoder.detached && len && !output(encoder, data, len, false))
        return false;
    if (!final)
        return true;
    encoder.finished = true;
    der::Bytes signerInfo;
    if (!encoder.hash.finish(&signerInfo))
        return false;
    if (signerInfo.size() != encoder.signerInfoLen || (!encoder.detached && encoder.given != encoder.contentLen))
        return fail(CRYPT_E_MSG_ERROR);
    return output(encoder, frame(encoder, signerInfo).tail, true);
}

}  // namespace capi

HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, const void* pvMsgEncodeInfo,
                               LPSTR pszInnerContentObjID, PCMSG_STREAM_INFO pStreamInfo)
{
    // Only the streamed SignedData of data content is made here; the other messages have functions of their own.
    if (!(dwMsgEncodingType & PKCS_7_ASN_ENCODING) || (dwFlags & ~CMSG_DETACHED_FLAG) || pszInnerContentObjID) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    if (dwMsgType != CMSG_SIGNED) {
        SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
        return nullptr;
    }
    capi::MsgEncoder* encoder =
        capi::newEncoder(dwFlags, static_cast<const CMSG_SIGNED_ENCODE_INFO*>(pvMsgEncodeInfo), pStreamInfo);
    if (!encoder)
        return nullptr;
    capi::CryptMsg* msg = capi::msgNew(dwMsgEncodingType, dwFlags, CMSG_SIGNED, 0);
    msg->encoder.reset(encoder);
    return msg;
}
