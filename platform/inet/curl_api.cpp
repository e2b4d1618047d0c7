// Loading libcurl on first use.
#include "curl_api.h"

#include <mutex>
#include <string>

#include "device.h"
#include "winbase.h"

namespace inet {

namespace {

// Filled in place by ResolveAll, so after a failed load it may hold some entry points and lack
// others; g_loaded tells whether it is usable.
CurlApi g_api;
const CurlApi* g_loaded = nullptr;

bool ResolveAll(void* lib) {
    using device::ResolveEntry;
    CurlApi& a = g_api;
    return ResolveEntry(lib, "curl_global_init", &a.global_init) && ResolveEntry(lib, "curl_easy_init", &a.easy_init) &&
           ResolveEntry(lib, "curl_easy_cleanup", &a.easy_cleanup) &&
           ResolveEntry(lib, "curl_easy_reset", &a.easy_reset) &&
           ResolveEntry(lib, "curl_easy_setopt", &a.easy_setopt) &&
           ResolveEntry(lib, "curl_easy_pause", &a.easy_pause) && ResolveEntry(lib, "curl_multi_init", &a.multi_init) &&
           ResolveEntry(lib, "curl_multi_cleanup", &a.multi_cleanup) &&
           ResolveEntry(lib, "curl_multi_add_handle", &a.multi_add_handle) &&
           ResolveEntry(lib, "curl_multi_remove_handle", &a.multi_remove_handle) &&
           ResolveEntry(lib, "curl_multi_perform", &a.multi_perform) &&
           ResolveEntry(lib, "curl_multi_poll", &a.multi_poll) &&
           ResolveEntry(lib, "curl_multi_wakeup", &a.multi_wakeup) &&
           ResolveEntry(lib, "curl_multi_info_read", &a.multi_info_read) &&
           ResolveEntry(lib, "curl_slist_append", &a.slist_append) &&
           ResolveEntry(lib, "curl_slist_free_all", &a.slist_free_all);
}

}  // namespace

const CurlApi* LoadCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept for the life of the process: curl's TLS back ends do not
        // unload cleanly.
        std::string failure;
        void* lib = device::OpenHostLibrary("libcurl.so.4", "libcurl", &failure);
        if (lib != nullptr) {
            if (!ResolveAll(lib))
                failure = "cannot load libcurl: an entry point is missing";
            else if (g_api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
                failure = "cannot load libcurl: its initialisation failed";
            else {
                g_loaded = &g_api;
                return;
            }
        }
        OutputDebugStringW(device::FromUtf8("inet: " + failure).c_str());
    });
    return g_loaded;
}

// Does not load anything: call it only after LoadCurl has returned non-null.
const CurlApi& Curl() { return g_api; }

}  // namespace inet
