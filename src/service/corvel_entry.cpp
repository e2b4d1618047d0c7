// The library's entry: DLL attach and detach, and the eight entry points the
// services host calls. They do almost nothing; the work happens on the
// service thread.
#include <cstdio>
#include <cstring>

#include "common/trace.h"
#include "corvel.h"

#define CORVEL_EXPORT __attribute__((visibility("default")))

HINSTANCE g_hInstance = nullptr;
std::atomic<HANDLE> g_hServiceThread{nullptr};
std::atomic<HWND> g_hServiceWnd{nullptr};
DWORD g_nNotifyId = FIRST_NOTIFY_ID;
SYSTEMTIME g_remindTime = {};
BOOL g_bReminderRaised = FALSE;
HREGNOTIFY g_hCradleNotify = nullptr;
BOOL g_bCradleWatch = FALSE;
HRESULT g_hrCradleWatch = CRADLE_WATCH_UNSET;
DWORD g_dwActSync = 0;
std::atomic<HMODULE> g_hRilInstance{nullptr};
std::atomic<HRIL> g_hRil{nullptr};
PFN_RIL_Deinitialize g_pfnRilDeinitialize = nullptr;
char g_szCountryCode[8] = {};

// The service thread's handle. The host unloads the library right after
// detach returns, so detach waits on this for the thread to have left the
// library's code; g_hServiceThread only says that the thread runs.
static HANDLE s_hThread = nullptr;
std::atomic<bool> g_bUnloading{false};

// Every value as at load: a library loaded again in the same process may
// find its data as the last unload left it.
static void resetServiceState() {
    g_hServiceThread = nullptr;
    g_hServiceWnd = nullptr;
    g_nNotifyId = FIRST_NOTIFY_ID;
    std::memset(&g_remindTime, 0, sizeof(g_remindTime));
    g_bReminderRaised = FALSE;
    g_hCradleNotify = nullptr;
    g_bCradleWatch = FALSE;
    g_hrCradleWatch = CRADLE_WATCH_UNSET;
    g_dwActSync = 0;
    g_hRilInstance = nullptr;
    g_hRil = nullptr;
    g_pfnRilDeinitialize = nullptr;
    setCountryCode("");
    s_hThread = nullptr;
    g_bUnloading = false;
}

extern "C" CORVEL_EXPORT BOOL DllMain(HANDLE hModule, DWORD dwReason, LPVOID lpReserved) {
    if (dwReason == DLL_PROCESS_ATTACH) {
        resetServiceState();
        g_hInstance = static_cast<HINSTANCE>(hModule);
        return TRUE;
    }
    if (dwReason != DLL_PROCESS_DETACH) return TRUE;

    g_bUnloading = true;
    HWND wnd = g_hServiceWnd;
    if (wnd != nullptr) {
        KillTimer(wnd, IDT_SCHEDULE);
        KillTimer(wnd, IDT_RIL_RELEASE);
        // The radio interface is released on the service thread, where it
        // was loaded.
        SendMessageW(wnd, WM_TIMER, IDT_RIL_RELEASE, 0);
        if (HMODULE ril = takeRilToFree()) FreeLibrary(ril);
        PostMessageW(wnd, WM_DESTROY, 0, 0);
    }
    if (s_hThread != nullptr) {
        WaitForSingleObject(s_hThread, INFINITE);
        CloseHandle(s_hThread);
        s_hThread = nullptr;
    }
    // The watch belongs to the service thread, so it is closed once that
    // thread has ended; its callback only arms a timer of the window that
    // went with the thread.
    if (g_bCradleWatch) {
        RegistryCloseNotification(g_hCradleNotify);
        g_hCradleNotify = nullptr;
        g_bCradleWatch = FALSE;
    }
    return TRUE;
}

extern "C" CORVEL_EXPORT DWORD CVL_Init(DWORD dwContext) {
    if ((dwContext == 0 || dwContext == 2) && g_hServiceThread == nullptr) {
        HANDLE thread = CreateThread(nullptr, 0, serviceThread, nullptr, 0, nullptr);
        s_hThread = thread;
        g_hServiceThread = thread;
    }
    return 1;
}

extern "C" CORVEL_EXPORT BOOL CVL_Deinit(DWORD hDeviceContext) {
    CorvelTrace("CVL_Deinit() ");
    return 1;
}

extern "C" CORVEL_EXPORT DWORD CVL_Open(DWORD hDeviceContext, DWORD dwAccess, DWORD dwShareMode) {
    CorvelTrace("CVL_Open()");
    return 1;
}

extern "C" CORVEL_EXPORT BOOL CVL_Close(DWORD hOpenContext) {
    CorvelTrace("CVL_Close()");
    return 1;
}

extern "C" CORVEL_EXPORT DWORD CVL_Read(DWORD hOpenContext, LPVOID pBuffer, DWORD dwCount) {
    CorvelTrace("CVL_Read()\n");
    return 0;
}

extern "C" CORVEL_EXPORT DWORD CVL_Write(DWORD hOpenContext, LPCVOID pBuffer, DWORD dwCount) {
    CorvelTrace("CVL_Write()\n");
    return 0;
}

extern "C" CORVEL_EXPORT DWORD CVL_Seek(DWORD hOpenContext, LONG lDistance, DWORD dwMoveMethod) {
    CorvelTrace("CVL_Seek()\n");
    return 0;
}

namespace {

struct ControlCodeName {
    DWORD code;
    const char* name;
};

const ControlCodeName kControlCodes[] = {
    {IOCTL_SERVICE_START, "IOCTL_SERVICE_START"},
    {IOCTL_SERVICE_STOP, "IOCTL_SERVICE_STOP"},
    {IOCTL_SERVICE_REFRESH, "IOCTL_SERVICE_REFRESH"},
    {IOCTL_SERVICE_INSTALL, "IOCTL_SERVICE_INSTALL"},
    {IOCTL_SERVICE_UNINSTALL, "IOCTL_SERVICE_UNINSTALL"},
    {IOCTL_SERVICE_CONTROL, "IOCTL_SERVICE_CONTROL"},
    {IOCTL_SERVICE_STATUS, "IOCTL_SERVICE_STATUS"},
    {IOCTL_SERVICE_CONNECTION, "IOCTL_SERVICE_CONNECTION"},
    {IOCTL_SERVICE_STARTED, "IOCTL_SERVICE_STARTED"},
    {IOCTL_SERVICE_QUERY_CAN_DEINIT, "IOCTL_SERVICE_QUERY_CAN_DEINIT"},
};

}  // namespace

extern "C" CORVEL_EXPORT BOOL CVL_IOControl(DWORD hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn,
                                            PBYTE pBufOut, DWORD dwLenOut, PDWORD pdwActualOut) {
    char line[128];
    std::snprintf(line, sizeof(line), "CVL_IOControl() - %d , %d, %d, %d", static_cast<int>(hOpenContext),
                  static_cast<int>(dwCode), static_cast<int>(dwLenIn), static_cast<int>(dwLenOut));
    CorvelTrace(line);

    const char* name = "default";
    for (const auto& row : kControlCodes)
        if (row.code == dwCode) name = row.name;
    CorvelTrace(name);

    if (dwCode == IOCTL_SERVICE_QUERY_CAN_DEINIT) {
        CorvelTrace(name);
        // All zero: the service must not be unloaded.
        if (pBufOut != nullptr) std::memset(pBufOut, 0, dwLenOut);
        if (pdwActualOut != nullptr) *pdwActualOut = 0;
    }
    return TRUE;
}
