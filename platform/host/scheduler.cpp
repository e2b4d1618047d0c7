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

bool Scheduler::BackingOff() const {
    return lastError_ != ERROR_SUCCESS && std::chrono::steady_clock::now() < retryAt_;
}

// A store that cannot be read fails the same way at once: every read of
// it touches registry.db, which wakes the host again. One line says so,
// and the reads space out.
void Scheduler::Failed(LONG error) {
    retryMs_ = lastError_ == ERROR_SUCCESS ? 1000 : std::min(retryMs_ * 2, kMaxRetryMs);
    if (error != lastError_)
        HostTrace(L"scheduler: cannot read the armed runs (error " + std::to_wstring(error) +
                  L"); trying again later, at least once a minute");
    lastError_ = error;
    retryAt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(retryMs_);
}

void Scheduler::Recovered() {
    if (lastError_ != ERROR_SUCCESS) HostTrace(L"scheduler: the armed runs can be read again");
    lastError_ = ERROR_SUCCESS;
    retryMs_ = 0;
}

int Scheduler::RunDue() {
    if (BackingOff()) return 0;
    SYSTEMTIME now;
    GetLocalTime(&now);
    std::vector<device::ArmedRun> due;
    LONG rc = device::TakeDueRuns(now, &due);
    if (rc != ERROR_SUCCESS) {
        Failed(rc);
        return 0;
    }
    Recovered();
    int started = 0;
    for (const auto& run : due) {
        WCHAR cmdLine[] = L"AppRunAtTime";
        PROCESS_INFORMATION pi{};
        if (CreateProcessW(run.program.c_str(), cmdLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            ++started;
            HostTrace(L"scheduler: started " + run.program + L" AppRunAtTime (armed for " + TimeText(run.localTime) +
                      L")");
        } else {
            // The run is taken either way: it was due once and is not
            // retried, as a program that cannot start would fail again.
            HostTrace(L"scheduler: cannot start " + run.program + L" (error " + std::to_wstring(GetLastError()) + L")");
        }
    }
    return started;
}

int Scheduler::MsUntilNext(int maxMs) {
    if (lastError_ != ERROR_SUCCESS) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(retryAt_ - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<int64_t>(left.count() + 1, 1, maxMs));
    }
    std::vector<device::ArmedRun> runs;
    LONG rc = device::ListArmedRuns(&runs);
    if (rc != ERROR_SUCCESS) {
        Failed(rc);
        return std::min(retryMs_, maxMs);
    }
    if (runs.empty()) return maxMs;
    SYSTEMTIME now;
    GetLocalTime(&now);
    int64_t span = Ticks(runs.front().localTime) - Ticks(now);  // 100 ns units
    if (span <= 0) return 0;
    double ms = std::ceil(static_cast<double>(span) / 10000.0 / device::TimeScale());
    return ms < maxMs ? std::max(static_cast<int>(ms), 1) : maxMs;
}

}  // namespace devicehost
