
#include "common/regread.h"  // The cradle watch: once the device has sat in its cradle for 15 s, start
// Fixora with "cradle".
#include "common/trace.h"
#include "corvel.h"

namespace {

void armCradleTimer(HWND wnd) {
    KillTimer(wnd, IDT_CRADLE);
    SetTimer(wnd, IDT_CRADLE, CRADLE_DELAY_MS, nullptr);
}

}  // namespace

HRESULT registerCradleWatch() {
    if (g_bCradleWatch) return S_OK;
    HRESULT hr = RegistryNotifyCallback(SN_CRADLEPRESENT_ROOT, SN_CRADLEPRESENT_PATH, SN_CRADLEPRESENT_VALUE,
                                        onCradledChanged, 0, nullptr, &g_hCradleNotify);
    if (hr != S_OK) return hr;
    g_bCradleWatch = TRUE;
    DWORD cradled = 0;
    if (RegistryGetDWORD(SN_CRADLEPRESENT_ROOT, SN_CRADLEPRESENT_PATH, SN_CRADLEPRESENT_VALUE, &cradled) != S_OK)
        cradled = 0;
    HWND wnd = g_hServiceWnd;
    // At registration any non-zero value counts as cradled.
    if (cradled != 0 && wnd != nullptr) armCradleTimer(wnd);
    return S_OK;
}

void onCradledChanged(HREGNOTIFY hNotify, DWORD dwUserData, const PBYTE pData, const UINT cbData) {
    if (cbData != sizeof(DWORD) || pData == nullptr) return;
    HWND wnd = g_hServiceWnd;
    if (wnd == nullptr) return;
    // A change report looks at bit 0 alone.
    if (pData[0] & 1)
        armCradleTimer(wnd);
    else
        KillTimer(wnd, IDT_CRADLE);
}

void closeCradleWatch() {
    // Only a registered watch is closed, so a handle is never closed twice.
    if (g_bCradleWatch) RegistryCloseNotification(g_hCradleNotify);
    g_hCradleNotify = nullptr;
    g_bCradleWatch = FALSE;
}

void writeActSync(DWORD flag) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, REG_PROGRAM_PATH, 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
        ERROR_SUCCESS)
        return;
    const DWORD value = flag != 0 ? 1 : 0;
    RegSetValueExW(key, L"actSync", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
    RegFlushKey(key);
    RegCloseKey(key);
}

void deferredCradleWatch() {
    if (!g_bCradleWatch) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REG_PROGRAM_PATH, 0, KEY_READ, &key) == ERROR_SUCCESS) {
            DWORD value = 0;
            if (ReadRegDword(key, L"actSync", &value)) g_dwActSync = value;
            RegCloseKey(key);
        }
    }
    if (g_dwActSync == 0 || g_hrCradleWatch == S_OK) return;
    // The platform's notification may not be ready this early after boot:
    // retry until it is. An unload ends the retries.
    do {
        Sleep(CRADLE_RETRY_MS);
        if (g_bUnloading) return;
        g_hrCradleWatch = registerCradleWatch();
    } while (g_hrCradleWatch != S_OK);
}
