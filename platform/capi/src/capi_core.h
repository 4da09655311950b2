// Private types of the certificate, store and key-container files of the capi library.
#pragma once

#include "capi_internal.h"

#include <dirent.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace capi {

// ---------------------------------------------------------------- files

// Creates the folder and its missing parents; folders it creates get the mode.
bool ensureFolder(const std::string& path, unsigned mode);
bool readFileBytes(const std::string& path, std::vector<BYTE>* out);
bool fileExists(const std::string& path);
// The folder opened for reading its entries (closedir closes it), or null. Its descriptor is opened with open(), so
// that a thread checker sees it made as well as closed: opendir makes it out of the checker's sight, and a number
// another thread's closed file had held would look still in that thread's use.
DIR* openFolder(const std::string& folder);
// Names of the folder's regular files ending with suffix, oldest first (modification time, then name).
std::vector<std::string> listFolder(const std::string& folder, const std::string& suffix);

std::vector<BYTE> sha1Of(const BYTE* data, size_t len);
std::string toHex(const BYTE* data, size_t len);

// ---------------------------------------------------------------- text, sizes, time

// UTF-8 to windows-1251 (characters outside it become '?').
std::string toCp1251(const std::string& utf8);
std::string upperAscii(std::string text);

// Windows' sizing protocol: pv null -> *pcb = len, TRUE; *pcb < len -> *pcb = len, ERROR_MORE_DATA; else copy.
BOOL copyOut(const void* data, size_t len, void* pv, DWORD* pcb);

FILETIME fileTimeFromUnix(int64_t seconds);
int64_t fileTimeTicks(const FILETIME& ft);
bool asn1TimeToFileTime(const ASN1_TIME* time, FILETIME* out);

// ---------------------------------------------------------------- live handles

// Handles given out (stores, providers, keys) are registered so that a stale or foreign handle is refused
// with ERROR_INVALID_HANDLE instead of being dereferenced.
enum class HandleKind
{
    Store,
    Provider,
    Key,
    Message
};
void registerHandle(const void* handle, HandleKind kind);
void unregisterHandle(const void* handle);
bool isLiveHandle(const void* handle, HandleKind kind);

// ---------------------------------------------------------------- certificate properties

struct KeyProvLink
{
    std::u16string container;
    std::u16string provider;
    DWORD provType = 0;
    DWORD flags = 0;
    DWORD keySpec = 0;
};

struct CertProps
{
    bool hasKeyLink = false;
    KeyProvLink keyLink;
    bool hasFriendlyName = false;
    std::u16string friendlyName;
    std::map<DWORD, std::vector<BYTE>> other;  // any other property, as raw bytes
};

// The properties of one certificate of a store, shared by every context of it.
struct PropHolder
{
    std::mutex mutex;
    CertProps props;
};

// The ".props" file text of a certificate and back.
std::string serializeProps(const CertProps& props);
CertProps parseProps(const std::string& text);

// ---------------------------------------------------------------- stores

// What a certificate's bytes decode to, made once and shared by every context of the same store entry: the DER,
// the OpenSSL object and CERT_INFO with the storage its pointers point into. Never changed once made.
struct CertData
{
    X509* x509 = nullptr;
    std::vector<BYTE> der;
    CERT_INFO info{};
    std::deque<std::vector<BYTE>> blobs;  // storage of CERT_INFO's byte arrays
    std::deque<std::string> strings;      // storage of CERT_INFO's OID strings
    std::vector<CERT_EXTENSION> extensions;
    std::string sha1;  // lower-case hex

    CertData() = default;
    CertData(const CertData&) = delete;
    CertData& operator=(const CertData&) = delete;
    ~CertData();
};

// The decoded form of a DER certificate; null with the last error set on bad input.
std::shared_ptr<CertData> newCertData(const BYTE* der, DWORD len);
// A new context (reference count 1, no store) sharing the decoded certificate.
PCCERT_CONTEXT newCertContext(const std::shared_ptr<CertData>& data);

// One certificate of a store.
struct StoreEntry
{
    std::shared_ptr<CertData> data;
    std::string sha1;  // lower-case hex
    std::shared_ptr<PropHolder> props;
};

using EntryList = std::vector<std::shared_ptr<StoreEntry>>;

struct Store
{
    std::atomic<int> refs{1};
    bool system = false;   // a folder of the scope; otherwise the certificates live in memory
    bool machine = false;  // system stores: the local machine's scope
    bool readOnly = false;
    std::string folder;  // system stores: <scope>/stores/<NAME>
    std::mutex mutex;
    EntryList certs;                      // memory stores
    std::vector<std::vector<BYTE>> crls;  // memory stores
};

// ---------------------------------------------------------------- system store folders

struct CrlData;

// A CRL of a store: its DER and what it decodes to (null when the bytes are not a CRL).
struct CrlItem
{
    std::vector<BYTE> der;
    X509_CRL* crl = nullptr;
    std::array<unsigned char, 32> digest{};  // SHA-256 of der

    explicit CrlItem(std::vector<BYTE> bytes);
    CrlItem(const CrlItem&) = delete;
    CrlItem& operator=(const CrlItem&) = delete;
    ~CrlItem();

    // The decoded form CRL contexts share (crl_internal.h), made on first use; null when der is not a CRL.
    std::shared_ptr<CrlData> contextData() const;

private:
    mutable std::mutex m_mutex;
    mutable std::shared_ptr<CrlData> m_contextData;
};
using CrlList = std::vector<std::shared_ptr<const CrlItem>>;

// What a system store's folder holds, each list oldest first (modification time, then name).
struct FolderContents
{
    std::shared_ptr<const EntryList> certs;
    std::shared_ptr<const CrlList> crls;
};

