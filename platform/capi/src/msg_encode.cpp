// CryptMsgOpenToEncode, streamed: the content is hashed (SignedData with one signer) or encrypted (EnvelopedData)
// as it is given and the encoding leaves through the caller's output function at once, so a content of any size is
// never held. The encoding is definite-length DER, as CryptSignMessage and CryptEncryptMessage make it: the
// message's head (its lengths known from cbContent, the signer's fixed signature length and the cipher) goes out
// with the first update, each content block after it (attached or encrypted), and the rest with the final update.
// An attached or encrypted content announced as CMSG_INDEFINITE_LENGTH (one too large for a DWORD, or of a length
// not known in advance) makes BER instead: indefinite lengths around the content, each block its own segment.
#include "envelope_internal.h"
#include "envelope_writer.h"
#include "msg_internal.h"
#include "msg_signeddata.h"

#include <openssl/err.h>

#include <algorithm>
#include <cstdint>

namespace capi {

namespace {

const char kDataOid[] = "1.2.840.113549.1.7.1";

}  // namespace

struct MsgEncoder
{
    std::unique_ptr<EnvelopeWriter> envelope;  // set for an EnvelopedData
    SignerSpec spec;
    std::unique_ptr<EVP_PKEY, OsslFree> key;
    std::vector<der::Bytes> certs;
    std::vector<der::Bytes> crls;
    SignerHash hash;
    bool detached = false;
    bool indefinite = false;  // attached or encrypted content of no announced length: BER
    uint64_t contentLen = 0;  // the attached or encrypted content's announced length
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

// An attached content block: as it is in DER, or as one segment of the constructed OCTET STRING in BER.
bool outputContent(const MsgEncoder& encoder, const BYTE* data, size_t len)
{
    if (encoder.indefinite && !output(encoder, der::header(0x04, len), false))
        return false;
    return output(encoder, data, len, false);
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
    const CMSG_SIGNER_ENCODE_INFO& signer = info->rgSigners[0];
    std::unique_ptr<MsgEncoder> encoder(new MsgEncoder);
    encoder->detached = detached;
    encoder->indefinite = !detached && stream->cbContent == CMSG_INDEFINITE_LENGTH;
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

// A certificate standing for a recipient named by its CERT_INFO: its issuer, serial number and public key, which
// is all a key-transport recipient takes from it. Null with the last error set.
X509* recipientCert(const CERT_INFO* info)
{
    if (!info || !info->Issuer.pbData || !info->SerialNumber.cbData || !info->SubjectPublicKeyInfo.Algorithm.pszObjId
        || !info->SubjectPublicKeyInfo.PublicKey.pbData) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    const CRYPT_ALGORITHM_IDENTIFIER& alg = info->SubjectPublicKeyInfo.Algorithm;
    const CRYPT_BIT_BLOB& bits = info->SubjectPublicKeyInfo.PublicKey;
    std::vector<der::Bytes> algorithm{oidDer(alg.pszObjId)};
    if (alg.Parameters.cbData)
        algorithm.emplace_back(alg.Parameters.pbData, alg.Parameters.pbData + alg.Parameters.cbData);
    der::Bytes key(size_t(bits.cbData) + 1);
    key[0] = static_cast<BYTE>(bits.cUnusedBits);
    std::copy(bits.pbData, bits.pbData + bits.cbData, key.begin() + 1);
    const der::Bytes spki = der::wrapAll(0x30, {der::wrapAll(0x30, algorithm), der::wrap(0x03, key)});
    // CERT_INFO keeps the serial number's content octets least significant first.
    der::Bytes serial(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData);
    std::reverse(serial.begin(), serial.end());
    const der::Bytes serialDer = der::wrap(0x02, serial);

    const BYTE* p = spki.data();
    std::unique_ptr<EVP_PKEY, OsslFree> pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
    p = info->Issuer.pbData;
    std::unique_ptr<X509_NAME, OsslFree> issuer(d2i_X509_NAME(nullptr, &p, static_cast<long>(info->Issuer.cbData)));
    p = serialDer.data();
    std::unique_ptr<ASN1_INTEGER, OsslFree> number(d2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(serialDer.size())));
    std::unique_ptr<X509, OsslFree> cert(X509_new());
    if (!pkey || !issuer || !number || !cert || !X509_set_issuer_name(cert.get(), issuer.get())
        || !X509_set_serialNumber(cert.get(), number.get()) || !X509_set_pubkey(cert.get(), pkey.get())) {
        ERR_clear_error();
        SetLastError(static_cast<DWORD>(CRYPT_E_BAD_ENCODE));
        return nullptr;
    }
    return cert.release();
}

MsgEncoder* newEnvelopeEncoder(const CMSG_ENVELOPED_ENCODE_INFO* info, const CMSG_STREAM_INFO* stream)
{
    if (!info || !info->cbSize || !info->cRecipients || !info->rgpRecipients || !stream || !stream->pfnStreamOutput) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    std::vector<std::unique_ptr<X509, OsslFree>> owned;
    std::vector<X509*> recipients;
    for (DWORD i = 0; i < info->cRecipients; ++i) {
        owned.emplace_back(recipientCert(info->rgpRecipients[i]));
        if (!owned.back())
            return nullptr;
        recipients.push_back(owned.back().get());
    }
    std::unique_ptr<MsgEncoder> encoder(new MsgEncoder);
    encoder->envelope.reset(new EnvelopeWriter);
    encoder->indefinite = stream->cbContent == CMSG_INDEFINITE_LENGTH;
    encoder->contentLen = encoder->indefinite ? 0 : stream->cbContent;
    encoder->stream = *stream;
    if (!encoder->envelope->prepareStream(info->ContentEncryptionAlgorithm.pszObjId, recipients, encoder->indefinite,
                                          stream->cbContent))
        return nullptr;
    return encoder.release();
}

bool envelopeUpdate(MsgEncoder& encoder, const BYTE* data, size_t len, bool final)
{
    if (!encoder.started) {
        if (!output(encoder, encoder.envelope->head(), false))
            return false;
        encoder.started = true;
    }
    der::Bytes encrypted;
    if (!encoder.envelope->encrypt(data, len, &encrypted))
        return false;
    encoder.given += len;
    if (!encrypted.empty() && !output(encoder, encrypted, false))
        return false;
    if (!final)
        return true;
    encoder.finished = true;
    der::Bytes rest;
    if ((!encoder.indefinite && encoder.given != encoder.contentLen) || !encoder.envelope->finish(&rest))
        return fail(CRYPT_E_MSG_ERROR);
    return output(encoder, rest, true);
}

// The SignedData frame around the content, with a SignerInfo of the given bytes.
SignedFrame frame(const MsgEncoder& encoder, const der::Bytes& signerInfo)
{
    if (encoder.indefinite)
        return signedFrameIndefinite(encoder.spec.md, encoder.certs, encoder.crls, signerInfo);
    return signedFrame(encoder.spec.md, encoder.certs, encoder.crls, signerInfo, encoder.detached,
                       static_cast<size_t>(encoder.contentLen));
}

}  // namespace

bool msgEncodeUpdate(CryptMsg* msg, const BYTE* data, size_t len, bool final)
{
    MsgEncoder& encoder = *msg->encoder;
    const bool counted = !encoder.detached && !encoder.indefinite;
    if (encoder.finished || (counted && encoder.given + len > encoder.contentLen))
        return fail(CRYPT_E_MSG_ERROR);
    if (encoder.envelope)
        return envelopeUpdate(encoder, data, len, final);
    if (!encoder.started) {
        // Its lengths are those of the final message: the signature value has the key's fixed length.
        if (!output(encoder, frame(encoder, der::Bytes(encoder.signerInfoLen, 0)).head, false))
            return false;
        encoder.started = true;
    }
    if (!encoder.hash.update(data, len))
        return false;
    encoder.given += len;
    if (!encoder.detached && len && !outputContent(encoder, data, len))
        return false;
    if (!final)
        return true;
    encoder.finished = true;
    der::Bytes signerInfo;
    if (!encoder.hash.finish(&signerInfo))
        return false;
    if (signerInfo.size() != encoder.signerInfoLen || (counted && encoder.given != encoder.contentLen))
        return fail(CRYPT_E_MSG_ERROR);
    return output(encoder, frame(encoder, signerInfo).tail, true);
}

}  // namespace capi

