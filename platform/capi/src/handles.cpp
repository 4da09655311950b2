#include "capi_core.h"

#include <unordered_map>

namespace {

std::mutex& handleMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<const void*, capi::HandleKind>& liveHandles()
{
    static std::unordered_map<const void*, capi::HandleKind> handles;
    return handles;
}

}  // namespace

namespace capi {

void registerHandle(const void* handle, HandleKind kind)
{
    std::lock_guard<std::mutex> lock(handleMutex());
    liveHandles()[handle] = kind;
}

void unregisterHandle(const void* handle)
{
    std::lock_guard<std::mutex> lock(handleMutex());
    liveHandles().erase(handle);
}

bool isLiveHandle(const void* handle, HandleKind kind)
{
    std::lock_guard<std::mutex> lock(handleMutex());
    const auto it = liveHandles().find(handle);
    return it != liveHandles().end() && it->second == kind;
}

}  // namespace capi
