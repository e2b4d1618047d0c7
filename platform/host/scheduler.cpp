// The scheduler half of devicehost.
#include "scheduler.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "device.h"

#include "schedulerstore.h"
#include "serviceshost.h"

namespace devicehost {
namespace {

int64_t Ticks(const SYSTEMTIME& t) {
    FILETIME ft;
    if (!SystemTimeToFileTime(&t, &ft)) return 0;
    return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::wstring TimeText(const SYSTEMTIME& t) {
    wchar_t text[40];
    swprintf(text, 40, L"%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

}  // namespace

int Scheduler::RunDue() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::vector<device::ArmedRun> due;
    LONG rc = device::TakeDueRuns(now, &due);
    if (rc != ERROR_SUCCESS) {
        HostTrace(L"scheduler: cannot read the armed runs (error " + std::to_wstring(rc) + L")");
        return 0;
    }
    int started = 0;
    for (const auto& run : due) {
        WCHAR cmdLine[] = L"AppRunAtTime";
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(run.program.c_str(), cmdLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                           &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            ++started;
            HostTrace(L"scheduler: started " + run.program + L" AppRunAtTime (armed for " +
                      TimeText(run.localTime) + L")");
        } else {
            // The run is taken either way: it was due once and is not
            // retried, as a program that cannot start would fail again.
            HostTrace(L"scheduler: cannot start " + run.program + L" (error " + std::to_wstring(GetLastError()) +
                      L")");
        }
    }
    return started;
}

int Scheduler::MsUntilNext(int maxMs) {
    std::vector<device::ArmedRun> runs;
    if (device::ListArmedRuns(&runs) != ERROR_SUCCESS || runs.empty()) return maxMs;
    SYSTEMTIME now;
    GetLocalTime(&now);
    int64_t span = Ticks(runs.front().localTime) - Ticks(now);  // 100 ns units
    if (span <= 0) return 0;
    double ms = std::ceil(static_cast<double>(span) / 10000.0 / device::TimeScale());
    return ms < maxMs ? std::max(static_cast<int>(ms), 1) : maxMs;
}

}  // namespace devicehost
