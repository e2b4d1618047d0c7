// devicectl cradle on|off: puts the device in its cradle or takes it out,
// through the state value the platform publishes for it.
#include <string>
#include <vector>

#include <filesystem>

#include "device.h"
#include "verb.h"
#include "windows.h"

namespace devicectl {
namespace {

// Writes the DWORD value Cradled, 1 for on and 0 for off, under this key of HKEY_LOCAL_MACHINE in
// the device's registry. Run accepts exactly one of those two words, makes sure the registry file
// exists, then creates or opens the key, sets the value and flushes it before printing the new
// state.
const wchar_t kHardwareKey[] = L"System\\State\\Hardware";

int Run(const std::vector<std::string>& args);

const Verb kVerb = {"cradle", "put the device in its cradle or take it out",
                    "cradle on|off\n"
                    "  Sets the state value Cradled (HKLM\\System\\State\\Hardware) to 1 or 0; watchers\n"
                    "  of the value see the change.",
                    Run};

int Run(const std::vector<std::string>& args) {
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return Usage(kVerb);
    std::error_code ec;
    if (!std::filesystem::exists(device::RegistryFile(), ec))
        return Fail("not a device: " + device::Root() + " (run devicectl init first)");
    const DWORD value = args[0] == "on" ? 1 : 0;
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kHardwareKey, 0, nullptr, 0, 0, nullptr, &key, &disposition);
    if (rc == ERROR_SUCCESS) {
        rc = RegSetValueExW(key, L"Cradled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        // rc carries the first failure past the later steps: the flush runs only after a
        // successful write, and the key is closed either way.
        if (rc == ERROR_SUCCESS) rc = RegFlushKey(key);
        RegCloseKey(key);
    }
    if (rc != ERROR_SUCCESS) return Fail("cannot write Cradled (error " + std::to_string(rc) + ")");
    std::printf("cradle %s\n", args[0].c_str());
    return kOk;
}

const VerbRegistration kRegistration(kVerb);

}  // namespace
}  // namespace devicectl
