// Typed registry reads. Strings come back as WCHARs, which are wider than
// the UTF-16 sizes the registry counts in: every read goes into a buffer
// with room for that, so a value of the wrong type can never overrun it.
#include "regread.h"

#include <cwchar>
#include <string>

#include "device.h"

#include "strconv.h"

bool ReadRegDword(HKEY key, LPCWSTR name, DWORD* dest) { return device::ReadRegDword(key, name, dest); }

bool ReadRegString(HKEY key, LPCWSTR name, WCHAR* dest, size_t units) {
    // Cleared, so that nothing but the value is ever read back from it.
    WCHAR buffer[MAX_PATH + 1] = {};
    if (units == 0 || units > MAX_PATH) return false;
    DWORD type = 0;
    DWORD size = RegStringBytes(units);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_SZ || size < 2) return false;
    // The value is the string up to its NUL, or all of it when it was
    // stored without one; either way it must leave room for the NUL here.
    std::wstring value(buffer, wcsnlen(buffer, MAX_PATH));
    if (device::Utf16Length(value) > units - 1) return false;
    wcsncpy(dest, value.c_str(), units);
    dest[units - 1] = L'\0';
    return true;
}
