// CRL contexts of the capi library and the checks the chain engine makes on CRLs.
#pragma once

#include "capi_internal.h"

#include <openssl/x509.h>

#include <atomic>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace capi {

// What a CRL's bytes decode to, shared by every context made of the same store CRL; never changed once made.
struct CrlData
{
    CRL_INFO info{};
    X509_CRL* crl = nullptr;
    std::vector<BYTE> der;
    std::deque<std::vector<BYTE>> blobs;  // storage of CRL_INFO's byte arrays
    std::deque<std::string> strings;      // storage of CRL_INFO's OID strings
    std::vector<CRL_ENTRY> entries;
    std::deque<std::vector<CERT_EXTENSION>> entryExtensions;  // storage of each entry's extensions
    std::vector<CERT_EXTENSION> extensions;

    CrlData() = default;
    CrlData(const CrlData&) = delete;
    CrlData& operator=(const CrlData&) = delete;
    ~CrlData();
};

// The decoded form of a DER CRL; null with CRYPT_E_ASN1_BADTAG when the bytes are not a CRL.
std::shared_ptr<CrlData> newCrlData(const BYTE* der, DWORD len);

struct CrlContextImpl
{
    CRL_CONTEXT pub{};  // first: a PCCRL_CONTEXT is the address of this member
    std::atomic<int> refs{1};
    std::shared_ptr<CrlData> data;
    size_t index = 0;  // position in the store's CRL list, for enumeration

    ~CrlContextImpl();
};

// A new context (reference count 1) for a DER CRL or decoded one; store (may be null) is duplicated and held while
// it lives. Null with CRYPT_E_ASN1_BADTAG when the bytes are not a CRL.
PCCRL_CONTEXT newCrlContext(const BYTE* der, DWORD len, HCERTSTORE store);
PCCRL_CONTEXT newCrlContext(const std::shared_ptr<CrlData>& data, HCERTSTORE store);
CrlContextImpl* crlImpl(PCCRL_CONTEXT crl);

// The CRL's issuer name is the certificate's subject and its signature verifies with the certificate's key (a
// signature that verified is not verified again in this process, signature_cache.h).
bool crlSignedBy(X509_CRL* crl, X509* issuer);
struct CrlItem;
bool crlSignedBy(const CrlItem& item, X509* issuer);
// This update not after `at`, next update (when present) after `at`.
bool crlTimeValid(X509_CRL* crl, time_t at);

}  // namespace capi
