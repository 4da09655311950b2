/*
 * Implements the certificate stores behind CertOpenStore and the functions that add, enumerate,
 * find and delete certificates. A system store is a folder under the scope home named after one of
 * seven known store names. It holds each certificate as <sha1>.cer and its properties in
 * <sha1>.props, read through a folder cache. Memory and file stores keep a mutex-guarded list of
 * shared entries instead. Every opened store is registered as a handle and reference-counted, and
 * enumeration contexts carry the list they came from so the next call continues in the same
 * snapshot.
 */
#include "capi_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace capi {

namespace {

const char* const kSystemStores[] = {"MY", "ROOT", "CA", "ADDRESSBOOK", "TRUST", "DISALLOWED", "TRUSTEDPEOPLE"};

// Sets the error and returns a null handle, so each failure path is a single return.
HCERTSTORE failStore(DWORD code)
{
    SetLastError(code);
    return nullptr;
}

// Removes a file of a system store; one that is not there is no failure. Sets the last error when it fails:
// ERROR_ACCESS_DENIED when the folder may not be changed, CRYPT_E_FILE_ERROR otherwise.
bool removeStoreFile(const std::string& path)
{
    // A missing file counts as removed; errno is read only after remove has failed.
    if (std::remove(path.c_str()) == 0 || errno == ENOENT)
        return true;
    const bool denied = errno == EACCES || errno == EPERM || errno == EROFS;
    SetLastError(denied ? static_cast<DWORD>(ERROR_ACCESS_DENIED) : static_cast<DWORD>(CRYPT_E_FILE_ERROR));
    return false;
}

HCERTSTORE handleOf(Store* store)
{
    // Registering the store as a Store handle is what lets storeFromHandle accept it later.
    registerHandle(store, HandleKind::Store);
    return store;
}

HCERTSTORE openSystemStore(const std::string& name, bool machine, DWORD flags)
{
    // Names are matched regardless of ASCII case, and the folder uses the upper-case form, so "my"
    // opens <home>/stores/MY. An unknown name fails with ERROR_FILE_NOT_FOUND.
    const std::string upper = upperAscii(name);
    if (std::none_of(std::begin(kSystemStores), std::end(kSystemStores),
                     [&](const char* known) { return upper == known; }))
        return failStore(ERROR_FILE_NOT_FOUND);
    auto* store = new Store;
    store->system = true;
    store->machine = machine;
    store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    store->folder = scopeHome(machine) + "/stores/" + upper;
    tidyAfterKilledWriters(store->folder, machine);
    return handleOf(store);
}

HCERTSTORE openFileStore(const std::string& path, DWORD flags)
{
    std::vector<BYTE> data;
    // A file that cannot be read is an error only when it had to exist, or when it is present but
    // unreadable; otherwise the store starts empty.
    if (!readFileBytes(path, &data)) {
        if (flags & CERT_STORE_OPEN_EXISTING_FLAG || fileExists(path))
            return failStore(ERROR_FILE_NOT_FOUND);
    }
    std::vector<std::vector<BYTE>> certs, crls;
    // Data that does not parse fails the open, and no store is made.
    if (!data.empty() && !parseCertFile(data, &certs, &crls))
        return nullptr;
    Store* store = newMemoryStoreObject();
    store->readOnly = (flags & CERT_STORE_READONLY_FLAG) != 0;
    for (const std::vector<BYTE>& der : certs) {
        auto entry = std::make_shared<StoreEntry>();
        entry->data = newCertData(der.data(), static_cast<DWORD>(der.size()));
        // Certificates that cannot be decoded are skipped without failing the open, and each kept
        // entry gets its own new property holder.
        if (!entry->data)
            continue;
        entry->sha1 = entry->data->sha1;
        entry->props = std::make_shared<PropHolder>();
        store->certs.push_back(entry);
    }
    store->crls = crls;
    return handleOf(store);
}

// The store's certificates as they are now: a system store's folder as the cache has it (read again when it
// changed), a memory store's list.
std::shared_ptr<const EntryList> currentEntries(Store* store)
{
    // The memory list is copied under the lock, so callers can iterate without holding it while
    // other threads add or remove entries.
    if (store->system)
        return folderContents(store->folder).certs;
    std::lock_guard<std::mutex> lock(store->mutex);
    return std::make_shared<EntryList>(store->certs);
}

std::shared_ptr<StoreEntry> findEntry(Store* store, const std::string& sha1)
{
    // A system store reads only the entry named by the SHA-1 from its folder.
    if (store->system)
        return readStoreEntry(store->folder, sha1);
    std::lock_guard<std::mutex> lock(store->mutex);
    for (const auto& entry : store->certs) {
        if (entry->sha1 == sha1)
            return entry;
    }
    return nullptr;
}

// Writes the entry's properties and, unless it is there already, its certificate (rewriting an unchanged
// certificate would move it to the end of the enumeration order).
bool writeSystemEntry(Store* store, const StoreEntry& entry, bool certPresent)
{
    // The folder is created with the scope's mode: 0700 for a user store and 0755 for a machine
    // store.
    if (!ensureFolder(store->folder, storeFolderMode(store)))
        return false;
    const std::string base = store->folder + "/" + entry.sha1;
    std::string text;
    {
        // Properties are serialised under the entry's own lock and then written to disk without
        // holding it.
        std::lock_guard<std::mutex> lock(entry.props->mutex);
        text = serializeProps(entry.props->props);
    }
    bool ok = true;
    // An entry with no properties has no .props file, so any existing one is removed.
    if (text.empty())
        ok = removeStoreFile(base + ".props");
    else
        ok = writeFileAtomic(base + ".props", std::vector<BYTE>(text.begin(), text.end()), 0644);
    // The .cer file is written only after the properties were written, and only for a certificate
    // that is new to the store.
    ok = ok && (certPresent || writeFileAtomic(base + ".cer", entry.data->der, 0644));
    folderWritten();
    return ok;
}

// Properties of b laid over a (b wins).
CertProps overlay(const CertProps& a, const CertProps& b)
{
    // If a has friendly name "A" and b has none, "A" stays; if b has "B", the result gets "B".
    // Entries of other are taken from b key by key, and a keeps the rest.
    CertProps out = a;
    if (b.hasKeyLink) {
        out.hasKeyLink = true;
        out.keyLink = b.keyLink;
    }
    if (b.hasFriendlyName) {
        out.hasFriendlyName = true;
        out.friendlyName = b.friendlyName;
    }
    for (const auto& item : b.other)
        out.other[item.first] = item.second;
    return out;
}

BOOL addCertificate(HCERTSTORE handle, PCCERT_CONTEXT cert, DWORD disposition, PCCERT_CONTEXT* out)
{
    if (out)
        *out = nullptr;
    Store* store = storeFromHandle(handle);
    if (!store)
        return FALSE;
    if (!cert)
        return fail(static_cast<DWORD>(E_INVALIDARG));
    // The dispositions from CERT_STORE_ADD_NEW to CERT_STORE_ADD_NEWER form one range of values,
    // and anything outside it is E_INVALIDARG.
    if (disposition < CERT_STORE_ADD_NEW || disposition > CERT_STORE_ADD_NEWER)
        return fail(static_cast<DWORD>(E_INVALIDARG));
    if (store->readOnly)
        return fail(ERROR_ACCESS_DENIED);
    CertContextImpl* source = certImpl(cert);
    CertProps newProps;
    {
        std::lock_guard<std::mutex> lock(source->props->mutex);
        // The source's properties are copied under its lock, so the caller's context may change
        // them meanwhile.
        newProps = source->props->props;
    }
    // Certificates are identified by SHA-1 alone, so a store never holds the same certificate
    // twice.
    std::shared_ptr<StoreEntry> existing = findEntry(store, source->data->sha1);
    std::shared_ptr<StoreEntry> entry = existing;
    if (existing) {
        CertProps merged;
        {
            std::lock_guard<std::mutex> lock(existing->props->mutex);
            merged = existing->props->props;
        }
        switch (disposition) {
        case CERT_STORE_ADD_NEW:
        case CERT_STORE_ADD_NEWER:  // the same certificate is never newer than itself
            // The caller still gets the existing context along with the CRYPT_E_EXISTS failure.
            if (out)
                *out = contextForEntry(store, existing);
            return fail(static_cast<DWORD>(CRYPT_E_EXISTS));
        case CERT_STORE_ADD_USE_EXISTING:
            // The properties already in the store win over the incoming ones.
            merged = overlay(newProps, merged);
            break;
        case CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES:
            // The incoming properties win over those already in the store.
            merged = overlay(merged, newProps);
            break;
        default:
            // Every other disposition in the range replaces the stored properties with the
            // incoming ones.
            merged = newProps;
            break;
        }
        std::lock_guard<std::mutex> lock(existing->props->mutex);
        existing->props->props = merged;
    } else {
        entry = std::make_shared<StoreEntry>();
        entry->data = source->data;
        entry->sha1 = source->data->sha1;
        entry->props = std::make_shared<PropHolder>();
        entry->props->props = newProps;
    }
    if (store->system) {
        // For a system store the change counts only once it is on disk; passing existing tells
        // writeSystemEntry to leave the .cer file alone.
        if (!writeSystemEntry(store, *entry, existing != nullptr))
            return fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
    } else if (!existing) {
        std::lock_guard<std::mutex> lock(store->mutex);
        store->certs.push_back(entry);
    }
    if (out) {
        *out = contextForEntry(store, entry);
        if (!*out)
            return FALSE;
    }
    return TRUE;
}

}  // namespace

