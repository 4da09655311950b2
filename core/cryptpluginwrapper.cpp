/*
 * Keeps one process-wide CryptPluginWrapper together with the engine and token objects it owns.
 * instance() creates the wrapper lazily under a mutex, and setInstance swaps the pointer without
 * deleting the old wrapper. The destructor deletes every owned object and clears the global
 * pointer only if it still points at this wrapper.
 */
#include "cryptpluginwrapper.h"

#include "cryptplugin.h"
#include "pkcs11.h"

#include <mutex>

namespace {
CryptPluginWrapper* s_instance = nullptr;
std::mutex s_instanceMutex;
}  // namespace

CryptPluginWrapper* CryptPluginWrapper::instance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (!s_instance)
        s_instance = new CryptPluginWrapper();
    return s_instance;
}

void CryptPluginWrapper::setInstance(CryptPluginWrapper* wrapper)
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    s_instance = wrapper;
}

CryptPluginWrapper::~CryptPluginWrapper()
{
    for (auto& entry : m_tokens)
        delete entry.second;
    m_tokens.clear();
    delete m_plugin;
    m_plugin = nullptr;
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance == this)
        s_instance = nullptr;
}

CryptPlugin* CryptPluginWrapper::plugin() const
{
    return m_plugin;
}

// Takes ownership: the previous engine is deleted unless it is the same object, and the caller's
// pointer is set to null so it is not deleted twice.
void CryptPluginWrapper::setPlugin(CryptPlugin*& plugin)
{
    if (m_plugin != plugin)
        delete m_plugin;
    m_plugin = plugin;
    plugin = nullptr;
}

PKCS11* CryptPluginWrapper::pkcs11(int type) const
{
    auto it = m_tokens.find(type);
    return it == m_tokens.end() ? nullptr : it->second;
}

void CryptPluginWrapper::setPkcs11(int type, PKCS11*& token)
{
    auto it = m_tokens.find(type);
    // Per type, the same rule holds: a different earlier token is deleted, and the caller's
    // pointer is set to null.
    if (it != m_tokens.end() && it->second != token)
        delete it->second;
    m_tokens[type] = token;
    token = nullptr;
}
