// Reading one registry value whole.
#include "regvalue.h"

namespace shell {

namespace {

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

}  // namespace

LONG ReadValue(HKEY hKey, LPCWSTR subKey, LPCWSTR valueName, ValueData* out) {
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(hKey, subKey, 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) return error;
    // The value may grow between the size query and the read when another
    // process writes it; ask again then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD type = REG_NONE;
        DWORD size = 0;
        error = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size);
        if (error != ERROR_SUCCESS) break;
        // Strings come back as WCHARs: at most one per UTF-16 unit, plus a NUL.
        size_t capacity = IsString(type) ? (size / 2 + 1) * sizeof(WCHAR) : size;
        out->bytes.assign(capacity ? capacity : 1, 0);
        out->type = type;
        out->size = size;
        error = RegQueryValueExW(key, valueName, nullptr, &out->type, out->bytes.data(), &out->size);
        if (error != ERROR_MORE_DATA) break;
    }
    RegCloseKey(key);
    if (error == ERROR_SUCCESS && !IsString(out->type)) out->bytes.resize(out->size);
    if (error != ERROR_SUCCESS) *out = ValueData{};
    return error;
}

}  // namespace shell