// The contents of a system store's folder, shared by every handle of the process. The folder is read again only
// when it changed since it was last read: its identity, times or size differ (another process wrote to it), or
// this process wrote to a store folder since (folderWritten). A missing folder holds nothing and is remembered
// the same way. A listing taken while the folder's times were too recent to tell a later change apart is used
// once and not kept.
FolderContents folderContents(const std::string& folder);
// Every certificate of a store as new contexts (the caller frees them) and its CRLs, from one look at the store.
void storeContents(HCERTSTORE store, std::vector<PCCERT_CONTEXT>* certs, std::shared_ptr<const CrlList>* crls);
// The CRLs of a store, decoded (a system store's as the folder cache has them).
std::shared_ptr<const CrlList> storeCrlItems(HCERTSTORE store);
// To be called after every write or removal of a file in a store folder, whether it succeeded or not.
void folderWritten();
// One certificate of a store folder as its files hold it now (not cached); null when it is not there.
std::shared_ptr<StoreEntry> readStoreEntry(const std::string& folder, const std::string& sha1);

// The store behind a handle (null with ERROR_INVALID_HANDLE / E_INVALIDARG).
Store* storeFromHandle(HCERTSTORE handle);
void storeAddRef(Store* store);
void storeRelease(Store* store);
Store* newMemoryStoreObject();
// Mode of the folders a store creates: the machine's stores are readable by everyone, the user's by the user only.
unsigned storeFolderMode(const Store* store);

// Reads the certificates and CRLs of a file in any of the forms the layer accepts (DER, PEM with one or more
// blocks, bare Base64, PKCS#7 certificate bundle). False with the last error set when nothing could be read.
bool parseCertFile(const std::vector<BYTE>& data, std::vector<std::vector<BYTE>>* certs,
                   std::vector<std::vector<BYTE>>* crls);

// ---------------------------------------------------------------- certificate contexts

struct CertContextImpl
{
    CERT_CONTEXT pub{};  // first: a PCCERT_CONTEXT is the address of this member
    std::atomic<int> refs{1};
    std::shared_ptr<CertData> data;
    std::shared_ptr<PropHolder> props;
    Store* store = nullptr;  // one reference held while the context lives
    // Enumeration position: the list the enumeration started from and this context's index in it.
    std::shared_ptr<const EntryList> snapshot;
    size_t index = 0;

    ~CertContextImpl();
};

CertContextImpl* certImpl(PCCERT_CONTEXT cert);
// A context for a store entry (shares its properties, holds a reference on the store).
PCCERT_CONTEXT contextForEntry(Store* store, const std::shared_ptr<StoreEntry>& entry);

// Writes the context's properties beside its certificate when it belongs to a system store.
bool persistProps(CertContextImpl* impl);

// A SubjectPublicKeyInfo DER laid out flat as CERT_PUBLIC_KEY_INFO (struct, OID, parameters, key).
BOOL publicKeyInfoOut(const std::vector<BYTE>& spkiDer, PCERT_PUBLIC_KEY_INFO info, DWORD* pcb);

// ---------------------------------------------------------------- providers and key containers

struct ProviderEntry
{
    DWORD type = 0;
    std::string name;  // UTF-8
};

// The providers offered: providers.conf of the machine folder ("type<TAB>name" lines) or the three built-in ones.
std::vector<ProviderEntry> offeredProviders();
// The name of the default provider of a type: the user's choice (when user is true and it is still offered),
// else the machine's, else the first offered provider of the type. Empty when the type has none.
std::string defaultProviderName(DWORD type, bool user);

// Key containers: <scope>/keys/<name>.key (PKCS#8 PEM, mode 0600; an empty file is a container without a key). A
// user who may not write the machine folder keeps the machine containers he makes in <user scope>/machine-keys.
bool validContainerName(const std::string& name);
// The container's file where it is, else where a new one of that name goes.
std::string containerPath(const std::string& name, bool machine);
bool containerExists(const std::string& name, bool machine);
std::vector<std::string> listContainers(bool machine);
bool createContainer(const std::string& name, bool machine);
bool deleteContainer(const std::string& name, bool machine);
// The folders that hold the scope's containers, in the order they are looked in.
std::vector<std::string> containerFolders(bool machine);

// Removes what killed writers left: temporary files of the store folder and of the scope's key folders that no
// process holds, and the containers of killed imports of this user that no certificate links to. Each folder once
// per process; called when a system store is opened.
void tidyAfterKilledWriters(const std::string& storeFolder, bool machine);
// The container's key (new reference); null when it holds none or cannot be read.
EVP_PKEY* readContainerKey(const std::string& name, bool machine);
bool writeContainerKey(const std::string& name, bool machine, EVP_PKEY* key);
// Writes the key as the container's file; with `replace` false fails (errno EEXIST) when the container exists.
bool writeContainerKeyFile(const std::string& name, bool machine, EVP_PKEY* key, bool replace);

struct ProvContext
{
    std::atomic<int> refs{1};
    bool verifyOnly = false;
    bool machine = false;
    std::string container;  // UTF-8
    DWORD type = 0;
    std::string provName;     // UTF-8
    EVP_PKEY* key = nullptr;  // the container's key, when it holds one
    DWORD keySpec = AT_KEYEXCHANGE;
    std::vector<std::string> enumList;  // PP_ENUMCONTAINERS state
    size_t enumIndex = 0;
    bool enumStarted = false;
    std::mutex mutex;

    ~ProvContext();
};

ProvContext* provFromHandle(HCRYPTPROV handle);
// Opens a key container without consulting the provider list (a certificate's key link names it).
ProvContext* openContainerContext(const std::string& container, bool machine, DWORD type, const std::string& provName);

}  // namespace capi
