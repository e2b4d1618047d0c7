// The cradle watch, with the device's time scale: 15 s of service time
// take 1.5 s (scale 10) or 0.25 s (scale 60).
#include "service_fixture.h"

using namespace svctest;

namespace {

const std::wstring kHardware = L"System\\State\\Hardware";

class CradleTest : public ServiceTest {
protected:
    // Reports a cradle state to the watch's callback as the platform does.
    static void Report(DWORD value, UINT size = 4) {
        onCradledChanged(nullptr, 0, reinterpret_cast<PBYTE>(&value), size);
    }
    // Sleeps until `deviceSeconds` after `start` at scale 10.
    static void At(std::chrono::steady_clock::time_point start, int deviceSeconds) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(deviceSeconds * 100));
    }
    size_t Cradles() const {
        size_t n = 0;
        for (const auto& s : Starts()) n += s == "[cradle]";
        return n;
    }
};

}  // namespace

TEST_F(CradleTest, RegistrationWhileCradledStartsFixora15sLater) {
    SetScale(10);
    HWND wnd = StartService();
    struct Case {
        DWORD cradled;
        size_t starts;
    };
    // Any non-zero value counts at registration.
    for (const auto& c : {Case{2, 1}, Case{0, 0}, Case{1, 1}}) {
        SCOPED_TRACE(c.cradled);
        const size_t before = Cradles();
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kHardware, L"Cradled", c.cradled));
        auto start = std::chrono::steady_clock::now();
        SendMessageW(wnd, WM_USER_SET_CRADLE, 1, 0);
        ASSERT_TRUE(g_bCradleWatch);
        At(start, 10);
        EXPECT_EQ(Cradles(), before) << "started before 15 s";
        At(start, 30);
        EXPECT_EQ(Cradles(), before + c.starts);
        SendMessageW(wnd, WM_USER_SET_CRADLE, 0, 0);
    }
    EXPECT_EQ(CountTrace("cradle create process OK"), 2u);
}

// Cradled, taken out after 10 s, cradled again 5 s later: one start, 15 s
// after the second cradling.
TEST_F(CradleTest, TakenOutBefore15sStartsNothing) {
    SetScale(10);
    StartService();
    auto start = std::chrono::steady_clock::now();
    Report(1);
    At(start, 10);
    Report(0);
    At(start, 15);
    Report(1);
    At(start, 25);
    EXPECT_EQ(Cradles(), 0u) << "the first cradling was not cancelled, or the second came early";
    ASSERT_TRUE(hosttest::WaitFor([&] { return Cradles() == 1; }, 5s));
    At(start, 50);
    EXPECT_EQ(Cradles(), 1u) << "one start per firing";
}

// Only bit 0 of a 4-byte report counts: a value of 2 is "not cradled",
// and a report of another size is ignored.
TEST_F(CradleTest, ReportsAreReadByBitZeroOfFourBytes) {
    SetScale(10);
    StartService();
    struct Case {
        const char* name;
        DWORD value;
        UINT size;
        size_t starts;
    };
    for (const auto& c : {Case{"value 2 kills", 2, 4, 0}, Case{"two bytes are ignored", 0, 2, 1},
                          Case{"no bytes are ignored", 0, 0, 1}, Case{"value 3 re-arms", 3, 4, 1}}) {
        SCOPED_TRACE(c.name);
        const size_t before = Cradles();
        auto start = std::chrono::steady_clock::now();
        Report(1);
        At(start, 5);
        Report(c.value, c.size);
        At(start, 26);
        EXPECT_EQ(Cradles(), before + c.starts);
    }
}

// Switching the watch off while the timer runs leaves the timer running.
TEST_F(CradleTest, SwitchOffWhileWaitingStillStarts) {
    SetScale(10);
    HWND wnd = StartService();
    SendMessageW(wnd, WM_USER_SET_CRADLE, 1, 0);
    auto start = std::chrono::steady_clock::now();
    Report(1);
    At(start, 5);
    SendMessageW(wnd, WM_USER_SET_CRADLE, 0, 0);
    EXPECT_FALSE(g_bCradleWatch);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync"), std::optional<DWORD>(0));
    At(start, 10);
    EXPECT_EQ(Cradles(), 0u);
    ASSERT_TRUE(hosttest::WaitFor([&] { return Cradles() == 1; }, 5s));
}

TEST_F(CradleTest, FailedStartIsTraced) {
    SetScale(10);
    StartService();
    ASSERT_TRUE(DeleteFileW(FIXORA_EXE_PATH));
    Report(1);
    ASSERT_TRUE(hosttest::WaitFor([&] { return CountTrace("cradle create process Failed") == 1; }, 5s)) << DebugLog();
}

// With actSync on at boot the first tick (60 s) waits 8 s and registers;
// the device sits in its cradle, so Fixora starts 15 s after that. Later
// ticks do not register again.
TEST_F(CradleTest, DeferredRegistrationAtBoot) {
    SetScale(60);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync", 1));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kHardware, L"Cradled", 1));
    auto start = std::chrono::steady_clock::now();
    StartService();
    EXPECT_NE(g_hrCradleWatch, S_OK);
    ASSERT_TRUE(hosttest::WaitFor([&] { return Cradles() == 1; }, 10s)) << DebugLog();
    auto took = std::chrono::steady_clock::now() - start;
    // 60 + 8 + 15 s of service time at scale 60 is 1.38 s.
    EXPECT_GE(took, 1300ms);
    EXPECT_TRUE(g_bCradleWatch);
    EXPECT_EQ(g_hrCradleWatch, S_OK);
    std::this_thread::sleep_for(2500ms);  // more ticks
    EXPECT_EQ(Cradles(), 1u);
}

// actSync off at boot: nothing registers, but every tick reads it again,
// so switching it on in the registry alone is seen at the next tick.
TEST_F(CradleTest, BootWithActSyncOffWatchesNothing) {
    SetScale(60);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kHardware, L"Cradled", 1));
    StartService();
    std::this_thread::sleep_for(2500ms);
    EXPECT_FALSE(g_bCradleWatch);
    EXPECT_EQ(Cradles(), 0u);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync", 1));
    ASSERT_TRUE(hosttest::WaitFor([&] { return Cradles() == 1; }, 10s)) << DebugLog();
    EXPECT_TRUE(g_bCradleWatch);
}
