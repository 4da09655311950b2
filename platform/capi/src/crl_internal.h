// CRL contexts of the capi library and the checks the chain engine makes on CRLs.
#pragma once

#include "capi_internal.h"

#include <openssl/x509.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

namespace capi {

struct CrlContextImpl
{
    CRL_CONTEXT pub{};  // first: a PCCRL_CONTEXT is the address of this member
    CRL_INFO info{};
    std::atomic<int> refs{1};
    X509_CRL* crl = nullptr;
    std::vector<BYTE> der;
    std::deque<std::vector<BYTE>> blobs;  // storage of CRL_INFO's byte arrays
    std::deque<std::string> strings;      // storage of CRL_INFO's OID strings
    std::vector<CRL_ENTRY> entries;
    std::vector<CERT_EXTENSION> extensions;
    size_t index = 0;  // position in the store's CRL list, for enumeration

    ~CrlContextImpl();
};

// A new context (reference count 1) for a DER CRL; store (may be null) is duplicated and held while it lives.
// Null with CRYPT_E_ASN1_BADTAG when the bytes are not a CRL.
PCCRL_CONTEXT newCrlContext(const BYTE* der, DWORD len, HCERTSTORE store);
CrlContextImpl* crlImpl(PCCRL_CONTEXT crl);

// The CRL's issuer name is the certificate's subject and its signature verifies with the certificate's key (a
// signature that verified is not verified again in this process, signature_cache.h).
bool crlSignedBy(X509_CRL* crl, X509* issuer);
struct CrlItem;
bool crlSignedBy(const CrlItem& item, X509* issuer);
// This update not after `at`, next update (when present) after `at`.
bool crlTimeValid(X509_CRL* crl, time_t at);

}  // namespace capi
