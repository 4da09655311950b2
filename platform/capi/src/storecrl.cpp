// The CRLs of stores: <sha1>.crl files beside the certificates of a system store, a list in memory otherwise.
#include "capi_core.h"

#include <algorithm>
#include <cstdio>

namespace capi {

std::string storeFolder(HCERTSTORE handle)
{
    Store* store = storeFromHandle(handle);
    return store && store->system ? store->folder : std::string();
}

std::vector<std::vector<BYTE>> storeCrls(HCERTSTORE handle)
{
    std::vector<std::vector<BYTE>> crls;
    Store* store = storeFromHandle(handle);
    if (!store)
        return crls;
    if (!store->system) {
        std::lock_guard<std::mutex> lock(store->mutex);
        return store->crls;
    }
    for (const std::string& name : listFolder(store->folder, ".crl")) {
        std::vector<BYTE> der;
        if (readFileBytes(store->folder + "/" + name, &der) && !der.empty())
            crls.push_back(der);
    }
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
        if (std::find(store->crls.begin(), store->crls.end(), der) == store->crls.end())
            store->crls.push_back(der);
        return TRUE;
    }
    const std::string name = toHex(sha1Of(der.data(), der.size()).data(), 20) + ".crl";
    if (!ensureFolder(store->folder, storeFolderMode(store)) || !writeFileAtomic(store->folder + "/" + name, der, 0644))
        return fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
    return TRUE;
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
    if (std::remove(path.c_str()) != 0)
        return fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
    return TRUE;
}

}  // namespace capi
