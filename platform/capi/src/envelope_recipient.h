// The recipient side of an EnvelopedData: which recipient information the stores hold a key for, and the content key
// it carries, for key transport and key agreement alike.
#pragma once

#include "capi_internal.h"

#include <openssl/cms.h>

namespace capi {

// Finds the first recipient of the message (a key-transport recipient, or a recipient key of a key-agreement
// recipient) whose certificate is in one of the stores with its private key, and unwraps the content key into the
// message. A key-agreement recipient whose originator is named by certificate needs that certificate: it is looked
// for among the message's certificates, then in the stores. Returns the recipient's certificate (new reference);
// null with the last error set: CRYPT_E_NO_DECRYPT_CERT when no recipient has a key here, CRYPT_E_NOT_FOUND when
// the originator's certificate is not found, CRYPT_E_ASN1_BADTAG or CRYPT_E_UNKNOWN_ALGO when a key-agreement
// recipient lacks a field the agreement reads or has it malformed, NTE_BAD_DATA when the content key does not unwrap.
PCCERT_CONTEXT unwrapContentKey(CMS_ContentInfo* cms, const HCERTSTORE* stores, DWORD storeCount);

}  // namespace capi
