// Flat layout of decoded structures: the structure first, then every string and array it points to, all in the
// caller's buffer. A layout function runs twice over the same decoded object: once to measure (writes go to
// scratch memory) and once to fill the caller's buffer.
#pragma once

#include "capi_internal.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace capi {

class FlatLayout
{
public:
    explicit FlatLayout(BYTE* base) : m_base(base) {}

    size_t size() const { return m_offset; }

    // Zeroed room for n objects of T, aligned for T.
    template <typename T>
    T* reserve(size_t n = 1)
    {
        return static_cast<T*>(reserveBytes(sizeof(T) * n, alignof(T)));
    }

    void* reserveBytes(size_t size, size_t align)
    {
        m_offset = (m_offset + align - 1) / align * align;
        void* p;
        if (m_base) {
            p = m_base + m_offset;
        } else {
            m_scratch.emplace_back(new BYTE[size ? size : 1]);
            p = m_scratch.back().get();
        }
        std::memset(p, 0, size);
        m_offset += size;
        return p;
    }

    // A copy of the bytes; the blob points to it.
    void blob(const BYTE* data, size_t len, CRYPT_DATA_BLOB* out)
    {
        BYTE* p = reserve<BYTE>(len);
        if (len)
            std::memcpy(p, data, len);
        out->cbData = static_cast<DWORD>(len);
        out->pbData = len ? p : nullptr;
    }

    void blob(const std::vector<BYTE>& data, CRYPT_DATA_BLOB* out) { blob(data.data(), data.size(), out); }

    LPSTR string(const std::string& text)
    {
        char* p = reserve<char>(text.size() + 1);
        std::memcpy(p, text.c_str(), text.size() + 1);
        return p;
    }

    LPWSTR wstring(const std::u16string& text)
    {
        WCHAR* p = reserve<WCHAR>(text.size() + 1);
        std::memcpy(p, text.c_str(), (text.size() + 1) * sizeof(WCHAR));
        return p;
    }

    // The dotted text of an object identifier.
    LPSTR oid(const ASN1_OBJECT* obj) { return string(oidText(obj)); }

    static std::string oidText(const ASN1_OBJECT* obj)
    {
        char buf[128];
        int n = OBJ_obj2txt(buf, sizeof(buf), obj, 1);
        if (n <= 0)
            return std::string();
        if (n < static_cast<int>(sizeof(buf)))
            return std::string(buf, static_cast<size_t>(n));
        std::string big(static_cast<size_t>(n) + 1, '\0');
        OBJ_obj2txt(&big[0], n + 1, obj, 1);
        big.resize(static_cast<size_t>(n));
        return big;
    }

private:
    BYTE* m_base;
    size_t m_offset = 0;
    std::vector<std::unique_ptr<BYTE[]>> m_scratch;
};

// Runs a layout function under the sizing protocol: a null buffer asks for the size, a short one fails with
// ERROR_MORE_DATA, and in both cases *pcb receives the size needed.
BOOL finishDecode(const std::function<void(FlatLayout&)>& layout, void* pvStructInfo, DWORD* pcbStructInfo);

// The DER encoding of an ASN.1 value (i2d); empty on failure.
template <typename T, typename F>
std::vector<BYTE> derOf(const T* value, F i2d)
{
    std::vector<BYTE> out;
    int len = i2d(const_cast<T*>(value), nullptr);
    if (len <= 0)
        return out;
    out.resize(static_cast<size_t>(len));
    BYTE* p = out.data();
    i2d(const_cast<T*>(value), &p);
    return out;
}

// Layouts of the decoded types, each writing its structure at the current position of the layout.
void layoutAltNameEntry(FlatLayout& out, const GENERAL_NAME* name, CERT_ALT_NAME_ENTRY* entry);
void layoutAltNames(FlatLayout& out, const GENERAL_NAMES* names, CERT_ALT_NAME_INFO* info);

// Decoders by structure type; each returns FALSE with the last error set on bad input.
BOOL decodeName(const BYTE* der, DWORD len, bool unicode, void* pv, DWORD* pcb);
BOOL decodeNameValue(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeTime(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeSignerInfo(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeCrlDistPoints(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeCertPolicies(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeAuthorityInfoAccess(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeKeyUsage(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeEnhancedKeyUsage(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeEnumerated(const BYTE* der, DWORD len, void* pv, DWORD* pcb);
BOOL decodeBasicConstraints2(const BYTE* der, DWORD len, void* pv, DWORD* pcb);

}  // namespace capi
