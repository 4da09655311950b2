// libcurl's functions for code that calls them by name (the desktop program's network clients), bound when first
// called: a program linking these instead of libcurl starts without mapping libcurl and the libraries behind it,
// which a later start of the desktop program that only hands its request over never uses. Built with hidden
// symbols, so they serve the library or program they are linked into and stand in for nobody else's libcurl.
// Without libcurl every call fails as libcurl does when it cannot start: no handles, CURLE_FAILED_INIT.
#define CURL_DISABLE_TYPECHECK
#include "curlapi.h"

#include <cstdarg>

namespace {

const inet::CurlApi* api()
{
    return inet::curlApi();
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    const inet::CurlApi* a = api();
    return a ? a->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init()
{
    const inet::CurlApi* a = api();
    return a ? a->easy_init() : nullptr;
}

// The one value after the option is read with the type the option's number says, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...)
{
    const inet::CurlApi* a = api();
    if (!a)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        result = a->easy_setopt(curl, option, va_arg(arguments, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        result = a->easy_setopt(curl, option, va_arg(arguments, void*));
    else if (option < CURLOPTTYPE_OFF_T)
        result = a->easy_setopt(curl, option, va_arg(arguments, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        result = a->easy_setopt(curl, option, va_arg(arguments, curl_off_t));
    else
        result = a->easy_setopt(curl, option, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

// Every piece of information is written through the one pointer after it.
CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...)
{
    const inet::CurlApi* a = api();
    if (!a)
        return CURLE_FAILED_INIT;
    va_list arguments;
    va_start(arguments, info);
    const CURLcode result = a->easy_getinfo(curl, info, va_arg(arguments, void*));
    va_end(arguments);
    return result;
}

void curl_easy_cleanup(CURL* curl)
{
    if (const inet::CurlApi* a = api())
        a->easy_cleanup(curl);
}

const char* curl_easy_strerror(CURLcode code)
{
    const inet::CurlApi* a = api();
    return a ? a->easy_strerror(code) : "Failed initialization";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text)
{
    const inet::CurlApi* a = api();
    return a ? a->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list)
{
    if (const inet::CurlApi* a = api())
        a->slist_free_all(list);
}

CURLM* curl_multi_init()
{
    const inet::CurlApi* a = api();
    return a ? a->multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl)
{
    const inet::CurlApi* a = api();
    return a ? a->multi_add_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl)
{
    const inet::CurlApi* a = api();
    return a ? a->multi_remove_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running)
{
    const inet::CurlApi* a = api();
    return a ? a->multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, curl_waitfd* extra, unsigned int count, int timeoutMs, int* ready)
{
    const inet::CurlApi* a = api();
    return a ? a->multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi)
{
    const inet::CurlApi* a = api();
    return a ? a->multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* queued)
{
    const inet::CurlApi* a = api();
    return a ? a->multi_info_read(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi)
{
    const inet::CurlApi* a = api();
    return a ? a->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}
}
