// libcurl as the HTTP client uses it, loaded the first time the client is
// opened rather than with the library: every start of the program links
// the client, and libcurl's thirty-odd libraries cost each start more
// than the program's own loading, even when nothing is downloaded.
#pragma once

#include <curl/curl.h>

namespace inet {

struct CurlApi {
    decltype(&::curl_global_init) global_init;
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_reset) easy_reset;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_pause) easy_pause;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
};

// The entry points, loaded and initialised once and kept; null when the
// library or one of them is missing (said once on the debug output).
const CurlApi* LoadCurl();
// The loaded entry points. Only for code that runs under a connection,
// which exists only once LoadCurl succeeded.
const CurlApi& Curl();

}  // namespace inet
