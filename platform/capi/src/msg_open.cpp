/*
 * Opens, decodes, duplicates and closes message handles. A SignedData is found by its byte layout
 * and its eContent octets stay in `der`: OpenSSL decodes only a rebuilt copy without eContent, so
 * `signerInfos` and the eContent offsets index the kept bytes. BER input, or bytes after the
 * message, is first turned into definite-length form, and other message types are decoded whole by
 * OpenSSL. A handle is registered from msgNew until its destructor runs, and msgFromHandle checks
 * that registry before reading the object, so a closed handle is refused.
 */
#include "capi_core.h"
#include "msg_internal.h"
#include "msg_signeddata.h"
#include "msg_stream.h"

#include <openssl/err.h>
#include <openssl/objects.h>

#include <cstring>

namespace capi {

namespace {

// Any other content type gives 0, which setOtherMessage refuses as CRYPT_E_INVALID_MSG_TYPE.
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

CMS_ContentInfo* decodeCms(const BYTE* data, size_t len)
{
    // d2i advances p, which is then dropped; the caller frees the result with
    // CMS_ContentInfo_free.
    const unsigned char* p = data;
    return d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(len));
}

// DER of the OID 1.2.840.113549.1.7.2 (signedData).
const BYTE kSignedDataOid[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};

// True when the bytes start as a ContentInfo of type signedData (in any length form).
bool startsAsSignedData(const BYTE* data, size_t len)
{
    if (len < 2 || data[0] != 0x30)
        return false;
    // Skips the tag and the length octets to reach the contentType OID: short form or indefinite
    // (0x80) length takes one octet, so pos stays 2; for 30 82 12 34 06 09 ... the 0x82 adds two
    // more, so pos is 4.
    size_t pos = 2;
    if (data[1] > 0x80)
        pos += data[1] & 0x7F;
    return len >= pos + sizeof kSignedDataOid && std::memcmp(data + pos, kSignedDataOid, sizeof kSignedDataOid) == 0;
}

enum class EContentForm
{
    Absent,
    Octets,  // a primitive OCTET STRING
    Other
};

// The eContent field ([0]) of an EncapsulatedContentInfo and the OCTET STRING in it.
EContentForm findEContent(const BYTE* data, const der::Item& encap, der::Item* field, der::Item* octets)
{
    // The first child must be the eContentType OID; with no second child the message carries no
    // eContent (detached).
    std::vector<der::Item> parts;
    if (!der::children(data, encap, &parts) || parts.empty() || parts[0].tag != 0x06)
        return EContentForm::Other;
    if (parts.size() == 1)
        return EContentForm::Absent;
    std::vector<der::Item> inner;
    // Only [0] holding exactly one primitive OCTET STRING counts as Octets; a constructed string
    // (tag 0x24) or anything else is Other.
    if (parts.size() != 2 || parts[1].tag != 0xA0 || !der::children(data, parts[1], &inner) || inner.size() != 1
        || inner[0].tag != 0x04)
        return EContentForm::Other;
    *field = parts[1];
    *octets = inner[0];
    return EContentForm::Octets;
}

// The encoding with the eContent field left out: what OpenSSL decodes, small however large the content is.
der::Bytes withoutEContent(const BYTE* data, const SignedDataLayout& l, const der::Item& field)
{
    // Rebuilds from the inside out and lets der::wrap recompute every length: the SignedData
    // fields before encapContentInfo, an encapContentInfo holding only what precedes eContent, the
    // fields after it, then the ContentInfo's contentType and a new [0].
    const auto range = [data](size_t from, size_t to) { return der::Bytes(data + from, data + to); };
    const der::Item& encap = l.encapContentInfo;
    der::Bytes signedData = range(l.signedData.contentStart(), encap.start);
    der::append(signedData, der::wrap(0x30, range(encap.contentStart(), field.start)));
    der::append(signedData, range(encap.end(), l.signedData.end()));
    der::Bytes info = range(l.contentInfo.contentStart(), l.explicitContent.start);
    der::append(info, der::wrap(0xA0, der::wrap(0x30, signedData)));
    return der::wrap(0x30, info);
}

// A message of another type than SignedData, decoded whole.
bool setOtherMessage(CryptMsg* msg, std::vector<BYTE>* bytes)
{
    CMS_ContentInfo* cms = decodeCms(bytes->data(), bytes->size());
    if (!cms) {
        ERR_clear_error();
        return fail(CRYPT_E_ASN1_BADTAG);
    }
    // openType 0 accepts any type; a non-zero one must match the decoded type.
    const DWORD type = messageType(cms);
    if (!type || (msg->openType && msg->openType != type) || type == CMSG_SIGNED) {
        CMS_ContentInfo_free(cms);
        // A SignedData whose type OID is not in its DER form cannot be spliced.
        return fail(type == CMSG_SIGNED ? CRYPT_E_BAD_ENCODE : CRYPT_E_INVALID_MSG_TYPE);
    }
    // The message changes only after the decode has succeeded; the swap with a temporary releases
    // the caller's buffer, leaving *bytes empty.
    CMS_ContentInfo_free(msg->cms);
    msg->cms = cms;
    msg->msgType = type;
    msg->hasEContent = false;
    msg->eContentStart = msg->eContentLen = 0;
    msg->der.swap(*bytes);
    std::vector<BYTE>().swap(*bytes);
    msg->signerInfos.clear();
    return true;
}

}  // namespace

