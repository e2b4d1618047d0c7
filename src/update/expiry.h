// The arithmetic behind the main view's expiry display and the schedule it
// keeps with the platform and the service. The view reads the file and the
// clock and sets its controls; these decide what to show and what to arm.
#pragma once

#include <windows.h>

// PackRemindTime, which the schedule uses.
#include "common/contract.h"

struct ExpiryResult {
    BOOL bExpired;     // expired, or dated in the future
    WORD timeLeft[4];  // days, hours, minutes, seconds; zero when expired
    UINT nLeftTextId;  // the format of the time-left text; 0 when expired
    int nLeftArgs[2];  // its two integers
};

// From the time the file was written, the lifetime in minutes and now, both
// in UTC: the time left does not depend on the zone.
void EvaluateExpiry(const SYSTEMTIME& written, DWORD expiredTime, const SYSTEMTIME& now, ExpiryResult* out);

// The file's date as the device's zone showed it when the file was written
// (daylight saving of that date). File times are kept in UTC, so this is
// already right after a zone change: the offset stored at installation
// (Bias) must not move it again.
SYSTEMTIME FileDateFromWriteTime(const FILETIME& ftWrite);

// How long until the time-left text can show another value, in ms.
DWORD MsUntilLeftTextChanges(const WORD timeLeft[4]);

// What updateSchedule does with the service and the scheduler.
enum class RemindAction { None, AtExpiry, Now, Clear };
enum class RunAction { None, ArmAtExpiry, StartAndArm, Remove };
enum class CradleAction { None, On, Off };
struct SchedulePlan {
    RemindAction remind;
    RunAction run;
    CradleAction cradle;
    BOOL removeRaised;  // take down a reminder notification already raised
};
SchedulePlan PlanSchedule(BOOL autoChanged, BOOL remindChanged, BOOL cradleChanged, DWORD autoOpt, DWORD remindOpt,
                          DWORD actSync, BOOL dataValid, BOOL expired);
