/*
 * Keeps per-certificate properties — the key provider link, the friendly name and other blobs by
 * id — in a CertProps guarded by a mutex, and exposes them through the Get and Set property calls.
 * For certificates in system stores, the properties are written as "key=value" lines to a
 * <sha1>.props file next to the certificate's .cer file. serializeProps and parseProps are the two
 * halves of that text format. Set changes memory first and then persists the change. Get serves
 * SHA-1 from the DER and everything else from the stored set.
 */
#include "capi_core.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace capi {

namespace {

// Backslash, LF and CR are escaped so a value always stays on one line. For example, a newline
// becomes the two characters "\n".
std::string escape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

std::string unescape(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // "\n" and "\r" turn back into control characters. Any other escaped character stands for
        // itself, and a lone trailing backslash is kept.
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char n = text[++i];
            out += n == 'n' ? '\n' : n == 'r' ? '\r' : n;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<BYTE> fromHex(const std::string& hex)
{
    std::vector<BYTE> out;
    // Reads two digits at a time, so an odd trailing digit is dropped; "0aff" gives {0x0A, 0xFF}.
    // A pair that is not hex parses as 0.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<BYTE>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

DWORD toDword(const std::string& text)
{
    // Decimal only. Text that is not a number gives 0.
    return static_cast<DWORD>(std::strtoul(text.c_str(), nullptr, 10));
}

std::u16string wideUntilZero(const BYTE* data, size_t bytes)
{
    std::u16string out;
    // Reads UTF-16 units in host byte order. It stops at the first zero unit or at the end, and a
    // final odd byte is ignored.
    for (size_t i = 0; i + 1 < bytes; i += 2) {
        char16_t c;
        std::memcpy(&c, data + i, 2);
        if (!c)
            break;
        out += c;
    }
    return out;
}

size_t wideBytes(const std::u16string& text)
{
    // Counts the terminator: "ab" takes 6 bytes.
    return (text.size() + 1) * sizeof(char16_t);
}

// CRYPT_KEY_PROV_INFO laid out flat: the struct, then the container and provider names.
BOOL keyProvInfoOut(const KeyProvLink& link, void* pv, DWORD* pcb)
{
    // For example, container "ab" and provider "c" need sizeof(CRYPT_KEY_PROV_INFO) + 6 + 4 bytes.
    const size_t total = sizeof(CRYPT_KEY_PROV_INFO) + wideBytes(link.container) + wideBytes(link.provider);
    // With no buffer or too small a size, copyOut is given only the total.
    if (!pv || *pcb < total)
        return copyOut(nullptr, total, pv, pcb);
    auto* info = static_cast<CRYPT_KEY_PROV_INFO*>(pv);
    // The name pointers point into the caller's buffer, right after the struct, so the result
    // needs no separate allocation and lives as long as that buffer.
    auto* text = reinterpret_cast<char16_t*>(static_cast<BYTE*>(pv) + sizeof(CRYPT_KEY_PROV_INFO));
    std::memcpy(text, link.container.c_str(), wideBytes(link.container));
    info->pwszContainerName = text;
    text += link.container.size() + 1;
    std::memcpy(text, link.provider.c_str(), wideBytes(link.provider));
    info->pwszProvName = text;
    info->dwProvType = link.provType;
    info->dwFlags = link.flags;
    info->cProvParam = 0;
    info->rgProvParam = nullptr;
    info->dwKeySpec = link.keySpec;
    *pcb = static_cast<DWORD>(total);
    return TRUE;
}

}  // namespace

// Link fields are written only when a link exists. Other properties are written as
// "prop.<id>=<hex>".
std::string serializeProps(const CertProps& props)
{
    std::ostringstream out;
    if (props.hasKeyLink) {
        out << "container=" << escape(toUtf8(props.keyLink.container.c_str())) << '\n';
        out << "provider=" << escape(toUtf8(props.keyLink.provider.c_str())) << '\n';
        out << "provtype=" << props.keyLink.provType << '\n';
        out << "provflags=" << props.keyLink.flags << '\n';
        out << "keyspec=" << props.keyLink.keySpec << '\n';
    }
    if (props.hasFriendlyName)
        out << "friendlyname=" << escape(toUtf8(props.friendlyName.c_str())) << '\n';
    for (const auto& item : props.other)
        out << "prop." << item.first << '=' << toHex(item.second.data(), item.second.size()) << '\n';
    return out.str();
}

CertProps parseProps(const std::string& text)
{
    CertProps props;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Only the first '=' splits a line, so escaped values may contain '='. Lines without one
        // and unknown keys are skipped.
        if (eq == std::string::npos)
            continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "container") {
            // Only a "container" line marks the link as present. Provider and other link lines
            // load their values but do not set hasKeyLink on their own.
            props.hasKeyLink = true;
            props.keyLink.container = toUtf16(unescape(value));
        } else if (key == "provider") {
            props.keyLink.provider = toUtf16(unescape(value));
        } else if (key == "provtype") {
            props.keyLink.provType = toDword(value);
        } else if (key == "provflags") {
            props.keyLink.flags = toDword(value);
        } else if (key == "keyspec") {
            props.keyLink.keySpec = toDword(value);
        } else if (key == "friendlyname") {
            props.hasFriendlyName = true;
            props.friendlyName = toUtf16(unescape(value));
        } else if (key.compare(0, 5, "prop.") == 0) {
            // For example, "prop.11=0aff" stores {0x0A, 0xFF} under id 11.
            props.other[toDword(key.substr(5))] = fromHex(value);
        }
    }
    return props;
}