CryptMsg::~CryptMsg()
{
    CMS_ContentInfo_free(cms);
    // Together with unregistering, a later msgFromHandle on this pointer fails with
    // ERROR_INVALID_HANDLE.
    magic = 0;
    unregisterHandle(this);
}

CryptMsg* msgNew(DWORD encodingType, DWORD flags, DWORD openType, HCRYPTPROV prov)
{
    CryptMsg* msg = new CryptMsg;
    msg->encodingType = encodingType;
    msg->flags = flags;
    msg->openType = openType;
    msg->prov = prov;
    registerHandle(msg, HandleKind::Message);
    return msg;
}

CryptMsg* msgFromHandle(HCRYPTMSG handle)
{
    if (!handle) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    CryptMsg* msg = static_cast<CryptMsg*>(handle);
    // The registry is asked first, so the memory of a freed message is never read.
    if (!isLiveHandle(handle, HandleKind::Message) || msg->magic != CryptMsg::kMagic) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return msg;
}

BOOL msgCopyOut(const void* data, size_t len, void* pv, DWORD* pcb)
{
    if (!pcb)
        return fail(E_INVALIDARG);
    // A length that does not fit in a DWORD cannot be reported through *pcb.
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

bool msgSetSignedData(CryptMsg* msg, std::vector<BYTE>* bytes)
{
    SignedDataLayout l;
    if (!locateSignedData(bytes->data(), bytes->size(), &l))
        return fail(CRYPT_E_BAD_ENCODE);
    der::Item field;
    der::Item octets;
    EContentForm form = findEContent(bytes->data(), l.encapContentInfo, &field, &octets);
    if (form == EContentForm::Other) {
        // eContent as a constructed OCTET STRING: kept as one primitive string.
        std::vector<BYTE> definite;
        // The whole message is converted, so its offsets change and the layout has to be found
        // again in the new bytes.
        if (!der::toDefiniteLength(bytes->data(), bytes->size(), &definite)
            || !locateSignedData(definite.data(), definite.size(), &l))
            return fail(CRYPT_E_BAD_ENCODE);
        form = findEContent(definite.data(), l.encapContentInfo, &field, &octets);
        if (form == EContentForm::Other)
            return fail(CRYPT_E_ASN1_BADTAG);
        bytes->swap(definite);
        std::vector<BYTE>().swap(definite);
    }
    const BYTE* data = bytes->data();
    CMS_ContentInfo* cms = nullptr;
    // With eContent present only the shell is decoded; without it the whole encoding is already
    // small.
    if (form == EContentForm::Octets) {
        const der::Bytes shell = withoutEContent(data, l, field);
        cms = decodeCms(shell.data(), shell.size());
    } else {
        cms = decodeCms(data, bytes->size());
    }
    if (!cms) {
        ERR_clear_error();
        return fail(CRYPT_E_ASN1_BADTAG);
    }
    // Each SignerInfo is kept as its own DER slice, in message order, so index i matches
    // CMS_get0_SignerInfos(cms).
    std::vector<der::Item> items;
    der::children(data, l.signerInfos, &items);
    std::vector<std::vector<BYTE>> signerInfos;
    for (const der::Item& item : items)
        signerInfos.push_back(der::slice(data, item));

    // Nothing in msg changes before this point, so every earlier failure leaves the message as it
    // was.
    CMS_ContentInfo_free(msg->cms);
    msg->cms = cms;
    msg->msgType = CMSG_SIGNED;
    msg->hasEContent = form == EContentForm::Octets;
    // The offsets measured in *bytes stay valid because `der` takes over that same buffer by swap.
    msg->eContentStart = msg->hasEContent ? octets.contentStart() : 0;
    msg->eContentLen = msg->hasEContent ? octets.len : 0;
    msg->der.swap(*bytes);
    std::vector<BYTE>().swap(*bytes);
    msg->signerInfos.swap(signerInfos);
    return true;
}

namespace {

// The work of msgDecode and msgDecodeOwned: the message is read from data; its bytes are taken over from *owned
// when the caller has them in a vector, else copied once (a BER message is converted straight from data).
bool decodeMessage(CryptMsg* msg, const BYTE* data, size_t len, std::vector<BYTE>* owned)
{
    ensureGostEngine();
    if (!data || len == 0)
        return fail(CRYPT_E_ASN1_BADTAG);
    std::vector<BYTE> copy;
    // Copies data only when a path needs the bytes in a vector and the caller gave none; the BER
    // path never calls it.
    const auto bytes = [&]() {
        if (!owned) {
            copy.assign(data, data + len);
            owned = &copy;
        }
        return owned;
    };
    bool ok = false;
    if (!startsAsSignedData(data, len)) {
        ok = setOtherMessage(msg, bytes());
    } else if (msg->openType && msg->openType != CMSG_SIGNED) {
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    } else {
        SignedDataLayout l;
        // Definite-length DER can be spliced as it is, with no conversion.
        if (locateSignedData(data, len, &l)) {
            ok = msgSetSignedData(msg, bytes());
        } else {
            // BER from a streaming encoder, or bytes after the message: keep the definite-length form of the message
            // itself, so that later changes can splice it.
            std::vector<BYTE> definite;
            if (!der::toDefiniteLength(data, len, &definite))
                return fail(CRYPT_E_ASN1_BADTAG);
            // The caller's bytes are released before the converted copy is decoded, so the two are
            // not held at the same time.
            if (owned)
                std::vector<BYTE>().swap(*owned);
            ok = msgSetSignedData(msg, &definite);
        }
    }
    if (ok)
        msg->decoded = true;
    return ok;
}

}  // namespace

bool msgDecodeOwned(CryptMsg* msg, std::vector<BYTE>* bytes)
{
    return decodeMessage(msg, bytes->data(), bytes->size(), bytes);
}

bool msgDecode(CryptMsg* msg, const BYTE* data, size_t len)
{
    return decodeMessage(msg, data, len, nullptr);
}

}  // namespace capi

