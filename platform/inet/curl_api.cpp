// Loading libcurl on first use.
#include "curl_api.h"

#include <dlfcn.h>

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

// F is deduced from the field passed in, so each symbol is cast to the type its own slot declares.
template <class F>
bool Resolve(void* lib, const char* name, F* out) {
    *out = reinterpret_cast<F>(dlsym(lib, name));
    return *out != nullptr;
}

// The chain stops at the first missing name, leaving the later slots unfilled.
bool ResolveAll(void* lib) {
    CurlApi& a = g_api;
    return Resolve(lib, "curl_global_init", &a.global_init) && Resolve(lib, "curl_easy_init", &a.easy_init) &&
           Resolve(lib, "curl_easy_cleanup", &a.easy_cleanup) && Resolve(lib, "curl_easy_reset", &a.easy_reset) &&
           Resolve(lib, "curl_easy_setopt", &a.easy_setopt) && Resolve(lib, "curl_easy_pause", &a.easy_pause) &&
           Resolve(lib, "curl_multi_init", &a.multi_init) && Resolve(lib, "curl_multi_cleanup", &a.multi_cleanup) &&
           Resolve(lib, "curl_multi_add_handle", &a.multi_add_handle) &&
           Resolve(lib, "curl_multi_remove_handle", &a.multi_remove_handle) &&
           Resolve(lib, "curl_multi_perform", &a.multi_perform) && Resolve(lib, "curl_multi_poll", &a.multi_poll) &&
           Resolve(lib, "curl_multi_wakeup", &a.multi_wakeup) &&
           Resolve(lib, "curl_multi_info_read", &a.multi_info_read) &&
           Resolve(lib, "curl_slist_append", &a.slist_append) && Resolve(lib, "curl_slist_free_all", &a.slist_free_all);
}

}  // namespace

// Returns null when loading failed. The outcome is settled once: later calls neither retry nor
// trace again, and callers that arrive during the first load wait for it.
const CurlApi* LoadCurl() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept for the life of the process: curl's TLS back ends do not
        // unload cleanly.
        void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        std::string failure;
        if (lib == nullptr) {
            // dlerror may return null, which must not be appended to a string.
            const char* why = dlerror();
            failure = std::string("cannot load libcurl: ") + (why != nullptr ? why : "not found");
        } else if (!ResolveAll(lib)) {
            failure = "cannot load libcurl: an entry point is missing";
        } else if (g_api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            failure = "cannot load libcurl: its initialisation failed";
        } else {
            // Set last, once every entry point is resolved and curl's global initialisation has
            // succeeded.
            g_loaded = &g_api;
            return;
        }
        OutputDebugStringW(device::FromUtf8("inet: " + failure).c_str());
    });
    return g_loaded;
}

// Does not load anything: call it only after LoadCurl has returned non-null.
const CurlApi& Curl() { return g_api; }

}  // namespace inet
