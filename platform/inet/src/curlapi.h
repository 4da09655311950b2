// libcurl, loaded when the first download starts: a program that downloads nothing never maps it.
#pragma once

#include <curl/curl.h>

namespace inet {

struct CurlApi
{
    decltype(&curl_global_init) global_init;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
};

// The library's functions, loaded and initialised once per process; null when it cannot be loaded.
const CurlApi* curlApi();

}  // namespace inet
