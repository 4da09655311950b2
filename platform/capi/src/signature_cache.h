// Signatures of certificates and CRLs checked once per process for the same signed bytes and the same key.
#pragma once

#include <openssl/x509.h>

#include <array>
#include <functional>

namespace capi {

// What identifies a signed object: the SHA-256 of its DER.
using ObjectDigest = std::array<unsigned char, 32>;

// Runs verify with the issuer's public key unless this object verified with that same key (SubjectPublicKeyInfo,
// parameters included) before in this process; only a success is remembered, so a failure is checked again.
// False when the issuer has no usable key.
bool verifiedOnce(const ObjectDigest& object, X509* issuer, const std::function<bool(EVP_PKEY*)>& verify);

// The certificate's signature verifies with the issuer's key (remembered as above).
bool certSignedBy(X509* cert, X509* issuer);

}  // namespace capi
