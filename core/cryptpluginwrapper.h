// The process-wide holder of the engine and of the token objects.
#pragma once

#include <map>

class CryptPlugin;
class PKCS11;

class CryptPluginWrapper
{
public:
    static CryptPluginWrapper* instance();
    // Does not delete the current wrapper; passing nullptr lets instance() create a new one.
    static void setInstance(CryptPluginWrapper* wrapper);

    ~CryptPluginWrapper();
    CryptPluginWrapper(const CryptPluginWrapper&) = delete;
    CryptPluginWrapper& operator=(const CryptPluginWrapper&) = delete;

    CryptPlugin* plugin() const;
    // Both setters take ownership and set the caller's pointer to nullptr.
    void setPlugin(CryptPlugin*& plugin);
    PKCS11* pkcs11(int type) const;
    void setPkcs11(int type, PKCS11*& token);

private:
    CryptPluginWrapper() = default;

    std::map<int, PKCS11*> m_tokens;
    CryptPlugin* m_plugin = nullptr;
};
