// One region of a site-list document.
#include "siteregion.h"

#include <cstring>
#include <new>

#include "device.h"

SiteRegion::SiteRegion() : serverPos(0), priorityCount(0) {
    std::memset(name, 0, sizeof(name));
    std::memset(priority, 0, sizeof(priority));
}

int SiteRegion::AddServer(LPCWSTR server) {
    if (server == nullptr) return -1;
    try {
        // Length is counted in UTF-16 code units, so a character beyond U+FFFF uses two of the
        // 255. A refused text leaves the servers as they were.
        std::wstring copy(server);
        if (device::Utf16Length(copy) > kSiteServerMaxChars) return -1;
        servers.push_back(std::move(copy));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}
