#include "inet_internal.h"

#include <curl/curl.h>

#include <mutex>

namespace inet {

namespace {

const long kConnectTimeoutMs = 10000;
const long kTotalTimeoutMs = 30000;
// A revocation list or a certificate; anything larger is not what was asked for.
const size_t kMaxBody = 64u * 1024 * 1024;

struct Sink
{
    std::vector<BYTE>* body;
    bool tooLarge = false;
};

size_t onData(char* data, size_t size, size_t count, void* user)
{
    auto* sink = static_cast<Sink*>(user);
    const size_t n = size * count;
    if (sink->body->size() + n > kMaxBody) {
        sink->tooLarge = true;
        return 0;
    }
    sink->body->insert(sink->body->end(), data, data + n);
    return n;
}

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
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    CURL* curl = curl_easy_init();
    if (!curl) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    curl_slist* headerList = nullptr;
    for (const std::string& h : headers)
        headerList = curl_slist_append(headerList, h.c_str());

    Sink sink{body};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, (flags & INTERNET_FLAG_NO_AUTO_REDIRECT) ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, session.agent.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (session.accessType == INTERNET_OPEN_TYPE_DIRECT) {
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    } else if (session.accessType == INTERNET_OPEN_TYPE_PROXY) {
        curl_easy_setopt(curl, CURLOPT_PROXY, session.proxy.c_str());
        if (!session.proxyBypass.empty())
            curl_easy_setopt(curl, CURLOPT_NOPROXY, session.proxyBypass.c_str());
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK) {
        body->clear();
        SetLastError(sink.tooLarge ? ERROR_NOT_ENOUGH_MEMORY : errorFor(code));
        return false;
    }
    if (status < 200 || status > 299) {
        body->clear();
        SetLastError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
        return false;
    }
    return true;
}

}  // namespace inet
