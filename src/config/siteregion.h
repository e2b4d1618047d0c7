// One region of a site-list document: its name, priority list, country
// codes and servers.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <windows.h>

// Names, priority tokens and country codes are at most this many UTF-16
// code units; their fields hold one more for the NUL.
constexpr size_t kSiteTokenChars = 3;
constexpr size_t kSitePriorityTokens = 10;
// A server text longer than this rejects the whole document.
constexpr size_t kSiteServerMaxChars = 255;

class SiteRegion {
public:
    SiteRegion();

    // Appends a copy of the server text; -1 when it is longer than
    // kSiteServerMaxChars or memory runs out.
    int AddServer(LPCWSTR server);

    WCHAR name[kSiteTokenChars + 1];  // empty: the slot is free
    WCHAR priority[kSitePriorityTokens][kSiteTokenChars + 1];
    size_t serverPos;  // position in servers while they are copied out
    std::vector<std::wstring> servers;
    std::vector<std::wstring> countries;
    LONG priorityCount;  // entries of priority filled, 0 to 10
};