bool persistProps(CertContextImpl* impl)
{
    Store* store = impl->store;
    // Certificates outside a system store, or without a .cer file on disk, have nothing to
    // persist, and this counts as success.
    if (!store || !store->system)
        return true;
    const std::string base = store->folder + "/" + impl->data->sha1;
    if (!fileExists(base + ".cer"))
        return true;
    std::string text;
    {
        std::lock_guard<std::mutex> lock(impl->props->mutex);
        // Serializes under the lock but writes the file after releasing it.
        text = serializeProps(impl->props->props);
    }
    const bool ok = writeFileAtomic(base + ".props", std::vector<BYTE>(text.begin(), text.end()), 0644);
    // Called whether or not the write succeeded.
    folderWritten();
    return ok;
}

}  // namespace capi

using namespace capi;

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, void* pvData, DWORD* pcbData)
{
    if (!pCertContext || !pcbData)
        return fail(static_cast<DWORD>(E_INVALIDARG));
    CertContextImpl* impl = certImpl(pCertContext);
    if (dwPropId == CERT_SHA1_HASH_PROP_ID) {
        // The SHA-1 is computed from the DER on each request rather than read from the stored
        // properties.
        const std::vector<BYTE> hash = sha1Of(impl->data->der.data(), impl->data->der.size());
        return copyOut(hash.data(), hash.size(), pvData, pcbData);
    }
    std::lock_guard<std::mutex> lock(impl->props->mutex);
    const CertProps& props = impl->props->props;
    switch (dwPropId) {
    case CERT_KEY_PROV_INFO_PROP_ID:
        if (!props.hasKeyLink)
            break;
        return keyProvInfoOut(props.keyLink, pvData, pcbData);
    case CERT_KEY_SPEC_PROP_ID:
        if (!props.hasKeyLink)
            break;
        return copyOut(&props.keyLink.keySpec, sizeof(DWORD), pvData, pcbData);
    case CERT_FRIENDLY_NAME_PROP_ID:
        if (!props.hasFriendlyName)
            break;
        // The friendly name is returned as UTF-16 with its terminator.
        return copyOut(props.friendlyName.c_str(), wideBytes(props.friendlyName), pvData, pcbData);
    default: {
        const auto it = props.other.find(dwPropId);
        if (it == props.other.end())
            break;
        return copyOut(it->second.data(), it->second.size(), pvData, pcbData);
    }
    }
    // Reached only when the requested property is not set.
    return fail(static_cast<DWORD>(CRYPT_E_NOT_FOUND));
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT pCertContext, DWORD dwPropId, DWORD, const void* pvData)
{
    if (!pCertContext || dwPropId == 0)
        return fail(static_cast<DWORD>(E_INVALIDARG));
    CertContextImpl* impl = certImpl(pCertContext);
    // A read-only system store refuses every change, including the ones accepted below without
    // storing anything.
    if (impl->store && impl->store->system && impl->store->readOnly)
        return fail(ERROR_ACCESS_DENIED);
    switch (dwPropId) {
    case CERT_SHA1_HASH_PROP_ID:
    case CERT_KEY_PROV_HANDLE_PROP_ID:
    case CERT_KEY_CONTEXT_PROP_ID:
        // Computed from the certificate or tied to a live handle: nothing to keep.
        return TRUE;
    default:
        break;
    }
    {
        std::lock_guard<std::mutex> lock(impl->props->mutex);
        CertProps& props = impl->props->props;
        if (dwPropId == CERT_KEY_PROV_INFO_PROP_ID) {
            // A null pvData removes the link; the link is reset either way so no old fields
            // survive.
            props.hasKeyLink = pvData != nullptr;
            props.keyLink = KeyProvLink();
            if (pvData) {
                const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(pvData);
                props.keyLink.container = info->pwszContainerName ? info->pwszContainerName : u"";
                props.keyLink.provider = info->pwszProvName ? info->pwszProvName : u"";
                props.keyLink.provType = info->dwProvType;
                props.keyLink.flags = info->dwFlags;
                props.keyLink.keySpec = info->dwKeySpec;
            }
        } else if (dwPropId == CERT_FRIENDLY_NAME_PROP_ID) {
            const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
            // A blob with null pbData sets an empty friendly name that still counts as present.
            // Only a null blob removes the name.
            props.hasFriendlyName = blob != nullptr;
            props.friendlyName = blob && blob->pbData ? wideUntilZero(blob->pbData, blob->cbData) : std::u16string();
        } else if (pvData) {
            const auto* blob = static_cast<const CRYPT_DATA_BLOB*>(pvData);
            props.other[dwPropId] =
                blob->pbData ? std::vector<BYTE>(blob->pbData, blob->pbData + blob->cbData) : std::vector<BYTE>();
        } else {
            props.other.erase(dwPropId);
        }
    }
    // A failed write still leaves the in-memory change in place.
    if (!persistProps(impl))
        return fail(static_cast<DWORD>(CRYPT_E_FILE_ERROR));
    return TRUE;
}
