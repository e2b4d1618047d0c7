// The services host: registrations, loading, start and orderly unload.
#include "serviceshost.h"

#include <algorithm>

#include "device.h"

namespace devicehost {
namespace {

constexpr DWORD kNameChars = 260;

bool ReadString(HKEY key, const wchar_t* name, std::wstring* out) {
    WCHAR buf[kNameChars] = {};
    DWORD type = 0;
    DWORD size = kNameChars * 2;  // sizes are UTF-16 bytes
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return false;
    if (type != REG_SZ) return false;
    buf[kNameChars - 1] = L'\0';
    *out = buf;
    return true;
}

template <typename Fn>
Fn Resolve(HMODULE module, const std::wstring& prefix, const wchar_t* suffix) {
    std::wstring name = prefix + suffix;
    return device::EntryAs<Fn>(GetProcAddressW(module, name.c_str()));
}

}  // namespace

void HostTrace(const std::wstring& message) {
    std::wstring line = L"devicehost: " + message;
    OutputDebugStringW(line.c_str());
}

std::vector<ServiceRegistration> ReadRegistrations(LONG* error) {
    std::vector<ServiceRegistration> rows;
    HKEY services = nullptr;
    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Services", 0, KEY_READ, &services);
    if (error != nullptr) *error = rc;
    if (rc != ERROR_SUCCESS) return rows;
    for (DWORD i = 0;; ++i) {
        WCHAR name[kNameChars] = {};
        DWORD chars = kNameChars;
        LONG rc = RegEnumKeyExW(services, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) continue;
        HKEY key = nullptr;
        if (RegOpenKeyExW(services, name, 0, KEY_READ, &key) != ERROR_SUCCESS) continue;
        ServiceRegistration reg;
        reg.name = name;
        bool ok = ReadString(key, L"Dll", &reg.dll) && ReadString(key, L"Prefix", &reg.prefix) && !reg.dll.empty() &&
                  !reg.prefix.empty();
        // The numbers are optional; the platform's defaults stand in.
        device::ReadRegDword(key, L"Order", &reg.order);
        device::ReadRegDword(key, L"Context", &reg.context);
        device::ReadRegDword(key, L"Keep", &reg.keep);
        device::ReadRegDword(key, L"Index", &reg.index);
        RegCloseKey(key);
        if (!ok) {
            HostTrace(L"service " + reg.name + L" has no Dll or Prefix; skipped");
            continue;
        }
        rows.push_back(reg);
    }
    RegCloseKey(services);
    std::stable_sort(rows.begin(), rows.end(), [](const ServiceRegistration& a, const ServiceRegistration& b) {
        if (a.order != b.order) return a.order < b.order;
        return a.name < b.name;
    });
    return rows;
}

ServicesHost::~ServicesHost() { Stop(); }

bool ServicesHost::Load(const ServiceRegistration& reg, Loaded* out) {
    // A bare name lives in \Windows\; a device path is taken as it is.
    std::wstring path = reg.dll.front() == L'\\' ? reg.dll : L"\\Windows\\" + reg.dll;
    HMODULE module = LoadLibraryW(path.c_str());
    if (module == nullptr) {
        HostTrace(L"service " + reg.name + L": cannot load " + path + L" (error " + std::to_wstring(GetLastError()) +
                  L"); skipped");
        return false;
    }
    Loaded s;
    s.name = reg.name;
    s.module = module;
    s.init = Resolve<PFN_SERVICE_INIT>(module, reg.prefix, L"_Init");
    s.deinit = Resolve<PFN_SERVICE_DEINIT>(module, reg.prefix, L"_Deinit");
    s.ioControl = Resolve<PFN_SERVICE_IOCONTROL>(module, reg.prefix, L"_IOControl");
    // The host calls these three; Open, Close, Read, Write and Seek belong
    // to clients that open the service, which this device has none of.
    const wchar_t* missing = s.init == nullptr        ? L"_Init"
                             : s.deinit == nullptr    ? L"_Deinit"
                             : s.ioControl == nullptr ? L"_IOControl"
                                                      : nullptr;
    if (missing != nullptr) {
        HostTrace(L"service " + reg.name + L": " + path + L" has no entry point " + reg.prefix + missing +
                  L"; skipped");
        FreeLibrary(module);
        return false;
    }
    s.context = s.init(reg.context);
    if (s.context == 0) {
        HostTrace(L"service " + reg.name + L": " + reg.prefix + L"_Init failed; skipped");
        FreeLibrary(module);
        return false;
    }
    HostTrace(L"service " + reg.name + L" loaded from " + path);
    *out = s;
    return true;
}

size_t ServicesHost::Start(const std::vector<ServiceRegistration>& registrations) {
    for (const auto& reg : registrations) {
        Loaded s;
        if (!Load(reg, &s)) continue;
        if (reg.keep == 0) {
            // A service that does not ask to be kept has done its work in Init.
            s.deinit(s.context);
            FreeLibrary(s.module);
            HostTrace(L"service " + reg.name + L" unloaded after start (Keep 0)");
            continue;
        }
        services_.push_back(s);
    }
    for (auto& s : services_) {
        DWORD actual = 0;
        s.ioControl(s.context, IOCTL_SERVICE_STARTED, nullptr, 0, nullptr, 0, &actual);
    }
    return services_.size();
}

void ServicesHost::Unload(Loaded& s) {
    DWORD canDeinit = 1;
    DWORD actual = 0;
    s.ioControl(s.context, IOCTL_SERVICE_QUERY_CAN_DEINIT, nullptr, 0, reinterpret_cast<PBYTE>(&canDeinit),
                sizeof(canDeinit), &actual);
    // The host is going away: a service that would rather stay is unloaded
    // all the same, after it was asked.
    s.deinit(s.context);
    FreeLibrary(s.module);
    HostTrace(L"service " + s.name + L" unloaded");
    s.module = nullptr;
}

void ServicesHost::Stop() {
    while (!services_.empty()) {
        Unload(services_.back());
        services_.pop_back();
    }
}

}  // namespace devicehost
