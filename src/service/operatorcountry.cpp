// The operator's country through the radio interface, stored as the
// program's region.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "common/strconv.h"
#include "common/trace.h"
#include "corvel.h"
#include "device.h"

namespace {

const char kUnknown[] = "UNKOWN";

std::atomic<HMODULE> s_hRilToFree{nullptr};

}  // namespace

// The country code is written by the radio's thread and read by the
// service thread; each byte goes through an atomic so that neither sees a
// torn write as undefined behaviour.
void setCountryCode(const char* code) {
    char copy[8] = {};
    std::memcpy(copy, code, strnlen(code, 7));
    for (int i = 0; i < 8; ++i) std::atomic_ref<char>(g_szCountryCode[i]).store(copy[i], std::memory_order_relaxed);
}

void getCountryCode(char out[8]) {
    for (int i = 0; i < 8; ++i) out[i] = std::atomic_ref<char>(g_szCountryCode[i]).load(std::memory_order_relaxed);
    out[7] = '\0';
}

void lookupOperator() {
    char code[8];
    getCountryCode(code);
    if (code[0] != '\0' || g_hRilInstance != nullptr) return;

    HMODULE lib = LoadLibraryW(L"ril.dll");
    if (lib == nullptr) {
        setCountryCode(kUnknown);
        return;
    }
    g_hRilInstance = lib;
    CorvelTrace("RIL Library loaded");
    auto initialize = device::EntryAs<PFN_RIL_Initialize>(GetProcAddressW(lib, L"RIL_Initialize"));
    g_pfnRilDeinitialize = device::EntryAs<PFN_RIL_Deinitialize>(GetProcAddressW(lib, L"RIL_Deinitialize"));
    auto getOperator = device::EntryAs<PFN_RIL_GetCurrentOperator>(GetProcAddressW(lib, L"RIL_GetCurrentOperator"));
    if (initialize == nullptr || g_pfnRilDeinitialize == nullptr || getOperator == nullptr) {
        CorvelTrace("RIL GetProcAddress Failed");
    } else {
        HRIL ril = nullptr;
        HRESULT hr = initialize(RIL_PORT_INDEX, RilCallbackResult, RilCallbackNotify, RIL_NOTIFY_CLASSES, 0, &ril);
        if (hr != S_OK || ril == nullptr) {
            CorvelTrace("RIL registered Failed");
            // An instance that came with a failure is not left behind in a
            // library about to be freed.
            if (ril != nullptr) g_pfnRilDeinitialize(ril);
            g_hRil = nullptr;
        } else {
            g_hRil = ril;
            if (getOperator(ril, RIL_OPFORMAT_NUM) < 0) {
                CorvelTrace("RIL GetCurrentOperator Failed");
                g_hRil = nullptr;
                g_pfnRilDeinitialize(ril);
            } else {
                return;  // the answer comes through RilCallbackResult
            }
        }
    }
    g_hRilInstance = nullptr;
    FreeLibrary(lib);
    setCountryCode(kUnknown);
}

void RilCallbackResult(DWORD dwCode, HRESULT hrCmdID, const void* lpData, DWORD cbData, DWORD_PTR dwParam) {
    if (g_hRilInstance == nullptr || g_hRil == nullptr) return;
    if (dwCode == RIL_RESULT_OK) {
        if (lpData == nullptr || cbData == 0) return;
        // The code is taken only from inside the answer: a NUL must end it
        // within the record's 8 bytes at offset 72. Anything else is no code.
        char code[8] = {};
        if (cbData >= RIL_COUNTRY_OFFSET + RIL_COUNTRY_BYTES) {
            const char* field = static_cast<const char*>(lpData) + RIL_COUNTRY_OFFSET;
            size_t length = strnlen(field, RIL_COUNTRY_BYTES);
            if (length < RIL_COUNTRY_BYTES) std::memcpy(code, field, length);
        }
        if (code[0] != '\0') {
            char line[128];
            std::snprintf(line, sizeof(line), "CountryCode = %s", code);
            CorvelTrace(line);
            if (std::strlen(code) <= 2) {
                writeRegion(code);
                setCountryCode(code);
            } else {
                setCountryCode(kUnknown);
            }
        }
    }
    HWND wnd = g_hServiceWnd;
    if (wnd != nullptr) SetTimer(wnd, IDT_RIL_RELEASE, RIL_RELEASE_MS, nullptr);
}

void RilCallbackNotify(DWORD dwCode, const void* lpData, DWORD cbData, DWORD_PTR dwParam) {
    if (dwCode != RIL_NOTIFY_REGSTATUSCHANGED && dwCode != RIL_NOTIFY_DEVSPECIFIC_A &&
        dwCode != RIL_NOTIFY_DEVSPECIFIC_B)
        return;
    CorvelTrace("ask RIL_GetCurrentOperator()");
    HMODULE lib = g_hRilInstance;
    if (lib == nullptr) {
        CorvelTrace("RilCallbackNotify():g_hRilInstance==0");
        return;
    }
    auto getOperator = device::EntryAs<PFN_RIL_GetCurrentOperator>(GetProcAddressW(lib, L"RIL_GetCurrentOperator"));
    if (getOperator == nullptr) {
        CorvelTrace("RilCallbackNotify():RIL_GetCurrentOperator()==0");
        return;
    }
    getOperator(g_hRil, RIL_OPFORMAT_NUM);
}

void releaseRil() {
    HWND wnd = g_hServiceWnd;
    if (wnd != nullptr) KillTimer(wnd, IDT_RIL_RELEASE);
    // Cleared before the calls, so that a callback arriving meanwhile does
    // nothing; the instance goes before the library, so no callback runs
    // into freed code.
    HRIL ril = g_hRil.exchange(nullptr);
    if (ril != nullptr && g_pfnRilDeinitialize != nullptr) g_pfnRilDeinitialize(ril);
    HMODULE lib = g_hRilInstance.exchange(nullptr);
    if (lib != nullptr) {
        // At unload the thread that unloads us holds the platform's loader
        // lock while it waits for this release; it frees the library itself.
        if (g_bUnloading)
            s_hRilToFree = lib;
        else
            FreeLibrary(lib);
    }
    CorvelTrace("RIL Library freed");
}

HMODULE takeRilToFree() { return s_hRilToFree.exchange(nullptr); }

void writeRegion(const char* code) {
    const DWORD flags = 9;
    int units = MultiByteToWideChar(CP_ACP, flags, code, -1, nullptr, 0);
    if (units <= 0) return;
    WCHAR* wide = static_cast<WCHAR*>(LocalAlloc(LPTR, static_cast<size_t>(units) * sizeof(WCHAR)));
    if (wide == nullptr) return;
    if (MultiByteToWideChar(CP_ACP, flags, code, -1, wide, units) > 0) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, REG_PROGRAM_PATH, 0, nullptr, 0, 0, nullptr, &key, &disposition) ==
            ERROR_SUCCESS) {
            RegSetValueExW(key, L"region", 0, REG_SZ, reinterpret_cast<const BYTE*>(wide), RegStringSize(wide));
            RegFlushKey(key);
            RegCloseKey(key);
        }
    }
    LocalFree(wide);
}
