// The service thread, its hidden window and the program start of Fixora.
#include <cwchar>

#include <wingdi.h>

#include "common/trace.h"
#include "corvel.h"

// Set while the thread takes its window down, so that the destruction is
// not taken for the request to leave.
static bool s_bLeaving = false;

BOOL launchApp(LPCWSTR verb) {
    WCHAR cmdLine[32] = {};
    if (verb != nullptr) std::wcsncpy(cmdLine, verb, 31);
    PROCESS_INFORMATION pi = {};
    BOOL ok = CreateProcessW(FIXORA_EXE_PATH, verb != nullptr ? cmdLine : nullptr, nullptr, nullptr, FALSE,
                             CREATE_NEW_CONSOLE, nullptr, nullptr, nullptr, &pi);
    if (ok) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    return ok;
}

DWORD serviceThread(LPVOID) {
    HBRUSH background = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    WNDCLASSW wc = {};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = serviceWndProc;
    wc.cbClsExtra = 0;
    wc.cbWndExtra = 0;
    wc.hInstance = g_hInstance;
    wc.hIcon = nullptr;
    wc.hCursor = nullptr;
    wc.hbrBackground = background;
    wc.lpszMenuName = nullptr;
    wc.lpszClassName = CORVEL_WND_CLASS;
    RegisterClassW(&wc);

    HWND wnd =
        CreateWindowExW(0, CORVEL_WND_CLASS, CORVEL_WND_TITLE, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    g_hServiceWnd = wnd;
    if (wnd == nullptr) {
        CorvelTrace("Fail to create a Window");
        UnregisterClassW(CORVEL_WND_CLASS, g_hInstance);
        return static_cast<DWORD>(-1);
    }
    SetTimer(wnd, IDT_SCHEDULE, SCHEDULE_INTERVAL_MS, nullptr);
    readRemindTime(g_remindTime);
    g_nNotifyId = FIRST_NOTIFY_ID;

    // An unload that came before the window existed could not ask the
    // loop to end; it is seen here instead.
    if (!g_bUnloading) {
        MSG msg;
        while (GetMessageW(&msg, wnd, 0, 0) > 0) DispatchMessageW(&msg);
    }

    // The window and its class go with the thread, so that nothing of the
    // library is called once it is unloaded.
    g_hServiceWnd = nullptr;
    s_bLeaving = true;
    DestroyWindow(wnd);
    s_bLeaving = false;
    UnregisterClassW(CORVEL_WND_CLASS, g_hInstance);
    g_hServiceThread = nullptr;
    DeleteObject(background);
    return 0;
}

namespace {

void storeRemindTime(const SYSTEMTIME& st) {
    g_remindTime = st;
    writeRemindTime(st);
}

void onSetRemind(WPARAM wParam, LPARAM lParam) {
    // The year arrives as its low 8 bits only.
    storeRemindTime(UnpackRemindTime(wParam, lParam));
    g_bReminderRaised = FALSE;
}

void onCommand(WORD command) {
    int minutes = 0, hours = 0, days = 0;
    bool snooze = true;
    switch (command) {
        case IDM_REMIND_5MIN: minutes = 5; break;
        case IDM_REMIND_15MIN: minutes = 15; break;
        case IDM_REMIND_1HOUR: hours = 1; break;
        case IDM_REMIND_1DAY: days = 1; break;
        case IDM_REMIND_DISMISS:
        case IDM_REMIND_OPEN: snooze = false; break;
        default: return;
    }
    if (snooze) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        addToSystemTime(now, 0, minutes, hours, days);
        storeRemindTime(now);
    } else if (!isRemindTimeSet(g_remindTime)) {
        // The raised reminder is answered: its stored time goes. A newer
        // time from the program stays.
        writeRemindTime(g_remindTime);
    }
    removeReminder();
    if (command == IDM_REMIND_OPEN) launchApp(L"remind");
}

void onTimer(HWND hWnd, UINT_PTR id) {
    switch (id) {
        case IDT_CRADLE:
            KillTimer(hWnd, IDT_CRADLE);
            CorvelTrace(launchApp(L"cradle") ? "cradle create process OK" : "cradle create process Failed");
            break;
        case IDT_RIL_RELEASE:
            releaseRil();  // kills the timer first
            break;
        case IDT_SCHEDULE:
            checkScheduleTask(hWnd);
            lookupOperator();
            deferredCradleWatch();
            break;
        default: break;
    }
}

}  // namespace

LRESULT serviceWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_CREATE: CorvelTrace("WM_CREATE"); return 0;
        case WM_DESTROY:
            if (s_bLeaving) return 0;
            CorvelTrace("WM_DESTROY");
            PostQuitMessage(0);
            return 0;
        case WM_COMMAND: onCommand(LOWORD(wParam)); return 0;
        case WM_TIMER: onTimer(hWnd, wParam); return 0;
        case WM_USER_START_APP:
            if (wParam == START_APP_WPARAM && lParam == START_APP_LPARAM) launchApp(nullptr);
            return 0;
        case WM_USER_SET_REMIND:
            CorvelTrace("WM_USER_SET_REMIND");
            onSetRemind(wParam, lParam);
            return 0;
        case WM_USER_CLEAR_REMIND:
            CorvelTrace("WM_USER_CLEAR_REMIND");
            removeReminder();
            return 0;
        case WM_USER_SET_CRADLE:
            CorvelTrace("WM_USER_SET_CRADLE");
            if (wParam != 0) {
                registerCradleWatch();
                writeActSync(1);
            } else {
                closeCradleWatch();
                writeActSync(0);
            }
            return 0;
        default: return DefWindowProcW(hWnd, msg, wParam, lParam);
    }
}
