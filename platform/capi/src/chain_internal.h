// The chain contexts CertGetCertificateChain hands out.
#pragma once

#include "capi_internal.h"
#include "crl_internal.h"

#include <openssl/x509_vfy.h>

#include <vector>

namespace capi {

struct ChainContextImpl
{
    CERT_CHAIN_CONTEXT pub{};  // first: a PCCERT_CHAIN_CONTEXT is the address of this member
    CERT_SIMPLE_CHAIN simple{};
    PCERT_SIMPLE_CHAIN simplePtr = nullptr;
    std::vector<CERT_CHAIN_ELEMENT> elements;
    std::vector<PCERT_CHAIN_ELEMENT> elementPtrs;
    CERT_REVOCATION_INFO revocation{};
    CERT_REVOCATION_CRL_INFO revocationCrl{};
};

// A chain context over the certificates (end certificate first; each context is taken over) with their trust
// status; the chain status is the union of the elements' errors and chainErrors.
PCCERT_CHAIN_CONTEXT newChainContext(const std::vector<PCCERT_CONTEXT>& certs,
                                     const std::vector<CERT_TRUST_STATUS>& status, DWORD chainErrors);

// Hands the end certificate's element the revocation list that decided its status and, when the list names the
// certificate, its entry (pRevocationInfo); the chain holds a context of the list until it is freed.
void setEndRevocation(PCCERT_CHAIN_CONTEXT chain, const std::shared_ptr<CrlData>& crl, bool revoked);

// The verify step of X509_STORE_CTX (X509_STORE_CTX_set_verify): signatures and validity periods of the built
// chain, each certificate's signature verified once per process for the same issuer key.
int verifyChainSignatures(X509_STORE_CTX* ctx);

// Among the candidates, the first that carries the certificate's issuer name (the certificate itself aside), when
// none of those verifies the certificate's signature; null when no candidate has the name or one verifies it (the
// issuer was then passed over for another reason). Borrowed from the list.
PCCERT_CONTEXT issuerDenyingSignature(X509* cert, const std::vector<PCCERT_CONTEXT>& candidates);

}  // namespace capi
