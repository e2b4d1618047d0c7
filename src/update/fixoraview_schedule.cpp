// The main view's expiry display and the schedule it keeps: the armed run
// of the program, the service's reminder time and its cradle watch.
#include <cstdio>
#include <cwchar>

#include "afxwin.h"
#include "app/fixora.h"
#include "app/resource.h"
#include "common/contract.h"
#include "common/messages.h"
#include "common/strconv.h"
#include "common/trace.h"
#include "config/appsettings.h"
#include "notify.h"
#include "time/clockmath.h"
#include "ui/fixoraview.h"
#include "update/expiry.h"
#include "update/reloadsettings.h"

namespace {

// Turns the write time of the file named in the settings into the view's texts, then into an armed
// run and messages to the service window. computeExpiry leaves its outcome in m_timeLeft,
// m_bExpired and m_bDataValid; armLeftTextRefresh and updateSchedule work from these, so they must
// be current first. While valid data runs down in a visible, active view, a timer invalidates the
// view to have the texts computed again. updateSchedule lets PlanSchedule decide and carries out
// the reminder, run and cradle parts in that order.
const WCHAR kProgramPath[] = FIXORA_PROGRAM_PATH;

// Looked up at each use: the service may come and go.
HWND ServiceWindow() { return ::FindWindowW(CORVEL_WND_CLASS, CORVEL_WND_TITLE); }

// The parts are stored in the reverse of AddSystemTime's parameter order, so index 3 goes in
// first.
void AddTimeLeft(SYSTEMTIME& st, const WORD left[4]) { AddSystemTime(st, left[3], left[2], left[1], left[0]); }

// Fires when the time left shown may have moved on.
constexpr UINT_PTR IDT_LEFT_TEXT = 1990;

}  // namespace

// Yields the last write time, in UTC. FALSE means the file could not be opened or its time not
// read, which computeExpiry treats as no data.
BOOL CFixoraView::getEEFileTime(FILETIME* pft) {
    // Where the installation copies the file.
    WCHAR path[MAX_PATH];
    JoinFolderFile(path, MAX_PATH, g_appSettings.folder[0] != L'\0' ? g_appSettings.folder : L"\\Windows\\",
                   g_appSettings.EEFile);
    HANDLE h = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    BOOL ok = GetFileTime(h, nullptr, nullptr, pft);
    CloseHandle(h);
    return ok;
}

// With bFound TRUE the date text stays as computeExpiry has just set it. Zeroing m_timeLeft keeps
// an old remainder from being added to a later schedule. m_bDataValid is left to the caller.
void CFixoraView::showExpiredText(BOOL bFound) {
    CString text;
    if (!bFound) {
        text.LoadString(IDS_NO_DATA);
        SetDlgItemText(IDC_DATE_TEXT, text);
    }
    text.LoadString(IDS_EXPIRED);
    SetDlgItemText(IDC_LEFT_TEXT, text);
    m_bExpired = TRUE;
    for (WORD& part : m_timeLeft) part = 0;
}

BOOL CFixoraView::computeExpiry() {
    // An empty file name is taken as settings not loaded yet.
    if (g_appSettings.EEFile[0] == L'\0') ReloadAppSettings();
    FILETIME ft;
    if (!getEEFileTime(&ft)) {
        showExpiredText(FALSE);
        m_bDataValid = FALSE;
        return FALSE;
    }
    SYSTEMTIME fileDate = FileDateFromWriteTime(ft);

    WCHAR date[64] = L"";
    WCHAR time[64] = L"";
    if (GetDateFormatW(0, DATE_SHORTDATE, &fileDate, nullptr, date, 64) == 0) {
        FixoraTrace("Failure to convert date format");
        date[0] = L'\0';
    }
    if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &fileDate, nullptr, time, 64) == 0) {
        FixoraTrace("Failure to convert time format");
        time[0] = L'\0';
    }
    // Each part holds at most 63 characters, so both with the space and the terminator need 128.
    WCHAR dateText[130];
    std::swprintf(dateText, 130, L"%ls %ls", date, time);
    SetDlgItemText(IDC_DATE_TEXT, dateText);

    SYSTEMTIME written;
    SYSTEMTIME now;
    // Both times given to EvaluateExpiry are UTC, so the device's zone does not affect the result;
    // fileDate serves the display only.
    FileTimeToSystemTime(&ft, &written);
    GetSystemTime(&now);
    ExpiryResult result;
    EvaluateExpiry(written, g_appSettings.ExpiredTime, now, &result);
    if (result.bExpired) {
        showExpiredText(TRUE);
        m_bDataValid = TRUE;
        // Called after the flags are set, because it reads them: expired data stops the timer
        // here.
        armLeftTextRefresh();
        return TRUE;
    }
    WCHAR format[128] = L"";
    if (LoadStringW(AfxGetResourceHandle(), result.nLeftTextId, format, 128) > 0) {
        WCHAR left[160];
        std::swprintf(left, 160, format, result.nLeftArgs[0], result.nLeftArgs[1]);
        SetDlgItemText(IDC_LEFT_TEXT, left);
    } else {
        SetDlgItemText(IDC_LEFT_TEXT, dateText);
    }
    for (int i = 0; i < 4; ++i) m_timeLeft[i] = result.timeLeft[i];
    m_bExpired = FALSE;
    m_bDataValid = TRUE;
    armLeftTextRefresh();
    return TRUE;
}

