// Region and server selection: the site list becomes the stored entries.
#include "regionselect.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <vector>

#include "appsettings.h"
#include "common/regread.h"
#include "serverhost.h"
#include "settingsstore.h"
#include "sitelist.h"

namespace {

bool SameText(LPCWSTR a, LPCWSTR b) {
    for (;; ++a, ++b) {
        if (std::towlower(*a) != std::towlower(*b)) return false;
        if (*a == 0) return true;
    }
}

// Reads a string setting with the buffer the settings load uses; false
// when it is missing, of another type or too long.
template <size_t N>
bool ReadSetting(LPCWSTR name, WCHAR (&out)[N]) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool ok = ReadRegString(key, name, out, N);
    RegCloseKey(key);
    return ok;
}

struct PlannedRegion {
    int number;
    std::vector<std::wstring> hosts;
};

void CollectServers(SiteRegion* region, PlannedRegion* out) {
    for (region->serverPos = 0; region->serverPos < region->servers.size(); ++region->serverPos) {
        const std::wstring& host = region->servers[region->serverPos];
        if (IsStorableServer(host)) out->hosts.push_back(host);
    }
}

// Works out the entries before anything is deleted: the first priority
// region must give at least one, or the stored ones stay.
std::vector<PlannedRegion> PlanEntries(SiteList* list, LPCWSTR regionCode) {
    std::vector<PlannedRegion> plan;
    list->home = list->FindRegion(regionCode);
    if (list->home == nullptr) list->home = &list->regions[0];
    list->nextPriority = 1;
    SiteRegion* home = list->home;

    SiteRegion* first = list->FindRegion(home->priority[0]);
    if (first == nullptr) return plan;
    plan.push_back({0, {}});
    CollectServers(first, &plan.back());
    if (plan.back().hosts.empty()) return {};

    while (list->nextPriority < home->priorityCount) {
        LONG p = list->nextPriority++;
        SiteRegion* region = list->FindRegion(home->priority[p]);
        if (region == nullptr) break;
        plan.push_back({static_cast<int>(p), {}});
        CollectServers(region, &plan.back());
    }
    return plan;
}

}  // namespace

void ApplySiteList(LPCWSTR path) {
    std::unique_ptr<SiteList> list(new (std::nothrow) SiteList);
    if (!list || list->Parse(path) != 0) return;
    WCHAR date[16];
    std::swprintf(date, 16, L"%04d%02d%02d", list->year, list->month, list->day);

    std::unique_ptr<SettingsStore> store(new (std::nothrow) SettingsStore);
    if (!store) return;
    WCHAR storedRegion[8] = {};
    bool regionRead = ReadSetting(L"region", storedRegion);
    WCHAR storedDate[16];
    if (ReadSetting(L"INIDate", storedDate)) std::wcscpy(g_appSettings.INIDate, storedDate);

    bool regionChanged = !SameText(g_appSettings.region, storedRegion);
    if (SameText(date, g_appSettings.INIDate) && !regionChanged) return;
    // The service follows the network operator; its value is the newer
    // one, and the program goes on with it too.
    if (regionRead && regionChanged) std::wcscpy(g_appSettings.region, storedRegion);

    std::vector<PlannedRegion> plan;
    try {
        plan = PlanEntries(list.get(), g_appSettings.region);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (plan.empty() || !store->SetSiteListDate(date)) return;
    for (const PlannedRegion& region : plan) {
        for (size_t k = 0; k < region.hosts.size(); ++k) {
            store->SetServer(region.number, static_cast<int>(k), region.hosts[k].c_str());
        }
    }
}