HCRYPTMSG CryptMsgOpenToEncode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, const void* pvMsgEncodeInfo,
                               LPSTR pszInnerContentObjID, PCMSG_STREAM_INFO pStreamInfo)
{
    // Only streamed SignedData and EnvelopedData of data content are made here.
    if (!(dwMsgEncodingType & PKCS_7_ASN_ENCODING) || (dwFlags & ~CMSG_DETACHED_FLAG) || pszInnerContentObjID) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    if (dwMsgType != CMSG_SIGNED && (dwMsgType != CMSG_ENVELOPED || dwFlags)) {
        SetLastError(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
        return nullptr;
    }
    capi::MsgEncoder* encoder =
        dwMsgType == CMSG_SIGNED
            ? capi::newEncoder(dwFlags, static_cast<const CMSG_SIGNED_ENCODE_INFO*>(pvMsgEncodeInfo), pStreamInfo)
            : capi::newEnvelopeEncoder(static_cast<const CMSG_ENVELOPED_ENCODE_INFO*>(pvMsgEncodeInfo), pStreamInfo);
    if (!encoder)
        return nullptr;
    capi::CryptMsg* msg = capi::msgNew(dwMsgEncodingType, dwFlags, dwMsgType, 0);
    msg->encoder.reset(encoder);
    return msg;
}
