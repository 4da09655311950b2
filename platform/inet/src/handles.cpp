/*
 * Keeps the set of live handles and converts UTF-16 text to UTF-8. track puts each handle it is
 * given into a mutex-guarded set. lookUp accepts a pointer only while it is in that set and of the
 * requested kind, so a closed or foreign pointer yields null. InternetCloseHandle removes the
 * handle under the lock and deletes it after the lock is released.
 */
#include "inet_internal.h"

#include <mutex>
#include <set>

namespace inet {

namespace {
std::mutex g_mutex;
// Holds each handle from track until InternetCloseHandle removes and deletes it.
std::set<Handle*> g_live;
}  // namespace

Handle* lookUp(HINTERNET hInternet, HandleKind kind)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_live.find(static_cast<Handle*>(hInternet));
    if (it == g_live.end() || (*it)->kind != kind)
        return nullptr;
    return *it;
}

HINTERNET track(Handle* handle)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_live.insert(handle);
    return handle;
}

std::string toUtf8(LPCWSTR text, long length)
{
    std::string out;
    if (!text)
        return out;
    // Stops at the first zero unit when length is negative, otherwise after length units.
    for (long i = 0; length < 0 ? text[i] != 0 : i < length; ++i) {
        uint32_t c = text[i];
        // A high surrogate followed by a low one joins into one code point: D83D DE00 gives
        // 0x1F600, written as F0 9F 98 80. The bound check keeps a counted string from being read
        // one unit past its end.
        if (c >= 0xD800 && c <= 0xDBFF && (length < 0 || i + 1 < length) && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // For example 0xE9 needs two bytes, C3 A9.
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace inet

using namespace inet;

HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                        DWORD /*dwFlags*/)
{
    // dwFlags is not used.
    if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG && dwAccessType != INTERNET_OPEN_TYPE_DIRECT
        && dwAccessType != INTERNET_OPEN_TYPE_PROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null agent, proxy or bypass string becomes empty.
    auto* session = new Session;
    session->agent = toUtf8(lpszAgent);
    session->accessType = dwAccessType;
    session->proxy = toUtf8(lpszProxy);
    session->proxyBypass = toUtf8(lpszProxyBypass);
    SetLastError(ERROR_SUCCESS);
    return track(session);
}

BOOL InternetCloseHandle(HINTERNET hInternet)
{
    Handle* handle = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_live.find(static_cast<Handle*>(hInternet));
        if (it != g_live.end()) {
            handle = *it;
            g_live.erase(it);
        }
    }
    if (!handle) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The virtual destructor lets a Session or Request be deleted through its base.
    delete handle;
    return TRUE;
}
