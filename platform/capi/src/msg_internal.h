// The HCRYPTMSG object shared by the message functions (msg_*.cpp) of the capi library.
//
// A handle returned by CryptMsgOpenToDecode points to a capi::CryptMsg. Use capi::msgFromHandle to get it back
// (it checks the handle and sets ERROR_INVALID_HANDLE when the handle is not a live message).
//
// Life of a decoded message:
//   1. CryptMsgOpenToDecode: flags (0 or CMSG_DETACHED_FLAG), encoding and provider are kept; nothing decoded yet.
//   2. CryptMsgUpdate (fFinal false): the bytes are appended to `pending`.
//      CryptMsgUpdate (fFinal true): `pending` + the block is the whole encoded message. Its bytes are kept in
//      `der` and it is decoded into `cms`; for SignedData each SignerInfo's DER is kept in `signerInfos` (message
//      order). `decoded` becomes true.
//      A SignedData's eContent is never decoded: `cms` is decoded from `der` with eContent left out, and eContent's
//      octets stay in `der` (`hasEContent`, `eContentStart`, `eContentLen`), so a large content is held once.
//   3. Detached messages only: further updates carry the content, and the final one sets `contentDone`.
//      Content given in one final update is kept in `content`, so a signer of any digest algorithm may still be
//      added. Content given in several updates is streamed: each update is hashed at once with every digest
//      algorithm the message's signers name (`streamDigests`), the final one leaves the digests in
//      `contentDigests`, and the content itself is not kept (`contentStreamed`), however large it is.
//      (For an attached message `content` stays empty.) Read the content of either kind with messageContent
//      (msg_verify_internal.h) or msgContent (msg_edit.h), never through `cms`.
//   4. CryptMsgControl (ADD_SIGNER, ADD_CERT) and CryptMsgCountersign change the message. They never re-encode
//      through OpenSSL: they splice DER, so existing SignerInfos, certificates and their order stay byte for byte.
//      After every change `der` holds the new encoding, `signerInfos` the new SignerInfo list, the eContent place
//      is found again and `cms` is decoded again from `der`, so readers may always use them together:
//      index i of CMS_get0_SignerInfos(cms) is signerInfos[i].
//   5. CryptMsgClose drops one reference (CryptMsgDuplicate adds one); the last one frees everything.
#pragma once

#include "capi_internal.h"
#include "osslfree.h"

#include <openssl/cms.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace capi {

// The state of a message opened by CryptMsgOpenToEncode (msg_encode.cpp).
struct MsgEncoder;
struct MsgEncoderFree
{
    void operator()(MsgEncoder* encoder) const;
};

// The state of a message opened by CryptMsgOpenToDecode with stream info (msg_stream.cpp).
struct MsgStreamDecoder;
struct MsgStreamDecoderFree
{
    void operator()(MsgStreamDecoder* decoder) const;
};

// Digests of a content that runs through them as it streams: digest NID -> context.
using RunningDigests = std::vector<std::pair<int, std::unique_ptr<EVP_MD_CTX, OsslFree>>>;

struct CryptMsg
{
    static constexpr uint32_t kMagic = 0x4D534731;  // "MSG1"

    uint32_t magic = kMagic;
    std::atomic<int> refs{1};

    DWORD encodingType = 0;  // dwMsgEncodingType of the opening call
    DWORD flags = 0;         // dwFlags of the opening call (CMSG_DETACHED_FLAG)
    DWORD openType = 0;      // dwMsgType of the opening call (0: any type)
    HCRYPTPROV prov = 0;     // hCryptProv of the opening call (0 when none)

    std::vector<BYTE> pending;  // non-final update bytes, not decoded yet

    bool decoded = false;                        // the final update of the message itself has been decoded
    DWORD msgType = 0;                           // CMSG_SIGNED, CMSG_ENVELOPED, ... of the decoded message
    std::vector<BYTE> der;                       // the message's current encoding (as received until a change)
    CMS_ContentInfo* cms = nullptr;              // decoded from `der`, a SignedData without its eContent (owned)
    bool hasEContent = false;                    // a SignedData carrying eContent (possibly empty)
    size_t eContentStart = 0;                    // offset of eContent's octets in `der`
    size_t eContentLen = 0;                      // their number
    std::vector<std::vector<BYTE>> signerInfos;  // DER of each SignerInfo of a SignedData, in message order

    bool detached() const { return (flags & CMSG_DETACHED_FLAG) != 0; }
    std::vector<BYTE> content;     // detached content given in one final update after the message
    bool contentDone = false;      // the final content update has been made
    bool contentStreamed = false;  // the detached content came in several updates and is not kept
    // Running digests of streamed content until its final update.
    RunningDigests streamDigests;
    // Verification cache: digest NID -> digest of the content.
    std::vector<std::pair<int, std::vector<BYTE>>> contentDigests;

