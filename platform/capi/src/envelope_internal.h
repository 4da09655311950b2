// Helpers shared by the enveloped-message functions (envelope_*.cpp).
#pragma once

#include "capi_internal.h"

#include <openssl/cms.h>

#include <vector>

namespace capi {

// True when the certificate's public key is a GOST R 34.10 key (2001, 2012-256, 2012-512).
bool isGostRecipient(X509* cert);

// An EnvelopedData split so that its (large) encrypted content need not be copied: `shell` is the message with the
// encrypted content left out, `content`/`contentLen` point into the original bytes. When the message is not in the
// plain definite-length form, shell is the message itself and content is null.
struct EnvelopeParts
{
    std::vector<BYTE> shell;
    const BYTE* content = nullptr;
    size_t contentLen = 0;
};
bool splitEnvelope(const BYTE* der, size_t len, EnvelopeParts* parts);

// True when the GOST content-encryption parameters (28147-89, Magma, Kuznyechik) and the 28147-89 key transports of
// an EnvelopedData have the shape the GOST engine relies on (other algorithms are left to OpenSSL). Checked before the
// message reaches the engine: a stranger's malformed parameters must fail the decryption, not crash it.
bool envelopeParametersSound(const BYTE* der, size_t len);

// 0 when a key-agreement recipient has every field the GOST agreement reads, in its shape: a known key-wrap
// algorithm (CRYPT_E_UNKNOWN_ALGO when not), its parameters naming the agreement, and user keying material of the
// right length (CRYPT_E_ASN1_BADTAG when one is missing or malformed).
DWORD agreementFault(CMS_RecipientInfo* info);

}  // namespace capi
