// The CRLs of stores: <sha1>.crl files beside the certificates of a system store, a list in memory otherwise.
#include "capi_core.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace capi {

// The folder path only for a system store; a missing handle or a store kept in memory gives an
// empty string.
std::string storeFolder(HCERTSTORE handle)
{
    Store* store = storeFromHandle(handle);
    return store && store->system ? store->folder : std::string();
}

// Copies out the DER of each item from storeCrlItems. A system store's CRLs therefore come from
// the folder cache, and a memory store's come from its own list.
std::vector<std::vector<BYTE>> storeCrls(HCERTSTORE handle)
{
    std::vector<std::vector<BYTE>> crls;
    const std::shared_ptr<const CrlList> items = storeCrlItems(handle);
    for (const std::shared_ptr<const CrlItem>& item : *items)
        crls.push_back(item->der);
    return crls;
}

// A system store returns the cached folder list, which other callers share and which is reread
// only when the folder changed. A memory store gets a fresh list built under its mutex, and each
// CrlItem parses and hashes its bytes. A missing handle yields an empty list.
std::shared_ptr<const CrlList> storeCrlItems(HCERTSTORE handle)
{
    Store* store = storeFromHandle(handle);
    if (!store)
        return std::make_shared<CrlList>();
    if (store->system)
        return folderContents(store->folder).crls;
    auto crls = std::make_shared<CrlList>();
    std::lock_guard<std::mutex> lock(store->mutex);
    for (const std::vector<BYTE>& der : store->crls)
        crls->push_back(std::make_shared<CrlItem>(der));
    return crls;
}

BOOL storeAddCrl(HCERTSTORE handle, const std::vector<BYTE>& der)
{
    Store* store = storeFromHandle(handle);
    if (!store)
        return FALSE;
    if (der.empty())
        return fail(static_cast<DWORD>(E_INVALIDARG));
    if (store->readOnly)
        return fail(ERROR_ACCESS_DENIED);
    if (!store->system) {
        std::lock_guard<std::mutex> lock(store->mutex);
        // Identical bytes are stored once; adding them again still succeeds.
        if (std::find(store->crls.begin(), store->crls.end(), der) == store->crls.end())
            store->crls.push_back(der);
        return TRUE;
    }
    // The file is named by the SHA-1 of the DER as 40 hex digits, so adding the same CRL again
    // rewrites the same file.
    const std::string name = toHex(sha1Of(der.data(), der.size()).data(), 20) + ".crl";
    const bool written =
        ensureFolder(store->folder, storeFolderMode(store)) && writeFileAtomic(store->folder + "/" + name, der, 0644);
    // Bumped whether or not the write succeeded, so the next folderContents call rereads the
    // folder instead of trusting its cached stamp.
    folderWritten();
    return written ? TRUE : fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
}

BOOL storeDeleteCrl(HCERTSTORE handle, const std::vector<BYTE>& der)
{
    Store* store = storeFromHandle(handle);
    if (!store)
        return FALSE;
    if (store->readOnly)
        return fail(ERROR_ACCESS_DENIED);
    if (!store->system) {
        std::lock_guard<std::mutex> lock(store->mutex);
        const auto it = std::find(store->crls.begin(), store->crls.end(), der);
        if (it == store->crls.end())
            return fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
        store->crls.erase(it);
        return TRUE;
    }
    const std::string path = store->folder + "/" + toHex(sha1Of(der.data(), der.size()).data(), 20) + ".crl";
    const bool removed = std::remove(path.c_str()) == 0;
    // errno is taken right after remove, before any other call.
    const int error = errno;
    folderWritten();
    if (removed)
        return TRUE;
    // A missing file means this CRL was not in the store.
    if (error == ENOENT)
        return fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return fail(error == EACCES || error == EPERM || error == EROFS ? static_cast<DWORD>(ERROR_ACCESS_DENIED)
                                                                    : static_cast<DWORD>(CRYPT_E_FILE_ERROR));
}

}  // namespace capi
