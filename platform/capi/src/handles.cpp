#include "capi_core.h"

#include <unordered_map>

namespace {

// The registry is split by address, so that threads working on handles of their own seldom wait for each other.
constexpr size_t Shards = 64;

struct alignas(64) Shard
{
    std::mutex mutex;
    std::unordered_map<const void*, capi::HandleKind> handles;
};

Shard& shardOf(const void* handle)
{
    static Shard shards[Shards];
    return shards[(reinterpret_cast<uintptr_t>(handle) >> 4) % Shards];
}

}  // namespace

namespace capi {

void registerHandle(const void* handle, HandleKind kind)
{
    Shard& shard = shardOf(handle);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.handles[handle] = kind;
}

void unregisterHandle(const void* handle)
{
    Shard& shard = shardOf(handle);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.handles.erase(handle);
}

bool isLiveHandle(const void* handle, HandleKind kind)
{
    Shard& shard = shardOf(handle);
    std::lock_guard<std::mutex> lock(shard.mutex);
    const auto it = shard.handles.find(handle);
    return it != shard.handles.end() && it->second == kind;
}

}  // namespace capi
