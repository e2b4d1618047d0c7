// The scheduler: starts each program armed with CeRunAppAtTime when its
// local time has come, with the command line "AppRunAtTime".
#pragma once

#include "windows.h"

namespace devicehost {

class Scheduler {
public:
    // Starts every run due at or before the device's local time now, each
    // once; the store drops them as they are taken. Returns how many were
    // started.
    int RunDue();
    // Real milliseconds until the earliest armed run is due, at most
    // maxMs; 0 when one is due already. The device clock runs at the time
    // scale, so the span of device time is shortened by it.
    int MsUntilNext(int maxMs);
};

}  // namespace devicehost
