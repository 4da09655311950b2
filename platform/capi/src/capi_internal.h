// Internal interfaces shared by the files of the capi library. Not installed, not used outside platform/capi.
#pragma once

#include "wincrypt.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

namespace capi {

// Loads and registers the GOST engine once per process (ENGINE_by_id("gost"), ENGINE_init,
// ENGINE_set_default(..., ENGINE_METHOD_ALL)). Returns false when the engine is not available.
bool ensureGostEngine();

// Sets the thread's last error and returns FALSE, for one-line failure returns.
BOOL fail(DWORD code);

// Scope folders: the current user's ($CAPI_HOME, else $XDG_DATA_HOME/capi, else ~/.local/share/capi)
// and the machine's ($CAPI_MACHINE_HOME, else /var/lib/capi).
std::string scopeHome(bool machine);

// UTF-16 <-> UTF-8.
std::string toUtf8(LPCWSTR text);
std::u16string toUtf16(const std::string& utf8);

// The certificate behind a context (borrowed; valid while the context lives).
X509* certX509(PCCERT_CONTEXT cert);

// A new context (reference count 1, no store) for a DER certificate; null with the last error set on bad input.
PCCERT_CONTEXT newCertContext(const BYTE* der, DWORD len);

// The private key of a provider handle opened on a key container (borrowed; null for verify-only contexts).
EVP_PKEY* provPrivateKey(HCRYPTPROV prov);

// The private key linked to a certificate through CERT_KEY_PROV_INFO_PROP_ID (new reference, caller frees);
// null with the last error set as CryptAcquireCertificatePrivateKey would set it.
EVP_PKEY* certPrivateKey(PCCERT_CONTEXT cert);

// Every certificate of a store as new contexts (the caller frees them), in store order.
std::vector<PCCERT_CONTEXT> storeCertificates(HCERTSTORE store);

// The DER CRLs of a store.
std::vector<std::vector<BYTE>> storeCrls(HCERTSTORE store);

// Atomic file write: temporary file beside the target, then rename. mode as for chmod.
bool writeFileAtomic(const std::string& path, const std::vector<BYTE>& data, unsigned mode = 0644);

// Digest for a GOST public key algorithm OID (1.2.643.7.1.1.1.1 -> Streebog-256, 1.2.643.7.1.1.1.2 -> Streebog-512,
// 1.2.643.2.2.19 -> GOST R 34.11-94) or for a digest OID; null when unknown.
const EVP_MD* digestForOid(const char* oid);

}  // namespace capi
