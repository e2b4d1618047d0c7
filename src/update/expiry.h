// The arithmetic behind the main view's expiry display and the schedule it
// keeps with the platform and the service. The view reads the file and the
// clock and sets its controls; these decide what to show and what to arm.
#pragma once

#include <windows.h>

struct ExpiryResult {
    BOOL bExpired;      // expired, or dated in the future
    WORD timeLeft[4];   // days, hours, minutes, seconds; zero when expired
    UINT nLeftTextId;   // the format of the time-left text; 0 when expired
    int nLeftArgs[2];   // its two integers
};

// From the file's date (local time, already corrected for a zone change),
// the lifetime in minutes and the local time now.
void EvaluateExpiry(const SYSTEMTIME& fileDate, DWORD expiredTime, const SYSTEMTIME& now, ExpiryResult* out);

// The file's date in local time from its last-write time: converted with
// the zone of now, then moved by the change of offset since installation
// (offset now in minutes minus the Bias stored at installation).
SYSTEMTIME FileDateFromWriteTime(const FILETIME& ftWrite, int currentOffsetMinutes, LONG bias);

// WM_USER_SET_REMIND's packing of a UTC time: wParam year (low 8 bits),
// month, day, hour from the top byte down; lParam minute and second.
void PackRemindTime(const SYSTEMTIME& st, WPARAM* wParam, LPARAM* lParam);

// What updateSchedule does with the service and the scheduler.
enum class RemindAction { None, AtExpiry, Now, Clear };
enum class RunAction { None, ArmAtExpiry, StartAndArm, Remove };
enum class CradleAction { None, On, Off };
struct SchedulePlan {
    RemindAction remind;
    RunAction run;
    CradleAction cradle;
};
SchedulePlan PlanSchedule(BOOL autoChanged, BOOL remindChanged, BOOL cradleChanged, DWORD autoOpt, DWORD remindOpt,
                          DWORD actSync, BOOL dataValid, BOOL expired);
