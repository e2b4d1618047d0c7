// The entry points, the control codes, the service thread's life and the
// window's messages and commands.
#include <algorithm>
#include <cstring>

#include "device_user.h"
#include "service_fixture.h"

using namespace svctest;

namespace {

// Looks through the whole device's window list by class name, so a second service window would be
// counted even if the service's own handle still named the first.
int ServiceWindows() {
    int n = 0;
    for (const auto& w : device::user::ListWindows()) n += w.className == CORVEL_WND_CLASS;
    return n;
}

}  // namespace

TEST_F(ServiceTest, InitStartsOneThreadForContextZeroOrTwoAndNoneForOne) {
    // Tried first, while no thread exists, so the null handle below can only mean that context 1
    // started none.
    EXPECT_EQ(CVL_Init(1), 1u);
    EXPECT_EQ(g_hServiceThread.load(), nullptr) << "context 1 loads without starting";

    HWND wnd = StartService();
    HANDLE first = g_hServiceThread;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(CVL_Init(0), 1u);
    EXPECT_EQ(CVL_Init(2), 1u);
    // Gives a wrongly started second thread time to create its window and trace it. Without the
    // pause the checks below could pass too early.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(g_hServiceThread.load(), first);
    EXPECT_EQ(ServiceWindows(), 1);
    EXPECT_EQ(FindWindowW(CORVEL_WND_CLASS, CORVEL_WND_TITLE), wnd);
    EXPECT_FALSE(IsWindowVisible(wnd));
    EXPECT_EQ(CountTrace("WM_CREATE"), 1u);
}

TEST_F(ServiceTest, DetachEndsTheThreadAndTakesTheWindowAway) {
    HWND wnd = StartService();
    ASSERT_NE(wnd, nullptr);
    // Called by hand while the fixture still holds the module. The attach further down restores
    // the state that TearDown expects before it detaches once more.
    DllMain(module_, DLL_PROCESS_DETACH, nullptr);
    // Detach returns once the thread is gone.
    EXPECT_EQ(g_hServiceThread.load(), nullptr);
    EXPECT_EQ(FindWindowW(CORVEL_WND_CLASS, CORVEL_WND_TITLE), nullptr);
    EXPECT_EQ(CountTrace("WM_DESTROY"), 1u);
    EXPECT_EQ(CountTrace("RIL Library freed"), 1u) << "detach releases the radio on the service thread";
    // A second load in the same process starts afresh.
    DllMain(module_, DLL_PROCESS_ATTACH, nullptr);
    EXPECT_NE(StartService(), nullptr);
    EXPECT_EQ(g_nNotifyId, FIRST_NOTIFY_ID);
}

TEST_F(ServiceTest, FixedEntryPointsTraceAndReturnTheirValues) {
    char buf[4] = {1, 2, 3, 4};
    struct Case {
        const char* trace;
        DWORD result;
        DWORD expected;
    };
    // The calls run while the table is being built, so their traces are all in the log when it is
    // read below. Traces are compared whole: the space at the end of "CVL_Deinit() " counts.
    const Case cases[] = {
        {"CVL_Deinit() ", static_cast<DWORD>(CVL_Deinit(1)), 1}, {"CVL_Open()", CVL_Open(1, 0, 0), 1},
        {"CVL_Close()", static_cast<DWORD>(CVL_Close(1)), 1},    {"CVL_Read()", CVL_Read(1, buf, sizeof buf), 0},
        {"CVL_Write()", CVL_Write(1, buf, sizeof buf), 0},       {"CVL_Seek()", CVL_Seek(1, 10, 0), 0},
    };
    auto traces = Traces();
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.trace;
        EXPECT_NE(std::find(traces.begin(), traces.end(), c.trace), traces.end()) << c.trace;
    }
    // The same buffer went through Read and then Write, so this one comparison covers both.
    EXPECT_EQ(std::memcmp(buf, "\1\2\3\4", 4), 0) << "Read must not touch the buffer";
}

