// Feeds arbitrary bytes to the site-list reader and checks that what it
// keeps stays inside the record's limits.
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <memory>

#include "device.h"
#include "serverhost.h"
#include "sitelist.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

bool TokenFits(const WCHAR (&field)[kSiteTokenChars + 1]) {
    size_t len = std::wcslen(field);
    return len <= kSiteTokenChars && device::Utf16Length(std::wstring(field, len)) <= kSiteTokenChars;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<SiteList> list(new SiteList);
    if (list->ParseBuffer(data, size) != 0) return 0;
    if (list->year != 0) Check(list->month >= 1 && list->month <= 12 && list->day >= 1 && list->day <= 31);
    Check(list->lastNamed < kSiteRegionSlots);
    for (SiteRegion& region : list->regions) {
        Check(TokenFits(region.name));
        Check(region.priorityCount >= 0 && static_cast<size_t>(region.priorityCount) <= kSitePriorityTokens);
        for (const auto& token : region.priority) Check(TokenFits(token));
        for (const std::wstring& code : region.countries)
            Check(!code.empty() && device::Utf16Length(code) <= kSiteTokenChars);
        for (const std::wstring& server : region.servers) {
            Check(device::Utf16Length(server) <= kSiteServerMaxChars);
            IsStorableServer(server);
        }
        // Every lookup by a stored token lands on a slot of this record.
        for (LONG i = 0; i < region.priorityCount; ++i) {
            SiteRegion* found = list->FindRegion(region.priority[i]);
            Check(found == nullptr || (found >= list->regions && found < list->regions + kSiteRegionSlots));
        }
    }
    return 0;
}