using capi::CryptMsg;

HCRYPTMSG CryptMsgOpenToDecode(DWORD dwMsgEncodingType, DWORD dwFlags, DWORD dwMsgType, HCRYPTPROV_LEGACY hCryptProv,
                               PCERT_INFO /*pRecipientInfo*/, PCMSG_STREAM_INFO pStreamInfo)
{
    if (!(dwMsgEncodingType & PKCS_7_ASN_ENCODING)) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    // Only detached and release-context flags are accepted; the recipient info is ignored.
    if (dwFlags & ~(CMSG_DETACHED_FLAG | CMSG_CRYPT_RELEASE_CONTEXT_FLAG)) {
        SetLastError(E_INVALIDARG);
        return nullptr;
    }
    CryptMsg* msg = capi::msgNew(dwMsgEncodingType, dwFlags, dwMsgType, hCryptProv);
    // With stream info, later updates go to the stream decoder, which splits them as they arrive.
    if (pStreamInfo)
        msg->stream.reset(capi::msgStreamNew(msg, *pStreamInfo));
    return msg;
}

BOOL CryptMsgClose(HCRYPTMSG hCryptMsg)
{
    if (!hCryptMsg)
        return TRUE;
    CryptMsg* msg = capi::msgFromHandle(hCryptMsg);
    if (!msg)
        return FALSE;
    if (--msg->refs == 0) {
        // The provider is released only with CMSG_CRYPT_RELEASE_CONTEXT_FLAG and a non-zero
        // provider handle, once, when the last reference goes.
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
    // The same pointer comes back; each duplicate needs its own CryptMsgClose.
    ++msg->refs;
    return msg;
}
