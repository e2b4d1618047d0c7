// Timers: repeating WM_TIMER until killed, re-arming, the device time
// scale, and timers armed from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "temp_device.h"
#include "user_support.h"

using usertest::PumpFor;
using usertest::PumpUntil;
using usertest::Watchdog;

namespace {

using Clock = std::chrono::steady_clock;

// These tests arm timers, pump messages for a while and then judge what fired. TimerProc appends
// each WM_TIMER to g_fired with its id, time and thread, and the tests read that list between
// pumps. The fixture empties the list and creates a new window for each test. Time bounds are wide
// because delivery depends on the load of the machine. Thread timers have no window and are
// counted by Callback instead.
struct Fired {
    UINT_PTR id;
    Clock::time_point at;
    DWORD thread;
};
// Has no lock: the window's thread both fills it while pumping and reads it afterwards.
std::vector<Fired> g_fired;

LRESULT TimerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_TIMER) {
        g_fired.push_back({w, Clock::now(), GetCurrentThreadId()});
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        // The list is global and would otherwise carry entries over from the test before.
        g_fired.clear();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = TimerProc;
        wc.lpszClassName = L"TimerWindow";
        RegisterClassW(&wc);
        w_ = CreateWindowExW(0, L"TimerWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(w_, nullptr);
    }
    void TearDown() override { DestroyWindow(w_); }

    size_t Count(UINT_PTR id) const {
        size_t n = 0;
        for (auto& f : g_fired) n += f.id == id;
        return n;
    }

    TempDevice device_;
    HWND w_ = nullptr;
};

}  // namespace

TEST_F(Timers, RepeatUntilKilled) {
    Watchdog dog;
    ASSERT_EQ(SetTimer(w_, 7, 40, nullptr), 7u);
    PumpFor(500);
    size_t n = Count(7);
    EXPECT_GE(n, 5u);
    // 500 / 40 is 12.5, so 12 periods fit, with one to spare.
    EXPECT_LE(n, 13u);
    EXPECT_TRUE(KillTimer(w_, 7));
    g_fired.clear();
    PumpFor(150);
    EXPECT_EQ(Count(7), 0u);
    EXPECT_FALSE(KillTimer(w_, 7)) << "it is not armed any more";
}

TEST_F(Timers, ArmingAgainRestartsTheInterval) {
    Watchdog dog;
    auto start = Clock::now();
    SetTimer(w_, 7, 300, nullptr);
    PumpFor(200);
    SetTimer(w_, 7, 300, nullptr);
    ASSERT_TRUE(PumpUntil([this] { return Count(7) > 0; }, 2000));
    // Arming again at 200 ms moves the first shot to about 500; the first arming alone would have
    // fired at 300.
    EXPECT_GE(g_fired.front().at - start, std::chrono::milliseconds(450));
    KillTimer(w_, 7);
}

TEST_F(Timers, IntervalsFollowTheTimeScale) {
    Watchdog dog;
    device::ClockSettings c = device::LoadClockSettings();
    // At 100 times speed, 60000 ms of device time last 600 ms.
    c.scale = 100;
    std::string error;
    ASSERT_TRUE(device::SaveClockSettings(c, &error)) << error;
    auto start = Clock::now();
    SetTimer(w_, 204, 60000, nullptr);  // a minute of device time
    ASSERT_TRUE(PumpUntil([this] { return Count(204) > 0; }, 5000));
    auto took = g_fired.front().at - start;
    EXPECT_GE(took, std::chrono::milliseconds(500));
    EXPECT_LT(took, std::chrono::milliseconds(3000));
    KillTimer(w_, 204);
}

// A repeating timer armed before a scale change follows it from its next
// period on, without being armed again.
TEST_F(Timers, RepeatingTimerFollowsAScaleChange) {
    Watchdog dog;
    SetTimer(w_, 205, 400, nullptr);
    ASSERT_TRUE(PumpUntil([this] { return Count(205) > 0; }, 2000));
    device::ClockSettings c = device::LoadClockSettings();
    c.scale = 20;
    std::string error;
    ASSERT_TRUE(device::SaveClockSettings(c, &error)) << error;
    ASSERT_TRUE(PumpUntil([this] { return Count(205) >= 4; }, 3000));
    KillTimer(w_, 205);
    // The first period after the change may still be the old one.
    auto lastTwo = g_fired[3].at - g_fired[1].at;
    // From the second to the fourth shot are two periods: about 40 ms at scale 20, but 800 at the
    // old rate.
    EXPECT_LT(lastTwo, std::chrono::milliseconds(200)) << "the timer kept its real-time period";
}

TEST_F(Timers, ArmedFromAnotherThreadFiresOnTheWindowsThread) {
    Watchdog dog;
    HWND w = w_;
    // Joining first makes sure the timer is armed, and its arming thread gone, before the pump
    // starts.
    std::thread([w] { SetTimer(w, 206, 20, nullptr); }).join();
    ASSERT_TRUE(PumpUntil([this] { return Count(206) > 0; }));
    EXPECT_EQ(g_fired.front().thread, GetCurrentThreadId());
    std::thread([w] { EXPECT_TRUE(KillTimer(w, 206)); }).join();
}

namespace {
std::atomic<int> g_callbacks{0};
void Callback(HWND, UINT msg, UINT_PTR, DWORD) {
    if (msg == WM_TIMER) ++g_callbacks;
}
}  // namespace

TEST_F(Timers, ThreadTimerCallsItsCallback) {
    Watchdog dog;
    g_callbacks = 0;
    // Without a window the requested id is not used; the returned one is needed to kill the timer.
    UINT_PTR id = SetTimer(nullptr, 0, 20, Callback);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(PumpUntil([] { return g_callbacks > 1; }));
    EXPECT_TRUE(KillTimer(nullptr, id));
    // A forged WM_TIMER naming a callback that is not armed calls nothing.
    MSG forged{nullptr, WM_TIMER, id, reinterpret_cast<LPARAM>(Callback), 0, {0, 0}};
    // DispatchMessageW would run the callback before returning, so comparing the count right after
    // it is enough.
    int before = g_callbacks;
    DispatchMessageW(&forged);
    EXPECT_EQ(g_callbacks.load(), before);
}
