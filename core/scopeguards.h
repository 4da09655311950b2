// Scope guards for key and provider handles.
#pragma once

#include <wincrypt.h>

#include <QtGlobal>

// Destroys the key it holds when it goes out of scope.
class KeyGuard
{
public:
    explicit KeyGuard(HCRYPTKEY* key) : m_key(key) {}
    ~KeyGuard()
    {
        if (m_key && *m_key)
            CryptDestroyKey(*m_key);
    }
    KeyGuard(const KeyGuard&) = delete;
    KeyGuard& operator=(const KeyGuard&) = delete;

private:
    HCRYPTKEY* m_key;
};

// Releases the provider handle it holds when it goes out of scope.
class ProviderGuard
{
public:
    explicit ProviderGuard(HCRYPTPROV provider) : m_provider(provider) {}
    ~ProviderGuard()
    {
        if (m_provider && !CryptReleaseContext(m_provider, 0))
            qCritical("CryptReleaseContext error 0x%X", GetLastError());
    }
    ProviderGuard(const ProviderGuard&) = delete;
    ProviderGuard& operator=(const ProviderGuard&) = delete;

private:
    HCRYPTPROV m_provider;
};
