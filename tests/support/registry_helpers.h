// Small registry reads and writes for tests, through the platform calls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <windows.h>

#include "device.h"

namespace testreg {

// Sizes count UTF-16 units; terminated false stores the string without its NUL.
inline bool SetString(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value,
                      bool terminated = true) {
    HKEY k = nullptr;
    DWORD disp = 0;
    // RegCreateKeyExW opens the key when it exists and creates it otherwise, so a test can write
    // to a fresh device without preparing the key first.
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, &disp) != ERROR_SUCCESS) return false;
    // The registry wants the size in bytes, two for each UTF-16 unit: "abc" is stored as 8 bytes
    // when terminated and as 6 without its NUL.
    LONG rc = RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((device::Utf16Length(value) + (terminated ? 1 : 0)) * 2));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// Creates the key when it is missing. The handle is closed before the result is looked at, so a
// failed write does not leak it.
inline bool SetDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value) {
    HKEY k = nullptr;
    DWORD disp = 0;
    if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, 0, nullptr, &k, &disp) != ERROR_SUCCESS) return false;
    LONG rc = RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

inline std::optional<std::wstring> GetString(HKEY root, const std::wstring& key, const std::wstring& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return std::nullopt;
    WCHAR buf[1024] = {};
    DWORD type = 0;
    // Offers 1023 units, one fewer than the zeroed buffer has elements, so a string stored without
    // its NUL still ends inside it. A longer value fails the query and reads as nullopt.
    DWORD size = 2 * 1023;
    LONG rc = RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    // The size counts UTF-16 units; the string ends at its NUL.
    return std::wstring(buf);
}

inline std::optional<DWORD> GetDword(HKEY root, const std::wstring& key, const std::wstring& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return std::nullopt;
    // Room for two WCHARs, in case the value is a string after all.
    union {
        DWORD value;
        WCHAR text[2];
    } data{};
    DWORD type = 0;
    // Only the four bytes of the DWORD are offered. A one-character string with its NUL takes 4
    // bytes too and would fit, so the type has to be checked after the query.
    DWORD size = sizeof(data.value);
    LONG rc = RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
    return data.value;
}

// A key that exists but cannot be opened also counts as absent.
inline bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
}

// Opens without creating, so a missing key gives false, as does a missing value.
inline bool DeleteValue(HKEY root, const std::wstring& key, const std::wstring& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return false;
    LONG rc = RegDeleteValueW(k, name.c_str());
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

// Name and last write time (a FILETIME count) of subkey index of parent.
inline LONG SubkeyWriteTime(HKEY parent, DWORD index, std::wstring* name, uint64_t* time) {
    WCHAR buffer[64];
    DWORD chars = 64;
    FILETIME ft{};
    LONG rc = RegEnumKeyExW(parent, index, buffer, &chars, nullptr, nullptr, nullptr, &ft);
    *name = rc == ERROR_SUCCESS ? buffer : L"";
    *time = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return rc;
}

}  // namespace testreg
