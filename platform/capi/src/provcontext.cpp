/*
 * Implements the provider-context calls. CryptAcquireContextW validates the flags and the
 * provider, then makes a verify-only context or creates, deletes or opens a key container. Each
 * ProvContext is used directly as its HCRYPTPROV handle and is registered as a live handle.
 * provFromHandle checks that registration before any use. Contexts are reference counted:
 * CryptContextAddRef raises the count and CryptReleaseContext lowers it, freeing the context at
 * zero. Container enumeration keeps its list and cursor in the context, under the context's mutex.
 */
#include "capi_core.h"

#include <cstdlib>

namespace capi {

namespace {

// Any flag bit outside this set makes CryptAcquireContextW fail with NTE_BAD_FLAGS.
constexpr DWORD kAcquireFlags = CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET
                                | CRYPT_SILENT | CRYPT_DEFAULT_CONTAINER_OPTIONAL;
constexpr DWORD kImplSoftware = 2;
constexpr DWORD kProviderVersion = 0x0500;

// The container a name asks for: a fully qualified name ("\\.\READER\name") names its last part; no name means
// the user's default container.
std::string containerFromName(LPCWSTR name)
{
    std::string text = toUtf8(name);
    // For example, "\\.\R\k1" gives "k1". A name ending in a backslash leaves empty text and so
    // falls back to USER or "default".
    const size_t slash = text.find_last_of('\\');
    if (slash != std::string::npos)
        text = text.substr(slash + 1);
    if (text.empty()) {
        const char* user = std::getenv("USER");
        text = user && *user ? user : "default";
    }
    return text;
}

HCRYPTPROV handleOf(ProvContext* ctx)
{
    registerHandle(ctx, HandleKind::Provider);
    return reinterpret_cast<HCRYPTPROV>(ctx);
}

BOOL bytesOut(const std::string& text, BYTE* pbData, DWORD* pdwDataLen)
{
    return copyOut(text.c_str(), text.size() + 1, pbData, pdwDataLen);
}

BOOL enumContainers(ProvContext* ctx, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    std::lock_guard<std::mutex> lock(ctx->mutex);
    // The container list is a snapshot taken on CRYPT_FIRST or on the first call. Later calls walk
    // that snapshot.
    if ((dwFlags & CRYPT_FIRST) || !ctx->enumStarted) {
        ctx->enumList = listContainers(ctx->machine);
        ctx->enumIndex = 0;
        ctx->enumStarted = true;
    }
    if (!pbData) {
        // Sizing: the longest name, so one buffer serves the whole enumeration.
        if (ctx->enumIndex >= ctx->enumList.size())
            return fail(ERROR_NO_MORE_ITEMS);
        size_t longest = 0;
        // For example, the names "a" and "bcd" report 4. The sizing path does not move the cursor.
        for (const std::string& name : ctx->enumList)
            longest = std::max(longest, name.size() + 1);
        *pdwDataLen = static_cast<DWORD>(longest);
        return TRUE;
    }
    if (ctx->enumIndex >= ctx->enumList.size())
        return fail(ERROR_NO_MORE_ITEMS);
    if (!bytesOut(ctx->enumList[ctx->enumIndex], pbData, pdwDataLen))
        return FALSE;
    // The cursor moves only after a successful copy, so a retry after a too-small buffer gets the
    // same name.
    ++ctx->enumIndex;
    return TRUE;
}

}  // namespace

ProvContext::~ProvContext()
{
    // The context owns its key, so any longer-lived user must take its own reference first.
    EVP_PKEY_free(key);
}

ProvContext* provFromHandle(HCRYPTPROV handle)
{
    auto* ctx = reinterpret_cast<ProvContext*>(handle);
    // A zero handle fails with ERROR_INVALID_PARAMETER. A non-zero handle that is not registered
    // fails with ERROR_INVALID_HANDLE.
    if (!handle) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!isLiveHandle(ctx, HandleKind::Provider)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return ctx;
}

ProvContext* openContainerContext(const std::string& container, bool machine, DWORD type, const std::string& provName)
{
    auto* ctx = new ProvContext;
    ctx->machine = machine;
    ctx->container = container;
    ctx->type = type;
    ctx->provName = provName;
    // The key may be null when the container holds none. Callers needing a key check for it.
    ctx->key = readContainerKey(container, machine);
    registerHandle(ctx, HandleKind::Provider);
    return ctx;
}

EVP_PKEY* provPrivateKey(HCRYPTPROV prov)
{
    ProvContext* ctx = provFromHandle(prov);
    return ctx ? ctx->key : nullptr;
}

}  // namespace capi

using namespace capi;

BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider, DWORD dwProvType, DWORD dwFlags)
{
    if (!phProv)
        return fail(ERROR_INVALID_PARAMETER);
    *phProv = 0;
    if (dwFlags & ~kAcquireFlags)
        return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    // Must run before the provider lookup.
    ensureGostEngine();
    std::string provName;
    if (szProvider && *szProvider) {
        provName = toUtf8(szProvider);
        // ProviderEntry names may repeat with different types. An unknown name fails with
        // NTE_KEYSET_NOT_DEF, while a known name with no entry of the requested type fails with
        // NTE_PROV_TYPE_NO_MATCH.
        bool named = false, typed = false;
        for (const ProviderEntry& entry : offeredProviders()) {
            if (entry.name == provName) {
                named = true;
                typed = typed || entry.type == dwProvType;
            }
        }
        if (!named)
            return fail(static_cast<DWORD>(NTE_KEYSET_NOT_DEF));
        if (!typed)
            return fail(static_cast<DWORD>(NTE_PROV_TYPE_NO_MATCH));
    } else {
        provName = defaultProviderName(dwProvType, true);
        if (provName.empty())
            return fail(static_cast<DWORD>(NTE_PROV_TYPE_NOT_DEF));
    }
    const bool machine = (dwFlags & CRYPT_MACHINE_KEYSET) != 0;
    if (dwFlags & CRYPT_VERIFYCONTEXT) {
        // A verify-only context has no container, so it cannot be combined with creating or
        // deleting one.
        if (dwFlags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET))
            return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
        auto* ctx = new ProvContext;
        ctx->verifyOnly = true;
        ctx->machine = machine;
        ctx->type = dwProvType;
        ctx->provName = provName;
        *phProv = handleOf(ctx);
        return TRUE;
    }
    const std::string container = containerFromName(szContainer);
    if (!validContainerName(container))
        return fail(static_cast<DWORD>(NTE_BAD_KEYSET_PARAM));
    const bool exists = containerExists(container, machine);
    // Deleting returns TRUE without giving a handle; *phProv stays 0.
    if (dwFlags & CRYPT_DELETEKEYSET) {
        if (!exists)
            return fail(static_cast<DWORD>(NTE_BAD_KEYSET));
        if (!deleteContainer(container, machine))
            return fail(static_cast<DWORD>(NTE_PERM));
        return TRUE;
    }
    // A new container is created and then opened like an existing one.
    if (dwFlags & CRYPT_NEWKEYSET) {
        if (exists)
            return fail(static_cast<DWORD>(NTE_EXISTS));
        if (!createContainer(container, machine))
            return fail(static_cast<DWORD>(NTE_PERM));
    } else if (!exists) {
        return fail(static_cast<DWORD>(NTE_BAD_KEYSET));
    }
    *phProv = reinterpret_cast<HCRYPTPROV>(openContainerContext(container, machine, dwProvType, provName));
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags)
{
    ProvContext* ctx = provFromHandle(hProv);
    if (!ctx)
        return FALSE;
    // Flags are checked only after the handle is known to be live.
    if (dwFlags)
        return fail(static_cast<DWORD>(NTE_BAD_FLAGS));
    if (--ctx->refs == 0) {
        // The handle is unregistered before the delete, so a stale copy of it later fails
        // validation and is not used.
        unregisterHandle(ctx);
        delete ctx;
    }
    return TRUE;
}

BOOL CryptContextAddRef(HCRYPTPROV hProv, DWORD* pdwReserved, DWORD dwFlags)
{
    if (pdwReserved || dwFlags)
        return fail(ERROR_INVALID_PARAMETER);
    ProvContext* ctx = provFromHandle(hProv);
    if (!ctx)
        return FALSE;
    ++ctx->refs;
    return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV hProv, DWORD dwParam, BYTE* pbData, DWORD* pdwDataLen, DWORD dwFlags)
{
    ProvContext* ctx = provFromHandle(hProv);
    if (!ctx)
        return FALSE;
    if (!pdwDataLen)
        return fail(ERROR_INVALID_PARAMETER);
    switch (dwParam) {
    case PP_NAME:
        // The provider name is returned in CP1251 with a terminating NUL.
        return bytesOut(toCp1251(ctx->provName), pbData, pdwDataLen);
    case PP_CONTAINER:
    // The unique container name is the same as the plain container name. Verify-only contexts have
    // neither.
    case PP_UNIQUE_CONTAINER:
        if (ctx->verifyOnly)
            return fail(static_cast<DWORD>(NTE_BAD_KEYSET));
        return bytesOut(ctx->container, pbData, pdwDataLen);
    case PP_PROVTYPE:
        return copyOut(&ctx->type, sizeof(DWORD), pbData, pdwDataLen);
    case PP_IMPTYPE:
        return copyOut(&kImplSoftware, sizeof(DWORD), pbData, pdwDataLen);
    case PP_VERSION:
        return copyOut(&kProviderVersion, sizeof(DWORD), pbData, pdwDataLen);
    case PP_ENUMCONTAINERS:
        return enumContainers(ctx, pbData, pdwDataLen, dwFlags);
    default:
        return fail(static_cast<DWORD>(NTE_BAD_TYPE));
    }
}