TEST_F(ServiceTest, ControlCodesTraceTheirNamesAndAlwaysSucceed) {
    struct Case {
        DWORD code;
        const char* name;
    };
    // The named codes are not one unbroken run: 0x01040018 lies between UNINSTALL and CONTROL and
    // must still trace "default".
    const Case cases[] = {
        {0x01040004, "IOCTL_SERVICE_START"},
        {0x01040008, "IOCTL_SERVICE_STOP"},
        {0x0104000C, "IOCTL_SERVICE_REFRESH"},
        {0x01040010, "IOCTL_SERVICE_INSTALL"},
        {0x01040014, "IOCTL_SERVICE_UNINSTALL"},
        {0x0104001C, "IOCTL_SERVICE_CONTROL"},
        {0x01040020, "IOCTL_SERVICE_STATUS"},
        {0x01040034, "IOCTL_SERVICE_CONNECTION"},
        {0x01040038, "IOCTL_SERVICE_STARTED"},
        {0x01040018, "default"},
        {0x12345678, "default"},
    };
    for (const auto& c : cases) {
        // Both outputs start from patterns that no answer would leave by chance, so even a stored
        // zero shows up.
        DWORD out = 0xA5A5A5A5;
        DWORD actual = 77;
        EXPECT_TRUE(CVL_IOControl(3, c.code, nullptr, 0, reinterpret_cast<PBYTE>(&out), sizeof out, &actual)) << c.name;
        EXPECT_EQ(out, 0xA5A5A5A5u) << c.name << " must not answer";
        EXPECT_EQ(actual, 77u) << c.name;
        auto t = Traces();
        // Keeps the size() - 2 index below from wrapping around when fewer than two lines were
        // traced.
        ASSERT_GE(t.size(), 2u);
        // Each call ends the log with two lines: its arguments, then the code's name. The code is
        // printed as a signed decimal, so 0x01040004 gives "CVL_IOControl() - 3 , 17039364, 0, 4",
        // where 0 and 4 are the input and output sizes.
        EXPECT_EQ(t[t.size() - 2], "CVL_IOControl() - 3 , " + std::to_string(static_cast<int>(c.code)) + ", 0, 4");
        EXPECT_EQ(t.back(), c.name);
    }
    // Starting and stopping through control codes leaves the thread alone.
    EXPECT_EQ(g_hServiceThread.load(), nullptr);
}

