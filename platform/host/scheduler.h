// The scheduler: starts each program armed with CeRunAppAtTime when its
// local time has come, with the command line "AppRunAtTime".
#pragma once

#include <chrono>

#include "windows.h"

namespace devicehost {

class Scheduler {
public:
    // While the store cannot be read, it is not looked at again before a
    // delay that doubles with each failure up to this.
    static constexpr int kMaxRetryMs = 60 * 1000;

    // Starts every run due at or before the device's local time now, each
    // once; the store drops them as they are taken. Returns how many were
    // started.
    int RunDue();
    // Real milliseconds until the earliest armed run is due, at most
    // maxMs; 0 when one is due already. The device clock runs at the time
    // scale, so the span of device time is shortened by it.
    int MsUntilNext(int maxMs);

private:
    // Whether a failed read asks to wait before the next one.
    bool BackingOff() const;
    void Failed(LONG error);
    void Recovered();

    LONG lastError_ = ERROR_SUCCESS;
    int retryMs_ = 0;
    std::chrono::steady_clock::time_point retryAt_{};
};

}  // namespace devicehost
