#include "msg_stream.h"

#include "capi_core.h"
#include "envelope_content.h"
#include "envelope_internal.h"
#include "envelope_recipient.h"
#include "msg_stream_split.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <utility>

namespace capi {

struct MsgStreamDecoder
{
    MsgStreamDecoder(CryptMsg* owner, const CMSG_STREAM_INFO& stream)
        : msg(owner), info(stream), splitter([this](const BYTE* data, size_t len) { return onContent(data, len); })
    {
    }

    bool onContent(const BYTE* data, size_t len);
    bool output(const BYTE* data, size_t len, bool final);
    bool startDigests();
    bool decrypt(const BYTE* data, size_t len);
    bool readHeader();
    bool finishSigned();
    bool finishEnveloped();

    CryptMsg* msg;
    CMSG_STREAM_INFO info;
    MsgStreamSplitter splitter;
    bool finished = false;  // the final update was made
    bool digestsStarted = false;
    RunningDigests digests;
    // The EnvelopedData's header (recipients and content algorithm), kept while its content is decrypted.
    std::unique_ptr<CMS_ContentInfo, OsslFree> header;
    std::unique_ptr<ContentDecryption> decryption;
    std::vector<BYTE> held;     // encrypted content that came before the decryption was set up
    std::vector<BYTE> scratch;  // decrypted content on its way out
};

void MsgStreamDecoderFree::operator()(MsgStreamDecoder* decoder) const
{
    delete decoder;
}

namespace {

// The digests of the AlgorithmIdentifiers of a DER SET; unknown algorithms are left out.
std::vector<const EVP_MD*> setDigests(const der::Bytes& set)
{
    std::vector<const EVP_MD*> out;
    der::Item whole;
    std::vector<der::Item> items;
    if (set.empty() || !der::parse(set.data(), set.size(), 0, &whole) || !der::children(set.data(), whole, &items))
        return out;
    for (const der::Item& item : items) {
        const BYTE* p = set.data() + item.start;
        X509_ALGOR* algorithm = d2i_X509_ALGOR(nullptr, &p, static_cast<long>(item.end() - item.start));
        const EVP_MD* md = nullptr;
        if (algorithm) {
            const ASN1_OBJECT* oid = nullptr;
            X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
            md = EVP_get_digestbyobj(oid);
            X509_ALGOR_free(algorithm);
        }
        if (md)
            out.push_back(md);
    }
    ERR_clear_error();
    return out;
}

// The attributes of an unprotectedAttrs field ([1] IMPLICIT SET OF Attribute); null when there are none.
STACK_OF(X509_ATTRIBUTE) * readAttributes(const der::Bytes& field)
{
    der::Item whole;
    std::vector<der::Item> items;
    if (field.empty() || !der::parse(field.data(), field.size(), 0, &whole)
        || !der::children(field.data(), whole, &items))
        return nullptr;
    STACK_OF(X509_ATTRIBUTE)* attributes = sk_X509_ATTRIBUTE_new_null();
    for (const der::Item& item : items) {
        const BYTE* p = field.data() + item.start;
        X509_ATTRIBUTE* attribute = d2i_X509_ATTRIBUTE(nullptr, &p, static_cast<long>(item.end() - item.start));
        if (attribute && !sk_X509_ATTRIBUTE_push(attributes, attribute))
            X509_ATTRIBUTE_free(attribute);
    }
    ERR_clear_error();
    return attributes;
}

// The check value of the content ciphers with one (Magma and Kuznyechik with OMAC) is an unprotected attribute,
// which comes after the content, while OpenSSL wants one when the cipher is started. The header of such a message
// gets a stand-in of the right size for the start; the value itself is put in force at the content's end.
der::Bytes withMacStandIn(const der::Bytes& header)
{
    using der::Item;
    const BYTE* data = header.data();
    Item info, type, wrapper, envelope;
    std::vector<Item> fields;
    if (!der::parse(data, header.size(), 0, &info) || !der::parse(data, info.end(), info.contentStart(), &type)
        || !der::parse(data, info.end(), type.end(), &wrapper)
        || !der::parse(data, wrapper.end(), wrapper.contentStart(), &envelope)
        || !der::children(data, envelope, &fields))
        return header;
    size_t tagSize = 0;
    for (const Item& field : fields) {
        std::vector<Item> parts;
        std::vector<Item> algorithm;
        if (field.tag != 0x30 || !der::children(data, field, &parts) || parts.size() < 2
            || !der::children(data, parts[1], &algorithm) || algorithm.empty() || algorithm[0].tag != 0x06)
            continue;
        const BYTE* p = data + algorithm[0].start;
        ASN1_OBJECT* oid = d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(algorithm[0].end() - algorithm[0].start));
        const int nid = oid ? OBJ_obj2nid(oid) : NID_undef;
        ASN1_OBJECT_free(oid);
        ERR_clear_error();
        if (nid == NID_kuznyechik_ctr_acpkm_omac)
            tagSize = 16;
        else if (nid == NID_magma_ctr_acpkm_omac)
            tagSize = 8;
    }
    if (!tagSize)
        return header;
    // id-cms-mac-attr (1.2.643.7.1.0.6.1.1) with a value of zeros.
    const der::Bytes macOid = {0x06, 0x09, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x00, 0x06, 0x01, 0x01};
    der::Bytes attribute = macOid;
    der::append(attribute, der::wrap(0x31, der::wrap(0x04, der::Bytes(tagSize, 0))));
    der::Bytes body(data + envelope.contentStart(), data + envelope.end());
    der::append(body, der::wrap(0xA1, der::wrap(0x30, attribute)));
    der::Bytes outer(data + type.start, data + type.end());
    der::append(outer, der::wrap(0xA0, der::wrap(0x30, body)));
    return der::wrap(0x30, outer);
}

}  // namespace

