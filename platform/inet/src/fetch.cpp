/*
 * Downloads one URL over HTTP or HTTPS with libcurl into a byte vector and reports failure as a
 * WinINet error code through SetLastError. fetch sets up an easy handle from the Session (user
 * agent, proxy mode) and the caller's flags. libcurl then feeds onHeader and onData, which share
 * one Sink that counts header lines and caps the body size. The handle and header list are
 * released right after the transfer, before its outcome is judged. A transfer error or a status
 * outside 200–299 leaves the body empty and returns false.
 */
#include "curlapi.h"
#include "inet_internal.h"

#include <algorithm>

namespace inet {

namespace {

// Connecting may take up to 10 s, and the whole transfer, redirects included, up to 30 s.
const long kConnectTimeoutMs = 10000;
const long kTotalTimeoutMs = 30000;
// A transfer that moves less than a byte a second for this long has stalled.
const long kIdleSeconds = 10;
// Header lines of a response; a server sending more is not answering what was asked.
const int kMaxHeaders = 1000;
// A revocation list or a certificate; anything larger is not what was asked for.
const size_t kMaxBody = 64u * 1024 * 1024;

// Both callbacks receive it through the HEADERDATA and WRITEDATA pointers; it lives on fetch's
// stack for the length of easy_perform.
struct Sink
{
    // The caller's vector; chunks are appended, so whatever it already holds counts towards
    // kMaxBody.
    std::vector<BYTE>* body;
    // Set when onData refuses a chunk, so fetch can tell this abort apart from other write errors.
    bool tooLarge = false;
    // Header lines seen since the most recent status line.
    int headers = 0;
    bool tooManyHeaders = false;
};

// libcurl calls this once per header line of size*count bytes; returning anything but that count
// aborts the transfer. Each "HTTP/" status line resets the counter, so after a redirect the
// 1000-line limit starts afresh for the next response.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // A status line (after "100 Continue" or a redirect) starts a new set.
    if (n >= 5 && std::equal(data, data + 5, "HTTP/"))
        sink->headers = 0;
    else if (++sink->headers > kMaxHeaders) {
        // The 1001st line of one response aborts the transfer, and the flag picks the error fetch
        // reports.
        sink->tooManyHeaders = true;
        return 0;
    }
    return n;
}

size_t onData(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    // The whole chunk is refused, not truncated: with 64 MiB minus 10 bytes stored, a 16-byte
    // chunk fails the transfer.
    if (sink->body->size() + n > kMaxBody) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body->insert(sink->body->end(), data, data + n);
    return n;
}

// Codes not listed, including the write error from a refused callback, become
// ERROR_INTERNET_CONNECTION_ABORTED.
DWORD errorFor(CURLcode code)
{
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT:
        return ERROR_INTERNET_INVALID_URL;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        return ERROR_INTERNET_CONNECTION_RESET;
    default:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

}  // namespace

bool fetch(const Session& session, const std::string& url, const std::vector<std::string>& headers, DWORD flags,
           std::vector<BYTE>* body)
{
    const CurlApi* api = curlApi();
    if (!api) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return false;
    }
    CURL* curl = api->easy_init();
    if (!curl) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // slist_append returns the new head of the list, so each result is kept.
    curl_slist* headerList = nullptr;
    for (const std::string& h : headers)
        headerList = api->slist_append(headerList, h.c_str());

    Sink sink{body};
    api->easy_setopt(curl, CURLOPT_URL, url.c_str());
    // Limiting both the first request and redirect targets to http and https keeps a redirect from
    // switching to another scheme.
    api->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    api->easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
    api->easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    api->easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    api->easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    // Together with the next option, fewer than 1 byte per second for 10 s in a row aborts the
    // transfer as a timeout.
    api->easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    api->easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kIdleSeconds);
    // Keeps libcurl from using signals for its timeouts.
    api->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    api->easy_setopt(curl, CURLOPT_USERAGENT, session.agent.c_str());
    api->easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    api->easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    api->easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    api->easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    api->easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
    // INTERNET_OPEN_TYPE_PRECONFIG sets no proxy option and leaves libcurl's defaults in place.
    if (session.accessType == INTERNET_OPEN_TYPE_DIRECT) {
        // "*" turns proxying off for every host.
        api->easy_setopt(curl, CURLOPT_NOPROXY, "*");
    } else if (session.accessType == INTERNET_OPEN_TYPE_PROXY) {
        api->easy_setopt(curl, CURLOPT_PROXY, session.proxy.c_str());
        if (!session.proxyBypass.empty())
            api->easy_setopt(curl, CURLOPT_NOPROXY, session.proxyBypass.c_str());
    }

    const CURLcode code = api->easy_perform(curl);
    long status = 0;
    // The status has to be read before easy_cleanup frees the handle; it stays 0 when no response
    // arrived.
    api->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The header list may be freed only once libcurl has finished the transfer that uses it.
    api->slist_free_all(headerList);
    api->easy_cleanup(curl);

    if (code != CURLE_OK) {
        body->clear();
        // The Sink flags are checked first because a refused callback shows up only as a generic
        // libcurl write error.
        SetLastError(sink.tooLarge         ? ERROR_NOT_ENOUGH_MEMORY
                     : sink.tooManyHeaders ? ERROR_HTTP_INVALID_SERVER_RESPONSE
                                           : errorFor(code));
        return false;
    }
    // For example a 404, or a 301 when INTERNET_FLAG_NO_AUTO_REDIRECT turned following off, fails
    // here.
    if (status < 200 || status > 299) {
        body->clear();
        SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return false;
    }
    return true;
}

}  // namespace inet