unsigned storeFolderMode(const Store* store)
{
    return store->machine ? 0755 : 0700;
}

Store* newMemoryStoreObject()
{
    return new Store;
}

Store* storeFromHandle(HCERTSTORE handle)
{
    // A null handle gives E_INVALIDARG, and a handle not registered as a store gives
    // ERROR_INVALID_HANDLE.
    if (!handle) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    if (!isLiveHandle(handle, HandleKind::Store)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<Store*>(handle);
}

void storeAddRef(Store* store)
{
    ++store->refs;
}

// The store is unregistered before it is deleted, so from then on storeFromHandle rejects a stale
// handle to it.
void storeRelease(Store* store)
{
    if (--store->refs == 0) {
        unregisterHandle(store);
        delete store;
    }
}

std::vector<PCCERT_CONTEXT> storeCertificates(HCERTSTORE handle)
{
    std::vector<PCCERT_CONTEXT> certs;
    Store* store = storeFromHandle(handle);
    if (!store)
        return certs;
    const std::shared_ptr<const EntryList> entries = currentEntries(store);
    // Entries whose context cannot be made are left out; the caller owns each context returned.
    for (const auto& entry : *entries) {
        if (PCCERT_CONTEXT cert = contextForEntry(store, entry))
            certs.push_back(cert);
    }
    return certs;
}

void storeContents(HCERTSTORE handle, std::vector<PCCERT_CONTEXT>* certs, std::shared_ptr<const CrlList>* crls)
{
    certs->clear();
    Store* store = storeFromHandle(handle);
    // Bad handles and stores that are not system stores go through the separate certificate and
    // CRL readers.
    if (!store || !store->system) {
        *certs = storeCertificates(handle);
        *crls = storeCrlItems(handle);
        return;
    }
    // A single read of the folder supplies both certificates and CRLs, so both reflect the same
    // state of the folder.
    const FolderContents contents = folderContents(store->folder);
    for (const auto& entry : *contents.certs)
        certs->push_back(contextForEntry(store, entry));
    *crls = contents.crls;
}

HCERTSTORE newMemoryStore()
{
    return handleOf(newMemoryStoreObject());
}

BOOL storeAddEncodedCert(HCERTSTORE store, const BYTE* der, DWORD len)
{
    // CERT_STORE_ADD_USE_EXISTING keeps any copy already in the store together with its
    // properties.
    return CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der, len, CERT_STORE_ADD_USE_EXISTING, nullptr);
}