// Only while the user can see the view: hidden, the program arms nothing
// and costs nothing.
void CFixoraView::armLeftTextRefresh() {
    if (m_hWnd == nullptr) return;
    // Setting the same id again replaces the running timer, so at most one refresh is pending.
    if (m_bDataValid && !m_bExpired && g_bAppActive && IsWindowVisible())
        SetTimer(IDT_LEFT_TEXT, MsUntilLeftTextChanges(m_timeLeft));
    else
        KillTimer(IDT_LEFT_TEXT);
}

void CFixoraView::OnTimer(UINT_PTR nIDEvent) {
    if (nIDEvent != IDT_LEFT_TEXT) {
        CFormView::OnTimer(nIDEvent);
        return;
    }
    // Windows timers repeat; killing it makes each one a single shot, and a hidden view stays
    // without one.
    KillTimer(IDT_LEFT_TEXT);
    // The repaint recomputes the texts and arms the next refresh.
    if (g_bAppActive && IsWindowVisible()) Invalidate();
}

// Back in front (another program or a dialog went): the texts may be old.
void CFixoraView::OnActivateView(BOOL bActivate, CView* pActivateView, CView* pDeactiveView) {
    CFormView::OnActivateView(bActivate, pActivateView, pDeactiveView);
    if (bActivate && m_hWnd != nullptr) Invalidate();
}

void CFixoraView::updateSchedule(BOOL bAutoChanged, BOOL bRemindChanged, BOOL bCradleChanged, BOOL bReread) {
    // What is armed is taken from the time left: it must be that of now,
    // not of the last paint.
    if (bReread || bAutoChanged || bRemindChanged) m_bDataValid = computeExpiry();
    // A change of the cradle option alone gets here without a new computation, so the plan then
    // uses the flags as they stand.
    SchedulePlan plan = PlanSchedule(bAutoChanged, bRemindChanged, bCradleChanged, g_appSettings.autoUpdate,
                                     g_appSettings.remind, g_appSettings.actSync, m_bDataValid, m_bExpired);

    SYSTEMTIME st;
    switch (plan.remind) {
        case RemindAction::AtExpiry:
            // The service reminds, or starts an automatic run, when the data
            // runs out.
            GetSystemTime(&st);
            // Reminders are in UTC, armed runs in local time. With 2 h 30 min left at 10:00 UTC in
            // a UTC+2 zone, the reminder is for 12:30 and the run for 14:30, the same moment.
            AddTimeLeft(st, m_timeLeft);
            setRemindToAux(st);
            break;
        case RemindAction::Now:
            GetSystemTime(&st);
            setRemindToAux(st);
            break;
        case RemindAction::Clear:
            // The cleared time travels in the same message as a real one; removing a raised
            // reminder is a separate message, sent below if the plan asks for it.
            st = SYSTEMTIME{};
            setRemindToAux(st);
            break;
        case RemindAction::None: break;
    }
    if (plan.removeRaised) clearRemindToAux();

    switch (plan.run) {
        case RunAction::ArmAtExpiry:
            GetLocalTime(&st);
            AddTimeLeft(st, m_timeLeft);
            CeRunAppAtTime(kProgramPath, &st);
            break;
        case RunAction::StartAndArm:
            // Taken before the fetch starts, so that time spent in OnStartFetch does not push the
            // next run back. An ExpiredTime of 90 at 08:00 arms 09:30.
            GetLocalTime(&st);
            OnStartFetch(FETCH_START_SCHEDULED, 0);
            AddMinutes(st, static_cast<int>(g_appSettings.ExpiredTime));
            CeRunAppAtTime(kProgramPath, &st);
            break;
        // A null time removes the run armed for this program.
        case RunAction::Remove: CeRunAppAtTime(kProgramPath, nullptr); break;
        case RunAction::None: break;
    }

    if (plan.cradle != CradleAction::None) {
        HWND hService = ServiceWindow();
        // Without a service window the request is dropped, not kept for later.
        if (hService != nullptr)
            ::PostMessageW(hService, WM_USER_SET_CRADLE, plan.cradle == CradleAction::On ? 1 : 0, 0);
    }
}

// Expects st in UTC. Does nothing, and traces nothing, when the service window is absent. The time
// is packed into the two message parameters because a posted message cannot carry a pointer to
// another process.
void CFixoraView::setRemindToAux(const SYSTEMTIME& st) {
    try {
        HWND hService = ServiceWindow();
        if (hService == nullptr) return;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        PackRemindTime(st, &wParam, &lParam);
        ::PostMessageW(hService, WM_USER_SET_REMIND, wParam, lParam);
        char line[128];
        std::snprintf(line, sizeof line, "set Remind at SystemTime %d %d [%d : %d : %d]", st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
        FixoraTrace(line);
    } catch (CException* e) {
        FixoraTrace("CFixoraView::setRemindToAux(): abnormal exception");
        // MFC exceptions are caught by pointer, and the handler that ends one has to delete it.
        e->Delete();
    }
}

void CFixoraView::clearRemindToAux() {
    try {
        HWND hService = ServiceWindow();
        if (hService != nullptr) ::PostMessageW(hService, WM_USER_CLEAR_REMIND, 0, 0);
    } catch (CException* e) {
        FixoraTrace("CFixoraView::clearRemindToAux(): abnormal exception");
        e->Delete();
    }
}