bool MsgStreamDecoder::output(const BYTE* data, size_t len, bool final)
{
    if (!info.pfnStreamOutput)
        return true;
    if (info.pfnStreamOutput(info.pvArg, const_cast<BYTE*>(data), static_cast<DWORD>(len), final ? TRUE : FALSE))
        return true;
    if (GetLastError() == 0)
        SetLastError(static_cast<DWORD>(CRYPT_E_MSG_ERROR));
    return false;
}

bool MsgStreamDecoder::startDigests()
{
    digestsStarted = true;
    std::vector<const EVP_MD*> mds = setDigests(splitter.digestAlgorithms());
    // A message that names no digest this layer knows still gets the GOST ones its signers may use.
    if (mds.empty()) {
        for (int nid : {NID_id_GostR3411_2012_256, NID_id_GostR3411_2012_512, NID_id_GostR3411_94}) {
            if (const EVP_MD* md = EVP_get_digestbynid(nid))
                mds.push_back(md);
        }
    }
    for (const EVP_MD* md : mds) {
        if (!msgStartDigest(&digests, md))
            return false;
    }
    return true;
}

bool MsgStreamDecoder::decrypt(const BYTE* data, size_t len)
{
    // In pieces, so that the scratch memory stays small whatever a caller's update holds.
    const size_t pieceMax = size_t(1) << 20;
    while (len > 0) {
        const size_t piece = len < pieceMax ? len : pieceMax;
        scratch.resize(piece);
        if (!decryption->update(data, piece, scratch.data()) || !output(scratch.data(), piece, false))
            return false;
        data += piece;
        len -= piece;
    }
    return true;
}

bool MsgStreamDecoder::onContent(const BYTE* data, size_t len)
{
    if (splitter.kind() == MsgStreamSplitter::Kind::Signed) {
        // A message decoded as detached is checked against the content given after it: one it holds passes by.
        if (msg->detached())
            return true;
        if (!digestsStarted && !startDigests())
            return false;
        return msgUpdateDigests(&digests, data, len) && output(data, len, false);
    }
    if (!decryption) {
        held.insert(held.end(), data, data + len);
        return true;
    }
    return decrypt(data, len);
}

bool MsgStreamDecoder::readHeader()
{
    if (header || splitter.kind() != MsgStreamSplitter::Kind::Enveloped || !splitter.reachedContent())
        return true;
    der::Bytes shell = splitter.header();
    const der::Bytes forKey = withMacStandIn(shell);
    const BYTE* p = forKey.data();
    header.reset(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(forKey.size())));
    ERR_clear_error();
    if (!header)
        return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
    // The message reads as its header until the whole of it is there: its recipients can be listed.
    return msgDecodeOwned(msg, &shell);
}

bool MsgStreamDecoder::finishSigned()
{
    der::Bytes shell = splitter.shell();
    if (!msgDecodeOwned(msg, &shell))
        return false;
    if (!splitter.hasContent() || msg->detached())
        return output(nullptr, 0, true);
    if (!digestsStarted && !startDigests())
        return false;
    // The content was hashed on its way: the message reads as one whose content was given apart from it.
    msg->flags |= CMSG_DETACHED_FLAG;
    msg->contentStreamed = true;
    msg->contentDone = true;
    return msgFinishDigests(msg, &digests) && output(nullptr, 0, true);
}