// This is a weak definition: a strong openMessageStore linked in elsewhere replaces it, and on its
// own it fails with ERROR_CALL_NOT_IMPLEMENTED.
__attribute__((weak)) HCERTSTORE openMessageStore(HCRYPTMSG)
{
    return failStore(ERROR_CALL_NOT_IMPLEMENTED);
}

}  // namespace capi

using namespace capi;

HCERTSTORE CertOpenStore(LPCSTR lpszStoreProvider, DWORD, HCRYPTPROV_LEGACY, DWORD dwFlags, const void* pvPara)
{
    ensureGostEngine();
    // The mask keeps the store-location bits. Zero is allowed and, like the current-user value,
    // means the user scope.
    const DWORD location = dwFlags & 0x00FF0000;
    const bool machine = location == CERT_SYSTEM_STORE_LOCAL_MACHINE;
    if (location != 0 && location != CERT_SYSTEM_STORE_CURRENT_USER && !machine)
        return failStore(static_cast<DWORD>(E_INVALIDARG));
    // Store providers are compared as pointer values, not as strings.
    if (lpszStoreProvider == CERT_STORE_PROV_MEMORY)
        return newMemoryStore();
    if (lpszStoreProvider == CERT_STORE_PROV_MSG)
        return openMessageStore(const_cast<void*>(pvPara));
    // Every remaining provider needs a store name or file path in pvPara.
    if (!pvPara)
        return failStore(static_cast<DWORD>(E_INVALIDARG));
    if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_W)
        return openSystemStore(toUtf8(static_cast<LPCWSTR>(pvPara)), machine, dwFlags);
    if (lpszStoreProvider == CERT_STORE_PROV_SYSTEM_A)
        return openSystemStore(static_cast<const char*>(pvPara), machine, dwFlags);
    if (lpszStoreProvider == CERT_STORE_PROV_FILENAME_W)
        return openFileStore(toUtf8(static_cast<LPCWSTR>(pvPara)), dwFlags);
    if (lpszStoreProvider == CERT_STORE_PROV_FILENAME_A)
        return openFileStore(static_cast<const char*>(pvPara), dwFlags);
    return failStore(ERROR_CALL_NOT_IMPLEMENTED);
}

HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY hProv, LPCWSTR szSubsystemProtocol)
{
    // This always opens a store in the current user's scope.
    return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, hProv,
                         CERT_SYSTEM_STORE_CURRENT_USER, szSubsystemProtocol);
}

HCERTSTORE CertDuplicateStore(HCERTSTORE hCertStore)
{
    Store* store = storeFromHandle(hCertStore);
    if (!store)
        return nullptr;
    // The same handle comes back with one more reference, and each reference needs its own
    // CertCloseStore.
    storeAddRef(store);
    return hCertStore;
}

BOOL CertCloseStore(HCERTSTORE hCertStore, DWORD)
{
    // Closing a null handle does nothing and succeeds.
    if (!hCertStore)
        return TRUE;
    Store* store = storeFromHandle(hCertStore);
    if (!store)
        return FALSE;
    storeRelease(store);
    return TRUE;
}

PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pPrevCertContext)
{
    Store* store = storeFromHandle(hCertStore);
    if (!store) {
        // The previous context is freed on every path, even when the store handle is bad.
        CertFreeCertificateContext(pPrevCertContext);
        return nullptr;
    }
    std::shared_ptr<const EntryList> list;
    size_t index = 0;
    if (pPrevCertContext) {
        CertContextImpl* prev = certImpl(pPrevCertContext);
        // A context from this store's own enumeration continues in its snapshot at the next index,
        // so entries added or removed meanwhile do not shift the order.
        if (prev->snapshot && prev->store == store) {
            list = prev->snapshot;
            index = prev->index + 1;
        } else {
            // Otherwise the previous certificate is looked up by SHA-1 in a fresh list, and
            // enumeration continues after its last occurrence: with [A, B, C] and B given, C comes
            // next. If it is not found, index is the list size and the call ends with
            // CRYPT_E_NOT_FOUND.
            list = currentEntries(store);
            index = list->size();
            for (size_t i = 0; i < list->size(); ++i) {
                if ((*list)[i]->sha1 == prev->data->sha1)
                    index = i + 1;
            }
        }
        CertFreeCertificateContext(pPrevCertContext);
    } else {
        list = currentEntries(store);
    }
    for (; index < list->size(); ++index) {
        PCCERT_CONTEXT cert = contextForEntry(store, (*list)[index]);
        // An entry whose context cannot be made is skipped rather than ending the enumeration.
        if (!cert)
            continue;
        // The returned context records its list and position so the next call can continue from
        // it.
        certImpl(cert)->snapshot = list;
        certImpl(cert)->index = index;
        return cert;
    }
    SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return nullptr;
}

