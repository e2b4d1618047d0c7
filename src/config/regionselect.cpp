// Region and server selection: the site list becomes the stored entries.
#include "regionselect.h"

#include <cstring>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <new>
#include <vector>

#include "appsettings.h"
#include "common/strconv.h"
#include "settingsstore.h"
#include "sitelist.h"

namespace {

// An entry's IP is read back into 64 code units.
constexpr size_t kStoredHostChars = 63;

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
    WCHAR buffer[N] = {};
    DWORD type = 0;
    DWORD bytes = RegStringBytes(N);
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return false;
    size_t units = bytes / 2;
    buffer[units < N ? units : N - 1] = 0;
    std::memcpy(out, buffer, sizeof(buffer));
    return true;
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsHexDigit(wchar_t c) { return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Dotted quad, each part 0 to 255 without leading zeros.
bool IsIPv4(const std::wstring& s) {
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= s.size() || s[pos] != L'.') return false;
            ++pos;
        }
        size_t start = pos;
        int value = 0;
        while (pos < s.size() && IsDigit(s[pos]) && pos - start < 3) value = value * 10 + (s[pos++] - L'0');
        size_t digits = pos - start;
        if (digits == 0 || value > 255 || (digits > 1 && s[start] == L'0')) return false;
    }
    return pos == s.size();
}

// Eight groups of up to four hex digits, one "::" for a run of zero
// groups, and an IPv4 address in place of the last two.
bool IsIPv6(const std::wstring& s) {
    if (s.size() < 2) return false;
    int groups = 0;
    bool compressed = false;
    size_t pos = 0;
    if (s.compare(0, 2, L"::") == 0) {
        compressed = true;
        pos = 2;
        if (pos == s.size()) return true;
    } else if (s[0] == L':') {
        return false;
    }
    while (pos < s.size()) {
        size_t start = pos;
        while (pos < s.size() && IsHexDigit(s[pos]) && pos - start < 4) ++pos;
        if (pos < s.size() && s[pos] == L'.') {
            if (!IsIPv4(s.substr(start))) return false;
            groups += 2;
            pos = s.size();
            break;
        }
        if (pos == start) return false;
        ++groups;
        if (pos == s.size()) break;
        if (s[pos] != L':') return false;
        ++pos;
        if (pos < s.size() && s[pos] == L':') {
            if (compressed) return false;
            compressed = true;
            ++pos;
            if (pos == s.size()) break;
        } else if (pos == s.size()) {
            return false;
        }
    }
    return compressed ? groups < 8 : groups == 8;
}

// Letters, digits and hyphens in dot-separated labels, a trailing dot
// allowed. An all-digit top label is a mistyped address, not a name.
bool IsHostName(const std::wstring& s) {
    std::wstring name = s;
    if (!name.empty() && name.back() == L'.') name.pop_back();
    if (name.empty()) return false;
    size_t start = 0;
    bool lastAllDigits = false;
    while (start <= name.size()) {
        size_t end = name.find(L'.', start);
        if (end == std::wstring::npos) end = name.size();
        if (end == start) return false;
        if (name[start] == L'-' || name[end - 1] == L'-') return false;
        lastAllDigits = true;
        for (size_t i = start; i < end; ++i) {
            wchar_t c = name[i];
            if (!IsLetter(c) && !IsDigit(c) && c != L'-') return false;
            if (!IsDigit(c)) lastAllDigits = false;
        }
        start = end + 1;
    }
    return !lastAllDigits;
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

bool IsStorableServer(const std::wstring& host) {
    if (host.empty() || Utf16Units(host) > kStoredHostChars) return false;
    return IsIPv4(host) || IsIPv6(host) || IsHostName(host);
}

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
