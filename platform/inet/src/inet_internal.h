// Handles of the inet library. Not installed, not used outside platform/inet.
#pragma once

#include "wininet.h"

#include <string>
#include <vector>

namespace inet {

enum class HandleKind
{
    Session,
    Request
};

struct Handle
{
    explicit Handle(HandleKind k) : kind(k) {}
    virtual ~Handle() = default;
    const HandleKind kind;
};

struct Session : Handle
{
    Session() : Handle(HandleKind::Session) {}
    std::string agent;
    DWORD accessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string proxy;
    std::string proxyBypass;
};

struct Request : Handle
{
    Request() : Handle(HandleKind::Request) {}
    std::vector<BYTE> body;
    size_t position = 0;
};

// The live handle behind hInternet when it is of the given kind, else null.
Handle* lookUp(HINTERNET hInternet, HandleKind kind);
// Records a new handle as live and returns it as HINTERNET.
HINTERNET track(Handle* handle);

// UTF-16 text (length characters, or up to the terminator when length is -1) as UTF-8.
std::string toUtf8(LPCWSTR text, long length = -1);

// Fetches url into body; false with the last error set on failure or a status other than 2xx.
bool fetch(const Session& session, const std::string& url, const std::vector<std::string>& headers, DWORD flags,
           std::vector<BYTE>* body);

}  // namespace inet
