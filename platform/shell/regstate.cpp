// The device's state values: small typed reads of one registry value.
#include <cstring>

#include "regext.h"
#include "regvalue.h"

namespace {

HRESULT FromRegistry(LONG error) { return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error); }

}  // namespace

// RegistryGetDWORD: reads a REG_DWORD value.
HRESULT RegistryGetDWORD(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, DWORD* pdwData) {
    if (!pdwData) return E_INVALIDARG;
    shell::ValueData value;
    LONG error = shell::ReadValue(hKey, pszSubKey, pszValueName, &value);
    if (error != ERROR_SUCCESS) return FromRegistry(error);
    if (value.type != REG_DWORD || value.size != sizeof(DWORD)) return FromRegistry(ERROR_INVALID_DATA);
    std::memcpy(pdwData, value.bytes.data(), sizeof(DWORD));
    return S_OK;
}

// RegistryGetString: reads a REG_SZ or REG_EXPAND_SZ value into cchData
// characters (UTF-16 code units), always NUL-terminated; a stored string
// without its NUL is accepted.
HRESULT RegistryGetString(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPWSTR pszData, UINT cchData) {
    if (!pszData || cchData == 0) return E_INVALIDARG;
    shell::ValueData value;
    LONG error = shell::ReadValue(hKey, pszSubKey, pszValueName, &value);
    if (error != ERROR_SUCCESS) return FromRegistry(error);
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ) return FromRegistry(ERROR_INVALID_DATA);
    const auto* text = reinterpret_cast<const WCHAR*>(value.bytes.data());
    size_t chars = wcslen(text);
    size_t units = 0;
    for (size_t i = 0; i < chars; ++i) units += (text[i] >= 0x10000 && text[i] <= 0x10FFFF) ? 2 : 1;
    if (units + 1 > cchData) return FromRegistry(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(pszData, text, chars * sizeof(WCHAR));
    pszData[chars] = L'\0';
    return S_OK;
}