bool MsgStreamDecoder::finishEnveloped()
{
    der::Bytes shell = splitter.shell();
    if (!msgDecodeOwned(msg, &shell))
        return false;
    if (!decryption)
        return output(nullptr, 0, true);
    std::unique_ptr<STACK_OF(X509_ATTRIBUTE), void (*)(STACK_OF(X509_ATTRIBUTE)*)> unprotected(
        readAttributes(splitter.unprotectedAttrs()),
        [](STACK_OF(X509_ATTRIBUTE) * list) { sk_X509_ATTRIBUTE_pop_free(list, X509_ATTRIBUTE_free); });
    // A content whose check value does not match is refused at its end: what left through the output is not the
    // message's content.
    const bool checked = decryption->finish(unprotected.get());
    decryption.reset();
    return checked && output(nullptr, 0, true);
}

MsgStreamDecoder* msgStreamNew(CryptMsg* msg, const CMSG_STREAM_INFO& info)
{
    return new MsgStreamDecoder(msg, info);
}

bool msgStreamUpdate(CryptMsg* msg, const BYTE* data, size_t len, bool final)
{
    MsgStreamDecoder& decoder = *msg->stream;
    if (decoder.finished) {
        // After a detached message comes its content.
        if (msg->decoded && msg->detached() && msg->msgType == CMSG_SIGNED)
            return msgContentUpdate(msg, data, len, final);
        return fail(static_cast<DWORD>(CRYPT_E_MSG_ERROR));
    }
    ensureGostEngine();
    if (!decoder.splitter.feed(data, len))
        return false;
    if (decoder.splitter.kind() == MsgStreamSplitter::Kind::Unknown && decoder.splitter.reachedContent())
        return fail(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
    if (!decoder.readHeader())
        return false;
    // Only a signature is checked against a content given apart from it.
    if (msg->detached() && decoder.splitter.kind() == MsgStreamSplitter::Kind::Enveloped)
        return fail(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
    if (msg->openType && decoder.splitter.kind() != MsgStreamSplitter::Kind::Unknown
        && msg->openType
               != (decoder.splitter.kind() == MsgStreamSplitter::Kind::Signed ? DWORD(CMSG_SIGNED)
                                                                              : DWORD(CMSG_ENVELOPED)))
        return fail(static_cast<DWORD>(CRYPT_E_INVALID_MSG_TYPE));
    if (!final)
        return true;
    decoder.finished = true;
    if (!decoder.splitter.done())
        return fail(static_cast<DWORD>(CRYPT_E_STREAM_INSUFFICIENT_DATA));
    return decoder.splitter.kind() == MsgStreamSplitter::Kind::Signed ? decoder.finishSigned()
                                                                      : decoder.finishEnveloped();
}

BOOL msgStreamDecrypt(CryptMsg* msg, const CRYPT_DECRYPT_MESSAGE_PARA* para)
{
    if (!para || (para->cCertStore && !para->rghCertStore))
        return fail(E_INVALIDARG);
    if (!msg->stream)
        return fail(static_cast<DWORD>(CRYPT_E_CONTROL_TYPE));
    MsgStreamDecoder& decoder = *msg->stream;
    if (!decoder.header)
        return fail(static_cast<DWORD>(CRYPT_E_STREAM_MSG_NOT_READY));
    if (decoder.decryption)
        return fail(static_cast<DWORD>(CRYPT_E_ALREADY_DECRYPTED));
    if (!envelopeParametersSound(msg->der.data(), msg->der.size()))
        return fail(static_cast<DWORD>(NTE_BAD_DATA));
    PCCERT_CONTEXT cert = unwrapContentKey(decoder.header.get(), para->rghCertStore, para->cCertStore);
    if (!cert)
        return FALSE;
    CertFreeCertificateContext(cert);
    std::unique_ptr<ContentDecryption> decryption(new ContentDecryption);
    if (!decryption->start(decoder.header.get()))
        return FALSE;
    decoder.decryption = std::move(decryption);
    std::vector<BYTE> held;
    held.swap(decoder.held);
    return decoder.decrypt(held.data(), held.size()) ? TRUE : FALSE;
}

}  // namespace capi
