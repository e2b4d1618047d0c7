// Expiry, reminders and scheduled runs of the main view.
//
// Not built yet: the expiry and the schedule. The reminder message to the
// service is complete.
#include <cstdio>

#include "common/messages.h"
#include "common/trace.h"
#include "ui/fixoraview.h"

namespace {
// The service window, found at each use.
const WCHAR kServiceClass[] = L"CorvelWinclass";
const WCHAR kServiceTitle[] = L"Corvel";
}  // namespace

void CFixoraView::updateSchedule(BOOL, BOOL, BOOL, BOOL) {}

void CFixoraView::setRemindToAux(const SYSTEMTIME& utcTime) {
    try {
        HWND service = FindWindowW(kServiceClass, kServiceTitle);
        if (service == nullptr) return;
        WPARAM date = (WPARAM(utcTime.wYear & 0xFF) << 24) | (WPARAM(utcTime.wMonth & 0xFF) << 16) |
                      (WPARAM(utcTime.wDay & 0xFF) << 8) | WPARAM(utcTime.wHour & 0xFF);
        LPARAM time = (LPARAM(utcTime.wMinute & 0xFF) << 8) | LPARAM(utcTime.wSecond & 0xFF);
        ::PostMessageW(service, WM_USER_SET_REMIND, date, time);
        char line[128];
        std::snprintf(line, sizeof line, "set Remind at SystemTime %d %d [%d : %d : %d]", utcTime.wMonth, utcTime.wDay,
                      utcTime.wHour, utcTime.wMinute, utcTime.wSecond);
        FixoraTrace(line);
    } catch (CException* e) {
        e->Delete();
        FixoraTrace("CFixoraView::setRemindToAux(): abnormal exception");
    }
}