    // Set for a message opened to encode: its updates are content to sign, not an encoding to decode.
    std::unique_ptr<MsgEncoder, MsgEncoderFree> encoder;
    // Set for a message opened to decode with stream info: its updates are split as they come (msg_stream.h).
    std::unique_ptr<MsgStreamDecoder, MsgStreamDecoderFree> stream;

    ~CryptMsg();
};

// A new, registered message object (reference count 1), as CryptMsgOpenToDecode makes it. The handle is the
// pointer; CryptMsgClose frees it.
CryptMsg* msgNew(DWORD encodingType, DWORD flags, DWORD openType, HCRYPTPROV prov);

// The message behind a handle; null with ERROR_INVALID_HANDLE (null handle: E_INVALIDARG) when it is not a live
// message handle (live handles are registered, so a closed handle is recognised without touching its memory).
CryptMsg* msgFromHandle(HCRYPTMSG handle);

// Windows' sizing protocol: pv null -> *pcb = len, TRUE; *pcb < len -> *pcb = len, ERROR_MORE_DATA;
// else copies, *pcb = len, TRUE.
BOOL msgCopyOut(const void* data, size_t len, void* pv, DWORD* pcb);

// Decodes a whole encoded message into msg (the work of the final update): fills der, cms, msgType, signerInfos
// and sets decoded. Returns false with CRYPT_E_ASN1_BADTAG / CRYPT_E_BAD_ENCODE / CRYPT_E_INVALID_MSG_TYPE set.
// For code that makes a message handle from bytes (CryptQueryObject): msgNew, then msgDecode.
bool msgDecode(CryptMsg* msg, const BYTE* data, size_t len);
// The same for encoded bytes the message may take over (*bytes is left empty on success).
bool msgDecodeOwned(CryptMsg* msg, std::vector<BYTE>* bytes);

// Makes a definite-length SignedData the message's encoding (taken over from *bytes, which is left empty on
// success): fills der, cms (without eContent), the eContent place and signerInfos. Returns false with
// CRYPT_E_ASN1_BADTAG or CRYPT_E_BAD_ENCODE set and the message unchanged. Used by the decoder and by the
// functions that change a message.
bool msgSetSignedData(CryptMsg* msg, std::vector<BYTE>* bytes);

// Takes a content update of a message opened to encode (the work of CryptMsgUpdate for it): the encoding made so
// far leaves through its stream output. Returns false with the last error set.
bool msgEncodeUpdate(CryptMsg* msg, const BYTE* data, size_t len, bool final);

// Takes a detached content update of a decoded message (the work of CryptMsgUpdate after the message itself).
// Returns false with the last error set.
bool msgContentUpdate(CryptMsg* msg, const BYTE* data, size_t len, bool final);

// Adds a running digest of the algorithm unless one runs already; false with NTE_BAD_ALGID when it cannot start.
bool msgStartDigest(RunningDigests* running, const EVP_MD* md);
// Runs the bytes through every running digest; false with NTE_BAD_ALGID when one fails.
bool msgUpdateDigests(RunningDigests* running, const BYTE* data, size_t len);
// Ends the running digests into msg's digests of its content (its verification cache) and empties them; false with
// NTE_BAD_ALGID when one cannot be ended.
bool msgFinishDigests(CryptMsg* msg, RunningDigests* running);

// CryptMsgGetParam(CMSG_ENCODED_MESSAGE): the message's current encoding (a detached message stays detached).
// Implemented in msg_encoded.cpp; the CryptMsgGetParam dispatcher calls it.
BOOL msgGetEncodedMessage(HCRYPTMSG msg, void* pvData, DWORD* pcbData);

// CryptMsgControl(CMSG_CTRL_VERIFY_SIGNATURE_EX): called by the CryptMsgControl dispatcher (msg_control.cpp);
// implemented with the verification functions.
BOOL msgVerifySignatureEx(HCRYPTMSG msg, DWORD flags, const void* para);

// The private key for a signer: the provider handle's key when prov is not 0, else the certificate's linked key.
// New reference (caller frees); null with the last error set.
EVP_PKEY* msgSignerKey(HCRYPTPROV prov, PCCERT_CONTEXT cert);

// The digest to sign with for a hash algorithm OID (as CRYPT_ALGORITHM_IDENTIFIER::pszObjId); null with
// CRYPT_E_UNKNOWN_ALGO when unknown.
const EVP_MD* msgDigest(LPCSTR oid);

// A SignedData message as CryptSignMessage makes it (one signer, the certificates of the parameters, the
// authenticated attributes asked for and no others; detached leaves eContent out). The data blocks are hashed in
// order as one content. Used by CryptSignMessage and by the combined sign-and-encrypt function.
// Returns false with the last error set.
bool msgSignToDer(const CRYPT_SIGN_MESSAGE_PARA* para, bool detached,
                  const std::vector<std::pair<const BYTE*, size_t>>& blocks, std::vector<BYTE>* out);

}  // namespace capi
