// Reading one registry value whole, for the state values and the change
// watcher.
#pragma once

#include <vector>

#include "wintypes.h"
#include "winreg.h"

namespace shell {

struct ValueData {
    DWORD type = REG_NONE;
    // What RegQueryValueExW wrote: WCHARs for strings (with a NUL added),
    // bytes otherwise.
    std::vector<BYTE> bytes;
    // The registry's size: UTF-16 bytes for strings.
    DWORD size = 0;

    bool operator==(const ValueData&) const = default;
};

// Reads hKey\subKey's value; a registry error code (ERROR_FILE_NOT_FOUND
// when the key or the value is missing).
LONG ReadValue(HKEY hKey, LPCWSTR subKey, LPCWSTR valueName, ValueData* out);

}  // namespace shell
