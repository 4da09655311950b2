/*
 * Adds countersignatures to one signer of a decoded signed message. Each countersigner yields a
 * SignerInfo over the parent's signature value, which addCountersignature merges into the parent
 * SignerInfo. The whole message is re-encoded once, after all of them are merged.
 */
#include "msg_edit.h"
#include "osslfree.h"

#include <memory>

namespace capi {

namespace {

// A countersignature: a SignerInfo whose content is the parent's signature value (no contentType attribute).
bool countersignature(const CMSG_SIGNER_ENCODE_INFO& info, const der::Bytes& parentSignature, der::Bytes* out)
{
    SignerSpec spec;
    if (!signerIdFromCertInfo(info.pCertInfo, &spec)
        || !signerAttributes(info.cAuthAttr, info.rgAuthAttr, info.cUnauthAttr, info.rgUnauthAttr, &spec))
        return false;
    spec.md = msgDigest(info.HashAlgorithm.pszObjId);
    if (!spec.md)
        return false;
    std::unique_ptr<EVP_PKEY, OsslFree> key(msgSignerKey(info.hCryptProv, nullptr));
    if (!key)
        return false;
    spec.key = key.get();
    // The content is one block pointing into parentSignature, which the caller keeps alive for the
    // call.
    return buildSignerInfo(spec, {{parentSignature.data(), parentSignature.size()}}, false, out);
}

}  // namespace

}  // namespace capi

// dwIndex selects a SignerInfo in encoded order. When any countersigner fails, the function
// returns before msgStore, so none of them is kept.
BOOL CryptMsgCountersign(HCRYPTMSG hCryptMsg, DWORD dwIndex, DWORD cCountersigners,
                         PCMSG_SIGNER_ENCODE_INFO rgCountersigners)
{
    using namespace capi;
    CryptMsg* msg = msgFromHandle(hCryptMsg);
    if (!msg)
        return FALSE;
    if (!cCountersigners || !rgCountersigners)
        return fail(E_INVALIDARG);
    SignedDataParts parts;
    if (!msgParts(msg, &parts))
        return FALSE;
    if (dwIndex >= parts.signerInfos.size())
        return fail(CRYPT_E_INVALID_INDEX);
    der::Bytes& parent = parts.signerInfos[dwIndex];
    der::Bytes signature;
    // The signature is read once from the original parent, so every countersigner signs that value
    // rather than one another's results.
    if (!signerSignature(parent, &signature))
        return FALSE;
    for (DWORD i = 0; i < cCountersigners; ++i) {
        der::Bytes cs;
        der::Bytes changed;
        if (!countersignature(rgCountersigners[i], signature, &cs) || !addCountersignature(parent, cs, &changed))
            return FALSE;
        // The parent is replaced inside parts, so the next countersignature is merged into the
        // already updated SignerInfo.
        parent.swap(changed);
    }
    return msgStore(msg, parts) ? TRUE : FALSE;
}
