// The installation's provisioning values.
#include "provisioning.h"

#include <cwchar>

#include "common/regread.h"
#include "common/strconv.h"
#include "settingsstore.h"

namespace {

const WCHAR kPasswordValue[] = L"DefaultPassword";
const WCHAR kServerValue[] = L"DownloadHost";
const WCHAR kFallbackHost[] = L"127.0.0.1";

// A missing key and an unreadable value both give false, so each caller needs just one fallback.
bool ReadProvisioned(LPCWSTR name, WCHAR* dest, size_t units) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, FIXORA_PROVISIONING_KEY, 0, 0, &key) != ERROR_SUCCESS) return false;
    bool ok = ReadRegString(key, name, dest, units);
    RegCloseKey(key);
    return ok;
}

}  // namespace

void SecureZero(void* data, size_t bytes) {
    // Writing through volatile keeps the compiler from dropping the stores to a buffer that is not
    // read again.
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    while (bytes--) *p++ = 0;
}

void ReadProvisionedPassword(WCHAR* dest, size_t units) {
    // With no units there is no room even for the terminator, so nothing is written.
    if (units == 0) return;
    if (!ReadProvisioned(kPasswordValue, dest, units)) {
        dest[0] = L'\0';
        return;
    }
    DecodeAccountText(dest, units);
}

void ReadProvisionedServerHost(WCHAR* dest, size_t units) {
    if (units == 0) return;
    // A stored but empty host counts as none and gets the loopback address too.
    if (!ReadProvisioned(kServerValue, dest, units) || dest[0] == L'\0') {
        wcsncpy(dest, kFallbackHost, units);
        // wcsncpy adds no terminator when the host fills the buffer.
        dest[units - 1] = L'\0';
    }
}

bool WriteProvisioning(LPCWSTR password, LPCWSTR serverHost) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, FIXORA_PROVISIONING_KEY, 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
        ERROR_SUCCESS)
        return false;
    WCHAR encoded[16];
    EncodeAccountText(password, encoded, 16);
    bool ok = RegSetValueExW(key, kPasswordValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(encoded),
                             RegStringSize(encoded)) == ERROR_SUCCESS &&
              RegSetValueExW(key, kServerValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(serverHost),
                             RegStringSize(serverHost)) == ERROR_SUCCESS;
    SecureZero(encoded, sizeof(encoded));
    RegFlushKey(key);
    RegCloseKey(key);
    return ok;
}
