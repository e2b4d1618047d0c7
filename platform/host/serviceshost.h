// The services host: loads the services registered under HKLM \Services
// and unloads them when the host stops.
#pragma once

#include <string>
#include <vector>

#include "service.h"
#include "windows.h"

namespace devicehost {

// One row of HKLM \Services as the registration wrote it.
struct ServiceRegistration {
    std::wstring name;    // the subkey
    std::wstring dll;     // "Corvel.dll"
    std::wstring prefix;  // "CVL"
    DWORD order = 0;
    DWORD context = 0;
    DWORD keep = 1;
    DWORD index = 0;
};

// Reads every registration, sorted by Order (then by name, so that equal
// orders load in a stable sequence). Rows without Dll or Prefix are traced
// and left out. *error is the registry's error when \Services cannot be
// read (ERROR_FILE_NOT_FOUND when there is no such key).
std::vector<ServiceRegistration> ReadRegistrations(LONG* error = nullptr);

class ServicesHost {
public:
    ServicesHost() = default;
    ~ServicesHost();
    ServicesHost(const ServicesHost&) = delete;
    ServicesHost& operator=(const ServicesHost&) = delete;

    // Loads and initialises each registration in order, then tells every
    // loaded service that all are started. A service that fails is traced
    // and skipped. Returns the number of services kept loaded.
    size_t Start(const std::vector<ServiceRegistration>& registrations);
    // Unloads the kept services, the last loaded first.
    void Stop();

private:
    struct Loaded {
        std::wstring name;
        HMODULE module = nullptr;
        DWORD context = 0;  // what Init returned
        PFN_SERVICE_INIT init = nullptr;
        PFN_SERVICE_DEINIT deinit = nullptr;
        PFN_SERVICE_IOCONTROL ioControl = nullptr;
    };
    bool Load(const ServiceRegistration& reg, Loaded* out);
    void Unload(Loaded& service);

    std::vector<Loaded> services_;
};

// One line on the device's debug output, tagged as the host's.
void HostTrace(const std::wstring& message);

}  // namespace devicehost
