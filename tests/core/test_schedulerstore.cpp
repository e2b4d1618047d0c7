// The scheduler store: one armed run per program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "schedulerstore.h"
#include "temp_device.h"
#include "windows.h"

namespace {

// Fields left out of the parameters, wDayOfWeek among them, stay 0. Nothing is range-checked here,
// so the refusal test can build a month 13 or an hour 24.
SYSTEMTIME At(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second = 0) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    return t;
}

// Keeps the order of the runs, so comparing the result checks order as well as content.
std::vector<std::wstring> Programs(const std::vector<device::ArmedRun>& runs) {
    std::vector<std::wstring> out;
    for (const auto& r : runs) out.push_back(r.program);
    return out;
}

TEST(SchedulerStore, ANewRunReplacesTheOldOneAndNoneRemovesIt) {
    TempDevice device;
    const SYSTEMTIME first = At(2024, 5, 1, 10, 0), later = At(2024, 5, 1, 12, 30, 15);
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &first));
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Other.exe", &first));
    // Same program in another spelling: replaces.
    ASSERT_TRUE(CeRunAppAtTime(L"\\WINDOWS\\fixora.EXE", &later));

    std::vector<device::ArmedRun> runs;
    ASSERT_EQ(device::ListArmedRuns(&runs), ERROR_SUCCESS);
    ASSERT_EQ(runs.size(), 2u);
    // Two runs for three calls: the third took the place of the first, and the entry now carries
    // the spelling and time of the latest call.
    EXPECT_EQ(runs[0].program, L"\\Windows\\Other.exe");
    EXPECT_EQ(runs[1].program, L"\\WINDOWS\\fixora.EXE");
    const SYSTEMTIME& t = runs[1].localTime;
    EXPECT_EQ(t.wYear, 2024);
    EXPECT_EQ(t.wMonth, 5);
    EXPECT_EQ(t.wDay, 1);
    EXPECT_EQ(t.wHour, 12);
    EXPECT_EQ(t.wMinute, 30);
    EXPECT_EQ(t.wSecond, 15);
    // At left this field 0, which would mean Sunday, so the 3 has to be worked out from the date
    // by the store.
    EXPECT_EQ(t.wDayOfWeek, 3) << "2024-05-01 is a Wednesday";

    // A null time disarms the program, and the match ignores case here too.
    ASSERT_TRUE(CeRunAppAtTime(L"\\windows\\FIXORA.exe", nullptr));
    ASSERT_EQ(device::ListArmedRuns(&runs), ERROR_SUCCESS);
    EXPECT_EQ(Programs(runs), std::vector<std::wstring>{L"\\Windows\\Other.exe"});
    // Removing what is not armed is no failure.
    EXPECT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", nullptr));
}

TEST(SchedulerStore, TakeDueRemovesOnlyRunsAtOrBeforeTheTime) {
    TempDevice device;
    // The times straddle a year's end: early is 31 seconds before now and late 30 seconds after
    // it. Comparing hours or days before the year would rank 23:59:59 on the 31st as the latest.
    const SYSTEMTIME early = At(2024, 12, 31, 23, 59, 59), now = At(2025, 1, 1, 0, 0, 30), late = At(2025, 1, 1, 0, 1);
    // Armed latest first, while the due runs are expected earliest first, so a list in arming
    // order would fail.
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Late.exe", &late));
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Now.exe", &now));
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Early.exe", &early));

    std::vector<device::ArmedRun> due;
    ASSERT_EQ(device::TakeDueRuns(now, &due), ERROR_SUCCESS);
    EXPECT_EQ(Programs(due), (std::vector<std::wstring>{L"\\Windows\\Early.exe", L"\\Windows\\Now.exe"}));
    // The vector still holds two runs from the first call, so an empty result also shows that the
    // call replaces its contents.
    ASSERT_EQ(device::TakeDueRuns(now, &due), ERROR_SUCCESS);
    EXPECT_TRUE(due.empty()) << "a run is taken once";

    std::vector<device::ArmedRun> left;
    ASSERT_EQ(device::ListArmedRuns(&left), ERROR_SUCCESS);
    EXPECT_EQ(Programs(left), std::vector<std::wstring>{L"\\Windows\\Late.exe"});
}

TEST(SchedulerStore, RefusesBadArguments) {
    TempDevice device;
    // A valid leap day, used in the first two cases so that only the program can be the reason for
    // the refusal.
    const SYSTEMTIME good = At(2024, 2, 29, 8, 0);
    const struct {
        const char* name;
        const wchar_t* program;
        SYSTEMTIME time;
    } cases[] = {
        {"no program", nullptr, good},
        {"empty program", L"", good},
        {"month 13", L"\\a.exe", At(2024, 13, 1, 0, 0)},
        {"February 30", L"\\a.exe", At(2024, 2, 30, 0, 0)},
        {"February 29 of a common year", L"\\a.exe", At(2023, 2, 29, 0, 0)},
        {"hour 24", L"\\a.exe", At(2024, 1, 1, 24, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared on each pass so that the error of the previous case cannot satisfy the check.
        SetLastError(0);
        EXPECT_FALSE(CeRunAppAtTime(c.program, &c.time));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // A refused call must not leave a run behind.
    std::vector<device::ArmedRun> runs;
    ASSERT_EQ(device::ListArmedRuns(&runs), ERROR_SUCCESS);
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(CeRunAppAtTime(L"\\a.exe", &good)) << "a leap day is a day";
}

}  // namespace
