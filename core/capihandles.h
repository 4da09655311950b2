// Owning handles for the CryptoAPI objects: each frees what it holds when it goes out of scope.
#pragma once

#include <wincrypt.h>

#include <QtGlobal>

namespace capihandles {

// One owner of one handle: movable, not copyable; Close(handle) frees it.
template <typename Handle, void (*Close)(Handle)>
class UniqueHandle
{
public:
    UniqueHandle() = default;
    explicit UniqueHandle(Handle handle) : m_handle(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    Handle get() const { return m_handle; }
    // Gives the handle up without freeing it.
    Handle release()
    {
        const Handle handle = m_handle;
        m_handle = Handle();
        return handle;
    }
    // Frees the handle held, if any, and holds the new one.
    void reset(Handle handle = Handle())
    {
        if (m_handle)
            Close(m_handle);
        m_handle = handle;
    }
    explicit operator bool() const { return m_handle != Handle(); }

private:
    Handle m_handle = Handle();
};

inline void closeMsg(HCRYPTMSG msg)
{
    CryptMsgClose(msg);
}

inline void freeCert(PCCERT_CONTEXT cert)
{
    CertFreeCertificateContext(cert);
}

inline void destroyKey(HCRYPTKEY key)
{
    CryptDestroyKey(key);
}

inline void releaseProv(HCRYPTPROV prov)
{
    if (!CryptReleaseContext(prov, 0))
        qCritical("CryptReleaseContext error 0x%X", GetLastError());
}

}  // namespace capihandles

// A message handle; closed with CryptMsgClose.
class MsgHandle : public capihandles::UniqueHandle<HCRYPTMSG, capihandles::closeMsg>
{
public:
    using UniqueHandle::UniqueHandle;
};

// A key handle; destroyed with CryptDestroyKey.
class KeyHandle : public capihandles::UniqueHandle<HCRYPTKEY, capihandles::destroyKey>
{
public:
    using UniqueHandle::UniqueHandle;
};

// A provider handle; released with CryptReleaseContext, a failure logged as critical.
class ProvHandle : public capihandles::UniqueHandle<HCRYPTPROV, capihandles::releaseProv>
{
public:
    using UniqueHandle::UniqueHandle;
};

// A certificate store; closed with CertCloseStore and the flags given with it (none by default).
class StoreHandle
{
public:
    StoreHandle() = default;
    explicit StoreHandle(HCERTSTORE store, DWORD closeFlags = 0) : m_store(store), m_closeFlags(closeFlags) {}
    ~StoreHandle() { reset(); }
    StoreHandle(const StoreHandle&) = delete;
    StoreHandle& operator=(const StoreHandle&) = delete;
    StoreHandle(StoreHandle&& other) noexcept : m_store(other.release()), m_closeFlags(other.m_closeFlags) {}
    StoreHandle& operator=(StoreHandle&& other) noexcept
    {
        if (this != &other) {
            reset(other.release());
            m_closeFlags = other.m_closeFlags;
        }
        return *this;
    }

    HCERTSTORE get() const { return m_store; }
    HCERTSTORE release()
    {
        HCERTSTORE store = m_store;
        m_store = nullptr;
        return store;
    }
    void reset(HCERTSTORE store = nullptr)
    {
        if (m_store)
            CertCloseStore(m_store, m_closeFlags);
        m_store = store;
    }
    explicit operator bool() const { return m_store != nullptr; }

private:
    HCERTSTORE m_store = nullptr;
    DWORD m_closeFlags = 0;
};

// A certificate context; freed with CertFreeCertificateContext. A copy holds a duplicate of the same context.
class CertContextHandle : public capihandles::UniqueHandle<PCCERT_CONTEXT, capihandles::freeCert>
{
public:
    using UniqueHandle::UniqueHandle;
    CertContextHandle() = default;
    CertContextHandle(CertContextHandle&&) = default;
    CertContextHandle& operator=(CertContextHandle&&) = default;
    CertContextHandle(const CertContextHandle& other) : UniqueHandle(duplicate(other.get())) {}
    CertContextHandle& operator=(const CertContextHandle& other)
    {
        if (this != &other)
            reset(duplicate(other.get()));
        return *this;
    }

private:
    static PCCERT_CONTEXT duplicate(PCCERT_CONTEXT cert)
    {
        return cert ? CertDuplicateCertificateContext(cert) : nullptr;
    }
};
