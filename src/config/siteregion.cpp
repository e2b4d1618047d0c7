// One region of a site-list document.
#include "siteregion.h"

#include <cstring>
#include <new>

SiteRegion::SiteRegion() : serverPos(0), priorityCount(0) {
    std::memset(name, 0, sizeof(name));
    std::memset(priority, 0, sizeof(priority));
}

int SiteRegion::AddServer(LPCWSTR server) {
    if (server == nullptr) return -1;
    try {
        std::wstring copy(server);
        if (Utf16Units(copy) > kSiteServerMaxChars) return -1;
        servers.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

size_t Utf16Units(const std::wstring& text) {
    size_t units = 0;
    for (wchar_t c : text) units += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    return units;
}