BOOL CertAddCertificateContextToStore(HCERTSTORE hCertStore, PCCERT_CONTEXT pCertContext, DWORD dwAddDisposition,
                                      PCCERT_CONTEXT* ppStoreContext)
{
    return addCertificate(hCertStore, pCertContext, dwAddDisposition, ppStoreContext);
}

BOOL CertAddEncodedCertificateToStore(HCERTSTORE hCertStore, DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                      DWORD cbCertEncoded, DWORD dwAddDisposition, PCCERT_CONTEXT* ppCertContext)
{
    if (ppCertContext)
        *ppCertContext = nullptr;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(dwCertEncodingType, pbCertEncoded, cbCertEncoded);
    if (!cert)
        return FALSE;
    const BOOL ok = addCertificate(hCertStore, cert, dwAddDisposition, ppCertContext);
    // The temporary context is freed whether or not the add succeeded, and addCertificate's error
    // is saved across that free.
    const DWORD error = GetLastError();
    CertFreeCertificateContext(cert);
    SetLastError(error);
    return ok;
}

BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT pCertContext)
{
    if (!pCertContext)
        return fail(static_cast<DWORD>(E_INVALIDARG));
    CertContextImpl* impl = certImpl(pCertContext);
    Store* store = impl->store;
    BOOL ok = TRUE;
    DWORD error = ERROR_SUCCESS;
    if (!store) {
        ok = FALSE;
        error = static_cast<DWORD>(E_INVALIDARG);
    } else if (store->readOnly) {
        ok = FALSE;
        error = ERROR_ACCESS_DENIED;
    } else if (store->system) {
        // The certificate first: when it cannot go, its properties stay with it.
        const std::string base = store->folder + "/" + impl->data->sha1;
        // The .cer file is removed first, and && stops there if that fails, so the .props file
        // stays with a certificate that is still present.
        ok = removeStoreFile(base + ".cer") && removeStoreFile(base + ".props");
        if (!ok)
            error = GetLastError();
        folderWritten();
    } else {
        std::lock_guard<std::mutex> lock(store->mutex);
        // Every entry with the same SHA-1 is removed.
        store->certs.erase(
            std::remove_if(store->certs.begin(), store->certs.end(),
                           [&](const std::shared_ptr<StoreEntry>& e) { return e->sha1 == impl->data->sha1; }),
            store->certs.end());
    }
    // The context is freed on every path, failures included, and the saved error is set after the
    // free.
    CertFreeCertificateContext(pCertContext);
    if (!ok)
        SetLastError(error);
    return ok;
}

PCCERT_CONTEXT CertGetSubjectCertificateFromStore(HCERTSTORE hCertStore, DWORD, PCERT_INFO pCertId)
{
    if (!pCertId) {
        SetLastError(static_cast<DWORD>(E_INVALIDARG));
        return nullptr;
    }
    Store* store = storeFromHandle(hCertStore);
    if (!store)
        return nullptr;
    auto sameBlob = [](const CRYPT_INTEGER_BLOB& a, const CRYPT_INTEGER_BLOB& b) {
        // Two zero-length blobs are equal without their data pointers being compared.
        return a.cbData == b.cbData && (a.cbData == 0 || std::memcmp(a.pbData, b.pbData, a.cbData) == 0);
    };
    // A signer named by its key identifier (the key identifier name and no serial number) is matched by the key
    // identifier of the certificate.
    std::vector<BYTE> keyId;
    // An empty serial number together with an issuer that yields a key identifier switches the
    // match to the certificate's key identifier. Otherwise the issuer and the serial number must
    // both match byte for byte.
    const bool byKeyId = pCertId->SerialNumber.cbData == 0 && keyIdOfName(pCertId->Issuer, &keyId);
    PCCERT_CONTEXT found = nullptr;
    for (PCCERT_CONTEXT cert : storeCertificates(hCertStore)) {
        const CERT_INFO* info = cert->pCertInfo;
        const bool match =
            byKeyId ? certKeyId(certX509(cert)) == keyId
                    : sameBlob(info->Issuer, pCertId->Issuer) && sameBlob(info->SerialNumber, pCertId->SerialNumber);
        // The first match is returned, and every other context is freed.
        if (!found && match)
            found = cert;
        else
            CertFreeCertificateContext(cert);
    }
    if (!found)
        SetLastError(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return found;
}
