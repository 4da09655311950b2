// Internal interfaces shared by the files of the capi library. Not installed, not used outside platform/capi.
#pragma once

#include "gostengine.h"
#include "wincrypt.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace capi {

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

// A signer identified by its subject key identifier as CERT_INFO names it: a DER Name of one attribute
// szOID_KEYID_RDN whose value is the key identifier as an OCTET STRING. keyIdOfName gives the identifier back,
// false when the name is not of that form.
std::vector<BYTE> keyIdName(const BYTE* keyId, size_t len);
bool keyIdOfName(const CERT_NAME_BLOB& name, std::vector<BYTE>* keyId);

// A certificate's key identifier: its subject key identifier extension, else the SHA-1 hash of its public key.
std::vector<BYTE> certKeyId(X509* cert);

// Every certificate of a store as new contexts (the caller frees them), in store order.
std::vector<PCCERT_CONTEXT> storeCertificates(HCERTSTORE store);

// The DER CRLs of a store.
std::vector<std::vector<BYTE>> storeCrls(HCERTSTORE store);

// CRLs of stores. A system store keeps each CRL as stores/<NAME>/<sha1 of DER>.crl; a memory or file store keeps
// them in memory. storeFolder answers the folder of a system store ("" for memory and file stores).
// storeAddCrl adds a DER CRL (an identical one is replaced); storeDeleteCrl removes the CRL with these bytes.
// Both return FALSE with the last error set (ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED for read-only stores and
// folders that may not be changed, CRYPT_E_NOT_FOUND when deleting a CRL that is not there, CRYPT_E_FILE_ERROR).
std::string storeFolder(HCERTSTORE store);
BOOL storeAddCrl(HCERTSTORE store, const std::vector<BYTE>& der);
BOOL storeDeleteCrl(HCERTSTORE store, const std::vector<BYTE>& der);

// A new empty memory store (as CertOpenStore(CERT_STORE_PROV_MEMORY)) and the adding of a DER certificate to any
// store without a context (as CertAddEncodedCertificateToStore with CERT_STORE_ADD_USE_EXISTING).
HCERTSTORE newMemoryStore();
BOOL storeAddEncodedCert(HCERTSTORE store, const BYTE* der, DWORD len);

// CertOpenStore(CERT_STORE_PROV_MSG, ...): the certificates and CRLs of a decoded message as a memory store.
// Weakly defined in store.cpp (fails with ERROR_CALL_NOT_IMPLEMENTED); the message functions define it.
HCERTSTORE openMessageStore(HCRYPTMSG msg);

// Puts a private key into a new key container of the scope (capitool's import). FALSE with NTE_EXISTS when the
// container exists, NTE_BAD_KEYSET_PARAM for a name that cannot be a container, NTE_FAIL when it cannot be written.
BOOL importContainerKey(const std::string& container, bool machine, EVP_PKEY* key);

// The mark of an import under way (capitool's import): from begin, before its key container is made, until finish,
// once the certificate that links the container is in its store. The mark is locked while its process lives; the
// container of a mark that no process holds any more is removed at the next store opening unless a certificate links
// it. finish also runs on destruction.
class ImportMark
{
public:
    ImportMark() = default;
    ImportMark(const ImportMark&) = delete;
    ImportMark& operator=(const ImportMark&) = delete;
    ~ImportMark();
    bool begin(const std::string& container, bool machine);
    void finish();

private:
    std::string m_path;
    int m_fd = -1;
};

// Atomic file write: temporary file beside the target, locked while it is written, then rename. mode as for chmod.
bool writeFileAtomic(const std::string& path, const std::vector<BYTE>& data, unsigned mode = 0644);

// Digest for a GOST public key algorithm OID (1.2.643.7.1.1.1.1 -> Streebog-256, 1.2.643.7.1.1.1.2 -> Streebog-512,
// 1.2.643.2.2.19 -> GOST R 34.11-94) or for a digest OID; null when unknown.
const EVP_MD* digestForOid(const char* oid);

// -- names and directory strings (names*.cpp)
// The text of a directory string of any ASN.1 string type as UTF-16 (BMP and Universal strings by their code
// points, UTF8String and T61String holding valid UTF-8 as UTF-8, every other string byte by byte).
std::u16string asn1Utf16(const ASN1_STRING* value);
// The CERT_RDN_* value type of an ASN.1 string type (V_ASN1_*); CERT_RDN_ENCODED_BLOB for non-strings.
DWORD rdnValueType(int asn1Type);
// UTF-8 to UTF-16; false when the bytes are not valid UTF-8.
bool utf8ToUtf16(const char* text, size_t len, std::u16string* out);
// A DER name (Issuer/Subject blob) decoded; null on bad input. The caller frees it.
X509_NAME* decodeX509Name(const CERT_NAME_BLOB* blob);
// The same, shared with the last few callers on this thread that asked for the same bytes; null on bad input.
std::shared_ptr<const X509_NAME> decodedX509Name(const CERT_NAME_BLOB* blob);

}  // namespace capi
