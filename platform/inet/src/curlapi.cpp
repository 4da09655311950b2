/*
 * Loads libcurl.so.4 at the first call and binds each libcurl function the program uses into one
 * CurlApi table. It then runs curl_global_init. The table, or null when any step failed, is
 * returned to every later caller for the life of the process.
 */
#include "curlapi.h"

#include <dlfcn.h>

#include <mutex>

namespace inet {

namespace {

// Looks the symbol up by name and casts it to the member's function type; false when it is
// missing.
template <typename Function>
bool bind(void* library, const char* name, Function* function)
{
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

}  // namespace

const CurlApi* curlApi()
{
    static std::once_flag once;
    static CurlApi api;
    static bool loaded = false;
    // call_once makes concurrent first callers wait for the one load.
    std::call_once(once, [] {
        // RTLD_NOW resolves all of libcurl's symbols at load. RTLD_LOCAL keeps them out of the
        // lookup of later-loaded code.
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return;
        // The && chain stops at the first missing symbol, leaving loaded false. curl_global_init
        // runs only when every function is bound, and its failure also leaves loaded false.
        loaded = bind(library, "curl_global_init", &api.global_init) && bind(library, "curl_easy_init", &api.easy_init)
                 && bind(library, "curl_easy_setopt", &api.easy_setopt)
                 && bind(library, "curl_easy_perform", &api.easy_perform)
                 && bind(library, "curl_easy_getinfo", &api.easy_getinfo)
                 && bind(library, "curl_easy_cleanup", &api.easy_cleanup)
                 && bind(library, "curl_slist_append", &api.slist_append)
                 && bind(library, "curl_slist_free_all", &api.slist_free_all)
                 && bind(library, "curl_easy_strerror", &api.easy_strerror)
                 && bind(library, "curl_multi_init", &api.multi_init)
                 && bind(library, "curl_multi_add_handle", &api.multi_add_handle)
                 && bind(library, "curl_multi_remove_handle", &api.multi_remove_handle)
                 && bind(library, "curl_multi_perform", &api.multi_perform)
                 && bind(library, "curl_multi_poll", &api.multi_poll)
                 && bind(library, "curl_multi_wakeup", &api.multi_wakeup)
                 && bind(library, "curl_multi_info_read", &api.multi_info_read)
                 && bind(library, "curl_multi_cleanup", &api.multi_cleanup)
                 && api.global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    });
    // Null means libcurl is unusable for the rest of the process.
    return loaded ? &api : nullptr;
}

}  // namespace inet
