#include "expiry.h"

#include <cstdint>

#include "app/resource.h"
#include "time/clockmath.h"

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;

uint64_t Ticks(const SYSTEMTIME& st) {
    FILETIME ft{};
    SystemTimeToFileTime(&st, &ft);
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

void EvaluateExpiry(const SYSTEMTIME& written, DWORD expiredTime, const SYSTEMTIME& now, ExpiryResult* out) {
    *out = ExpiryResult{};
    SYSTEMTIME expiry = written;
    AddMinutes(expiry, static_cast<int>(expiredTime));
    uint64_t end = Ticks(expiry);
    uint64_t start = Ticks(now);
    if (end < start) {
        out->bExpired = TRUE;
        return;
    }
    // The span itself rather than a field-by-field difference, so that a
    // date months ahead does not lose its months.
    uint64_t seconds = (end - start) / kTicksPerSecond;
    uint64_t days = seconds / 86400;
    WORD left[4] = {static_cast<WORD>(days > 0xFFFF ? 0xFFFF : days), static_cast<WORD>(seconds / 3600 % 24),
                    static_cast<WORD>(seconds / 60 % 60), static_cast<WORD>(seconds % 60)};

    if (left[0] == 0 && left[1] == 0) {
        out->nLeftTextId = IDS_LEFT_MINUTES;
        out->nLeftArgs[0] = 0;
        out->nLeftArgs[1] = left[2];
    } else {
        // More left than the lifetime: the file is dated in the future.
        uint64_t limit = expiredTime < 60 ? 60 : expiredTime;
        uint64_t leftMinutes = (days * 24 + left[1]) * 60;
        if (leftMinutes > limit || (leftMinutes == limit && left[3] > 0)) {
            out->bExpired = TRUE;
            return;
        }
        bool manyDays = left[0] > 1;
        bool manyHours = left[1] > 1;
        out->nLeftTextId = manyDays ? (manyHours ? IDS_LEFT_DAYS_HOURS : IDS_LEFT_DAYS_HOUR)
                                    : (manyHours ? IDS_LEFT_DAY_HOURS : IDS_LEFT_DAY_HOUR);
        out->nLeftArgs[0] = left[0];
        out->nLeftArgs[1] = left[1];
    }
    for (int i = 0; i < 4; ++i) out->timeLeft[i] = left[i];
}

SYSTEMTIME FileDateFromWriteTime(const FILETIME& ftWrite) {
    SYSTEMTIME utc{};
    SYSTEMTIME st{};
    FileTimeToSystemTime(&ftWrite, &utc);
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &st);
    return st;
}

DWORD MsUntilLeftTextChanges(const WORD timeLeft[4]) {
    // The texts count whole minutes at most: the next change comes when the
    // seconds run out, and a little after, so the count has moved.
    return (DWORD(timeLeft[3]) + 1) * 1000 + 200;
}

SchedulePlan PlanSchedule(BOOL autoChanged, BOOL remindChanged, BOOL cradleChanged, DWORD autoOpt, DWORD remindOpt,
                          DWORD actSync, BOOL dataValid, BOOL expired) {
    SchedulePlan plan{RemindAction::None, RunAction::None, CradleAction::None, FALSE};
    if (remindChanged && remindOpt == 0) {
        // Switched off: a reminder already up goes, and so does the pending
        // time, unless automatic updates still start from it.
        plan.removeRaised = TRUE;
        if (autoOpt == 0) plan.remind = RemindAction::Clear;
    }
    if ((remindChanged || (autoChanged && autoOpt == 0)) && (remindOpt == 1 || autoOpt != 0)) {
        if (!dataValid)
            plan.remind = RemindAction::Clear;
        else if (!expired)
            plan.remind = RemindAction::AtExpiry;
        else if (autoOpt == 0)
            plan.remind = RemindAction::Now;
    }
    if (autoChanged) {
        if (autoOpt == 0)
            plan.run = RunAction::Remove;
        else
            plan.run = dataValid && !expired ? RunAction::ArmAtExpiry : RunAction::StartAndArm;
    }
    if (cradleChanged) plan.cradle = actSync != 0 ? CradleAction::On : CradleAction::Off;
    return plan;
}