TEST_F(ServiceTest, QueryCanDeinitAnswersZeroInTheWholeBuffer) {
    BYTE out[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    BYTE beyond[4] = {0xEE, 0xEE, 0xEE, 0xEE};  // must stay as it is
    DWORD actual = 99;
    EXPECT_TRUE(CVL_IOControl(1, 0x0104003C, nullptr, 0, out, sizeof out, &actual));
    EXPECT_EQ(std::memcmp(out, "\0\0\0\0", 4), 0);
    // The count comes back as 0 although four bytes were cleared, so it does not tell a caller how
    // much was written.
    EXPECT_EQ(actual, 0u);
    EXPECT_EQ(beyond[0], 0xEE);
    // The single call so far traces the name twice. The count is taken before the call without a
    // buffer, which would change it.
    EXPECT_EQ(CountTrace("IOCTL_SERVICE_QUERY_CAN_DEINIT"), 2u);
    // No buffer at all is no fault.
    EXPECT_TRUE(CVL_IOControl(1, 0x0104003C, nullptr, 0, nullptr, 0, nullptr));
}

TEST_F(ServiceTest, SetRemindUnpacksTheTimeAndKeepsTheYearByte) {
    HWND wnd = StartService();
    g_bReminderRaised = TRUE;  // the message clears it
    // 2007-06-12 08:30:05 UTC; lParam's high half is ignored.
    EXPECT_EQ(SendMessageW(wnd, WM_USER_SET_REMIND, 0xD7060C08, 0x7F001E05), 0);
    // wParam 0xD7060C08 splits into the bytes 215, 6, 12 and 8, and the low half of lParam,
    // 0x1E05, into 30 and 5. Only the year's low byte travels: 2007 is 7 * 256 + 215, so 215 is
    // what arrives.
    EXPECT_EQ(g_remindTime.wYear, 215);
    EXPECT_EQ(g_remindTime.wMonth, 6);
    EXPECT_EQ(g_remindTime.wDay, 12);
    EXPECT_EQ(g_remindTime.wHour, 8);
    EXPECT_EQ(g_remindTime.wMinute, 30);
    EXPECT_EQ(g_remindTime.wSecond, 5);
    EXPECT_EQ(g_remindTime.wDayOfWeek, 0);
    EXPECT_EQ(g_remindTime.wMilliseconds, 0);
    EXPECT_FALSE(g_bReminderRaised);
    // The year is padded to four digits, so the byte 215 is stored as "0215".
    EXPECT_EQ(StoredRemindTime(), L"02150612083005");
    EXPECT_EQ(CountTrace("WM_USER_SET_REMIND"), 1u);

    EXPECT_EQ(SendMessageW(wnd, WM_USER_SET_REMIND, 0, 0), 0);
    SYSTEMTIME zero = {};
    // Compares the whole structure, so the day of the week and the milliseconds must be zero too.
    EXPECT_EQ(std::memcmp(&g_remindTime, &zero, sizeof zero), 0);
    EXPECT_EQ(StoredRemindTime(), L"00000000000000");
}

TEST_F(ServiceTest, StartAppStartsFixoraOnlyForItsExactParameters) {
    HWND wnd = StartService();
    // The two near misses go first, each wrong in one parameter only. If either started the
    // program, the list below would hold more than one entry.
    EXPECT_EQ(SendMessageW(wnd, WM_USER_START_APP, 21, 0x202), 0);
    EXPECT_EQ(SendMessageW(wnd, WM_USER_START_APP, 20, 0x201), 0);
    EXPECT_EQ(SendMessageW(wnd, WM_USER_START_APP, 21, 0x201), 0);
    ASSERT_TRUE(hosttest::WaitFor([&] { return !Starts().empty(); }, 10s));
    // The wait above ends at the first start. This pause lets a second one arrive before the list
    // is compared.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Starts(), std::vector<std::string>{"[]"}) << "one start, without a verb";
}

// The snooze commands store the clock plus their span, carrying into the
// next day, month and year; dismiss and open store nothing; every command
// removes the current notification (checked with the tray's tests).
TEST_F(ServiceTest, ReminderCommandsStoreTheirNewTime) {
    HWND wnd = StartService();
    struct Case {
        WORD command;
        SYSTEMTIME clock;
        const wchar_t* stored;  // null: unchanged
    };
    // Each clock is set so that the span crosses a boundary: 23:50 on 30 June plus 15 minutes is
    // 00:05 on 1 July, and 23:10 on 28 February 2008 plus an hour falls on the 29th, as 2008 is a
    // leap year.
    const Case cases[] = {
        {IDM_REMIND_15MIN, Utc(2007, 6, 30, 23, 50, 0), L"20070701000500"},
        {IDM_REMIND_5MIN, Utc(2007, 12, 31, 23, 58, 30), L"20080101000330"},
        {IDM_REMIND_1HOUR, Utc(2008, 2, 28, 23, 10, 0), L"20080229001000"},
        {IDM_REMIND_1DAY, Utc(2007, 2, 28, 9, 0, 0), L"20070301090000"},
        {IDM_REMIND_DISMISS, Utc(2007, 5, 5, 5, 5, 5), nullptr},
        {0x8002, Utc(2007, 5, 5, 5, 5, 5), nullptr},
    };
    for (const auto& c : cases) {
        // Stores a known time before every command, so "unchanged" can be checked against it and
        // no case sees the result of the one before.
        SendMessageW(wnd, WM_USER_SET_REMIND, 0xD7060C08, 0x1E05);
        device::FixClock(&c.clock);
        EXPECT_EQ(SendMessageW(wnd, WM_COMMAND, c.command, 0), 0) << c.command;
        EXPECT_EQ(StoredRemindTime(), c.stored ? c.stored : L"02150612083005") << std::hex << c.command;
    }
    // None of the commands in the table may start the program, so the start awaited below can only
    // come from "open".
    EXPECT_TRUE(Starts().empty());
    SendMessageW(wnd, WM_COMMAND, MAKEWPARAM(IDM_REMIND_OPEN, 0), 0);
    ASSERT_TRUE(hosttest::WaitFor([&] { return !Starts().empty(); }, 10s));
    EXPECT_EQ(Starts(), std::vector<std::string>{"[remind]"});
    EXPECT_EQ(StoredRemindTime(), L"02150612083005");
}

TEST_F(ServiceTest, UnknownMessagesGoToTheDefaultProcedure) {
    HWND wnd = StartService();
    // The default procedure answers with the window text's length.
    EXPECT_EQ(SendMessageW(wnd, WM_GETTEXTLENGTH, 0, 0), 6);
    // A timer id the service does not use must be harmless.
    EXPECT_EQ(SendMessageW(wnd, WM_TIMER, 999, 0), 0);
    EXPECT_EQ(SendMessageW(wnd, WM_USER_CLEAR_REMIND, 0, 0), 0);
    EXPECT_EQ(CountTrace("WM_USER_CLEAR_REMIND"), 1u);
}

TEST_F(ServiceTest, SetCradleSwitchesTheWatchAndStoresTheOption) {
    HWND wnd = StartService();
    // SendMessageW returns only after the service thread has handled the message, so the flag and
    // the registry can be read at once, without waiting.
    EXPECT_EQ(SendMessageW(wnd, WM_USER_SET_CRADLE, 1, 0), 0);
    EXPECT_TRUE(g_bCradleWatch);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync"), std::optional<DWORD>(1));
    EXPECT_EQ(SendMessageW(wnd, WM_USER_SET_CRADLE, 0, 0), 0);
    EXPECT_FALSE(g_bCradleWatch);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync"), std::optional<DWORD>(0));
    // Switching off twice closes nothing twice.
    EXPECT_EQ(SendMessageW(wnd, WM_USER_SET_CRADLE, 0, 0), 0);
    // The repeated switch-off is still handled and traced, which makes three.
    EXPECT_EQ(CountTrace("WM_USER_SET_CRADLE"), 3u);
}
