// The scheduler store seen from the device side: what CeRunAppAtTime
// armed, for the services host (which starts the programs) and the tools.
// Not a platform call; the system's code never includes this header.
#pragma once

#include <string>
#include <vector>

#include "wintypes.h"

namespace device {

struct ArmedRun {
    std::wstring program;  // the device path as it was armed
    SYSTEMTIME localTime;  // device local time, wDayOfWeek filled in
};

// Every armed run, earliest first. Returns a registry error code.
LONG ListArmedRuns(std::vector<ArmedRun>* runs);

// Removes and returns, earliest first, the runs due at or before localNow.
// Atomic across processes: two callers never take the same run.
LONG TakeDueRuns(const SYSTEMTIME& localNow, std::vector<ArmedRun>* due);

}  // namespace device
