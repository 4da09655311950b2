// Helpers of the signature verification functions (msg_verify*.cpp) and the message parameters that use them.
#pragma once

#include "msg_internal.h"

#include <vector>

namespace capi {

// The content the signers of a SignedData sign: eContent (null and 0 when absent), or for a message opened
// detached the content given by the updates (null and 0 when it was streamed). The bytes stay owned by the
// message.
void messageContent(CryptMsg* msg, const BYTE** data, size_t* len);

// The digest algorithm a signer names (null with CRYPT_E_UNKNOWN_ALGO set when unknown).
const EVP_MD* signerDigest(CMS_SignerInfo* signer);

// The digest of the message's content (eContent, or the detached content given by the updates) with md.
// Each algorithm is computed once per message; a streamed content has the digests its signers name, once its
// final update is made (else CRYPT_E_STREAM_INSUFFICIENT_DATA). False with the last error set.
bool msgContentDigest(CryptMsg* msg, const EVP_MD* md, std::vector<BYTE>* out);

// The public key of a CERT_PUBLIC_KEY_INFO (new reference; null with NTE_BAD_KEY set on bad input).
EVP_PKEY* publicKeyFromInfo(const CERT_PUBLIC_KEY_INFO* info);

// Checks one SignerInfo (DER) against the digest of what it signs: with signed attributes their messageDigest must
// equal the digest (else CRYPT_E_HASH_VALUE) and the signature must cover their DER; without, the signature covers
// the digest. False with NTE_BAD_SIGNATURE (or another code) set.
bool verifySignerInfo(const BYTE* signerInfo, size_t len, const std::vector<BYTE>& digest, const EVP_MD* md,
                      EVP_PKEY* key);

// The digest algorithm named by a SignerInfo's DER (null with the last error set).
const EVP_MD* signerInfoDigest(const BYTE* signerInfo, size_t len);

}  // namespace capi
