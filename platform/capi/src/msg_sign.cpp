/*
 * Builds a DER SignedData ContentInfo with one signer for CryptSignMessage. layout checks the
 * parameters, builds the SignerInfo and returns a SignedFrame of head bytes, a content length and
 * tail bytes; write then emits the head, the caller's data blocks unchanged, and the tail.
 * CryptSignMessage runs layout twice: a size-only pass that signs nothing, then a signing pass
 * whose size is checked again. signedFrameIndefinite gives the same shape with indefinite lengths
 * and end-of-contents markers, so no content length is needed.
 */
#include "msg_internal.h"
#include "msg_signeddata.h"
#include "osslfree.h"

#include <cstring>
#include <memory>

namespace capi {

namespace {

// Data is the only inner content type that is signed here; see the check on dwInnerContentType.
const char kDataOid[] = "1.2.840.113549.1.7.1";
const char kSignedDataOid[] = "1.2.840.113549.1.7.2";

// It returns false after recording an error through fail or through the helpers it calls. sizeOnly
// is passed only to buildSignerInfo.
bool layout(const CRYPT_SIGN_MESSAGE_PARA* para, bool detached, const DataBlocks& blocks, bool sizeOnly,
            SignedFrame* out)
{
    // cbSize is only checked for being non-zero, and PKCS_7_ASN_ENCODING must be among the
    // encoding types.
    if (!para || !para->cbSize || !para->pSigningCert || !(para->dwMsgEncodingType & PKCS_7_ASN_ENCODING))
        return fail(E_INVALIDARG);
    // A zero inner content type means Data.
    if (para->dwInnerContentType && para->dwInnerContentType != CMSG_DATA)
        return fail(CRYPT_E_INVALID_MSG_TYPE);
    if ((para->cMsgCert && !para->rgpMsgCert) || (para->cMsgCrl && !para->rgpMsgCrl))
        return fail(E_INVALIDARG);
    X509* cert = certX509(para->pSigningCert);
    if (!cert)
        return fail(CRYPT_E_NO_KEY_PROPERTY);

    SignerSpec spec;
    if (!signerIdFromCert(cert, &spec)
        || !signerAttributes(para->cAuthAttr, para->rgAuthAttr, para->cUnauthAttr, para->rgUnauthAttr, &spec))
        return false;
    spec.md = msgDigest(para->HashAlgorithm.pszObjId);
    if (!spec.md)
        return false;
    // The signing key is obtained even on the size-only pass. It is owned here and freed on
    // return, while spec.key only borrows it for buildSignerInfo.
    std::unique_ptr<EVP_PKEY, OsslFree> key(msgSignerKey(0, para->pSigningCert));
    if (!key)
        return false;
    spec.key = key.get();
    spec.contentType = oidDer(kDataOid);
    der::Bytes signerInfo;
    if (!buildSignerInfo(spec, blocks, sizeOnly, &signerInfo))
        return false;

    std::vector<der::Bytes> certs;
    // Certificates and CRLs are embedded as their stored encodings. A null context or a null
    // encoding fails the whole call.
    for (DWORD i = 0; i < para->cMsgCert; ++i) {
        PCCERT_CONTEXT c = para->rgpMsgCert[i];
        if (!c || !c->pbCertEncoded)
            return fail(E_INVALIDARG);
        certs.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
    }
    std::vector<der::Bytes> crls;
    for (DWORD i = 0; i < para->cMsgCrl; ++i) {
        PCCRL_CONTEXT c = para->rgpMsgCrl[i];
        if (!c || !c->pbCrlEncoded)
            return fail(E_INVALIDARG);
        crls.emplace_back(c->pbCrlEncoded, c->pbCrlEncoded + c->cbCrlEncoded);
    }

    size_t contentLen = 0;
    // The content length is the sum of all block sizes.
    for (const auto& block : blocks)
        contentLen += block.second;
    *out = signedFrame(spec.md, certs, crls, signerInfo, detached, contentLen);
    return true;
}

// out must hold l.size() bytes. The blocks are written only when l.contentLen is non-zero, which
// signedFrame ensures is 0 for a detached signature. Empty blocks skip memcpy because their
// pointer may be null.
void write(const SignedFrame& l, const DataBlocks& blocks, BYTE* out)
{
    std::memcpy(out, l.head.data(), l.head.size());
    out += l.head.size();
    if (l.contentLen) {
        for (const auto& block : blocks) {
            if (block.second)
                std::memcpy(out, block.first, block.second);
            out += block.second;
        }
    }
    std::memcpy(out, l.tail.data(), l.tail.size());
}

}  // namespace

// Lengths are computed inside out. For example, with 5 content bytes: the OCTET STRING header is
// 04 05, the [0] header is A0 07, and the EncapsulatedContentInfo is 30 14 (11 OID bytes + 2 + 2 +
// 5 = 20).
SignedFrame signedFrame(const EVP_MD* md, const std::vector<der::Bytes>& certs, const std::vector<der::Bytes>& crls,
                        const der::Bytes& signerInfo, bool detached, size_t contentLen)
{
    const der::Bytes dataOid = oidDer(kDataOid);
    der::Bytes encapHead;
    if (!detached) {
        const der::Bytes octets = der::header(0x04, contentLen);
        const der::Bytes explicitTag = der::header(0xA0, octets.size() + contentLen);
        encapHead = der::header(0x30, dataOid.size() + explicitTag.size() + octets.size() + contentLen);
        der::append(encapHead, dataOid);
        der::append(encapHead, explicitTag);
        der::append(encapHead, octets);
    } else {
        // A detached EncapsulatedContentInfo holds only the Data OID. contentLen is zeroed so that
        // neither the lengths nor write include the data.
        encapHead = der::wrap(0x30, dataOid);
        contentLen = 0;
    }

    // The tail follows the SignedData field order: [0] certificates, then [1] CRLs, each only when
    // present, then the SET of SignerInfos.
    der::Bytes tail;
    if (!certs.empty())
        tail = der::wrapAll(0xA0, certs);
    if (!crls.empty())
        der::append(tail, der::wrapAll(0xA1, crls));
    der::append(tail, der::wrapAll(0x31, {signerInfo}));

    // This is the SignedData version, INTEGER 1.
    const der::Bytes version{0x02, 0x01, 0x01};
    const der::Bytes digestAlgorithms = der::wrapAll(0x31, {digestAlgorithmDer(md)});
    // contentLen counts the content bytes that write places between encapHead and the tail.
    const size_t sdLen = version.size() + digestAlgorithms.size() + encapHead.size() + contentLen + tail.size();
    const der::Bytes sdHeader = der::header(0x30, sdLen);
    const der::Bytes explicitHeader = der::header(0xA0, sdHeader.size() + sdLen);
    const der::Bytes signedOid = oidDer(kSignedDataOid);
    const size_t ciLen = signedOid.size() + explicitHeader.size() + sdHeader.size() + sdLen;

    SignedFrame out;
    // The head holds everything before the content bytes; the tail holds everything after them.
    out.head = der::header(0x30, ciLen);
    for (const der::Bytes* part : std::initializer_list<const der::Bytes*>{&signedOid, &explicitHeader, &sdHeader,
                                                                           &version, &digestAlgorithms, &encapHead})
        der::append(out.head, *part);
    out.contentLen = contentLen;
    out.tail.swap(tail);
    return out;
}

SignedFrame signedFrameIndefinite(const EVP_MD* md, const std::vector<der::Bytes>& certs,
                                  const std::vector<der::Bytes>& crls, const der::Bytes& signerInfo)
{
    SignedFrame out;
    // The length octet 0x80 marks an indefinite length. The head opens the ContentInfo, [0],
    // SignedData, EncapsulatedContentInfo, [0] and a constructed OCTET STRING (0x24), and each of
    // these is later closed by a 00 00 pair in the tail.
    out.head = {0x30, 0x80};
    der::append(out.head, oidDer(kSignedDataOid));
    for (const der::Bytes& part :
         {der::Bytes{0xA0, 0x80, 0x30, 0x80, 0x02, 0x01, 0x01}, der::wrapAll(0x31, {digestAlgorithmDer(md)}),
          der::Bytes{0x30, 0x80}, oidDer(kDataOid), der::Bytes{0xA0, 0x80, 0x24, 0x80}})
        der::append(out.head, part);
    // The constructed OCTET STRING, the [0] and the EncapsulatedContentInfo end before the certificates.
    out.tail = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    if (!certs.empty())
        der::append(out.tail, der::wrapAll(0xA0, certs));
    if (!crls.empty())
        der::append(out.tail, der::wrapAll(0xA1, crls));
    der::append(out.tail, der::wrapAll(0x31, {signerInfo}));
    // The SignedData, the ContentInfo's [0] and the ContentInfo.
    der::append(out.tail, der::Bytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    return out;
}

bool msgSignToDer(const CRYPT_SIGN_MESSAGE_PARA* para, bool detached, const DataBlocks& blocks, std::vector<BYTE>* out)
{
    SignedFrame l;
    if (!layout(para, detached, blocks, false, &l))
        return false;
    // The buffer is sized from the laid-out frame, so one signing pass is enough here.
    out->resize(l.size());
    write(l, blocks, out->data());
    return true;
}

}  // namespace capi

BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature, DWORD cToBeSigned,
                      const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[], BYTE* pbSignedBlob, DWORD* pcbSignedBlob)
{
    using namespace capi;
    // A non-zero block count requires both arrays.
    if (!pcbSignedBlob || (cToBeSigned && (!rgpbToBeSigned || !rgcbToBeSigned)))
        return fail(E_INVALIDARG);
    DataBlocks blocks;
    for (DWORD i = 0; i < cToBeSigned; ++i) {
        // A zero-length block may have a null pointer; a non-empty one may not.
        if (rgcbToBeSigned[i] && !rgpbToBeSigned[i])
            return fail(E_INVALIDARG);
        blocks.emplace_back(rgpbToBeSigned[i], rgcbToBeSigned[i]);
    }
    // The size is known without hashing: the sizing call signs nothing.
    SignedFrame estimate;
    if (!layout(pSignPara, fDetachedSignature != FALSE, blocks, true, &estimate))
        return FALSE;
    // The size must fit in the DWORD that reports it.
    if (estimate.size() > 0xFFFFFFFFu)
        return fail(ERROR_NOT_ENOUGH_MEMORY);
    // With a null buffer, only the estimate is reported and TRUE is returned. A buffer that is too
    // small gets the estimate and ERROR_MORE_DATA, and no signing is done.
    if (!pbSignedBlob || *pcbSignedBlob < estimate.size()) {
        const bool sizing = !pbSignedBlob;
        *pcbSignedBlob = static_cast<DWORD>(estimate.size());
        return sizing ? TRUE : fail(ERROR_MORE_DATA);
    }
    SignedFrame l;
    // This pass actually signs. Its size can differ from the estimate, so it is checked against
    // the caller's buffer again before writing.
    if (!layout(pSignPara, fDetachedSignature != FALSE, blocks, false, &l))
        return FALSE;
    if (l.size() > *pcbSignedBlob) {
        *pcbSignedBlob = static_cast<DWORD>(l.size());
        return fail(ERROR_MORE_DATA);
    }
    write(l, blocks, pbSignedBlob);
    *pcbSignedBlob = static_cast<DWORD>(l.size());
    return TRUE;
}
