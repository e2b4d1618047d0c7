// Two starts of one program at nearly the same moment, stopped at each step
// of the single-instance rule in turn: the later start never gets into its
// probe while the earlier one is between its own probe and holding the
// mutex for good, and exactly one of the two runs. Then a burst of starts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "device_user.h"
#include "temp_device.h"
#include "wait_for.h"
#include "watchdog.h"
#include "windows.h"

namespace {

class StartGateTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string host;
        ASSERT_TRUE(device::MapPath(L"\\Windows\\FwStarter.exe", &host));
        std::filesystem::copy_file(FW_STARTER_PATH, host, std::filesystem::copy_options::overwrite_existing);
        chmod(host.c_str(), 0755);
    }
    void TearDown() override {
        for (auto& p : procs_) {
            if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p.hProcess, 9);
            WaitForSingleObject(p.hProcess, 5000);
            CloseHandle(p.hProcess);
            CloseHandle(p.hThread);
        }
    }

    PROCESS_INFORMATION Start(const std::wstring& args) {
        PROCESS_INFORMATION pi{};
        std::wstring line = args;
        EXPECT_TRUE(CreateProcessW(L"\\Windows\\FwStarter.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, nullptr, &pi));
        procs_.push_back(pi);
        return pi;
    }
    // Lets a start stopped at its pause step go on.
    static void Go(const PROCESS_INFORMATION& pi) {
        std::string host;
        ASSERT_TRUE(device::MapPath(L"\\Temp\\go-" + std::to_wstring(pi.dwProcessId), &host));
        std::ofstream(host).put('1');
    }
    bool Reached(const PROCESS_INFORMATION& pi, const std::string& step) const {
        return dev_.DebugLog().find("starter " + std::to_string(pi.dwProcessId) + ": " + step + "\n") !=
               std::string::npos;
    }
    static bool Ended(const PROCESS_INFORMATION& pi, DWORD ms = 10000) {
        return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0;
    }
    static int Frames() {
        int n = 0;
        for (const auto& w : device::user::ListWindows())
            if (w.parent == nullptr && w.text == L"FwStarter") ++n;
        return n;
    }
    // Closes the one running start and waits for its end.
    void CloseRunning() {
        for (const auto& w : device::user::ListWindows())
            if (w.parent == nullptr && w.text == L"FwStarter") PostMessageW(w.hwnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(WaitFor([] { return Frames() == 0; }));
    }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(100)};
    TempDevice dev_;
    std::vector<PROCESS_INFORMATION> procs_;
};

TEST_F(StartGateTest, SecondStartWaitsWhileTheFirstIsBetweenProbeAndHold) {
    struct Case {
        const char* pause;  // where the first start stops
        bool secondWaits;   // the second must not get into its probe meanwhile
    } cases[] = {
        {"gated", true}, {"probe", true}, {"probe-open", true}, {"probe-first", true},
        {"hold", true},  {"held", true},  {"ungated", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pause);
        PROCESS_INFORMATION a = Start(L"pause=" + device::FromUtf8(c.pause));
        ASSERT_TRUE(WaitFor([&] { return Reached(a, std::string("paused ") + c.pause); }));
        // The second stops inside its probe, if it ever gets there while the
        // first is stopped: the moment the race needed.
        PROCESS_INFORMATION b = Start(L"pause=probe-open");
        ASSERT_TRUE(WaitFor([&] { return Reached(b, "gate"); }));
        bool inProbe = WaitFor([&] { return Reached(b, "paused probe-open"); }, c.secondWaits ? 400 : 10000);
        EXPECT_EQ(inProbe, !c.secondWaits);
        Go(a);
        Go(b);
        // Each ends having found the other, or runs.
        auto settled = [&](const PROCESS_INFORMATION& p) { return Ended(p, 0) || Reached(p, "running"); };
        EXPECT_TRUE(WaitFor([&] { return settled(a) && settled(b); }, 20000));
        int running = 0;
        for (const auto* p : {&a, &b}) {
            bool runs = !Ended(*p, 0) && Reached(*p, "running");
            running += runs ? 1 : 0;
            EXPECT_EQ(Reached(*p, "probe-first"), runs);
            EXPECT_EQ(Reached(*p, "probe-other"), !runs);
        }
        EXPECT_EQ(running, 1);
        EXPECT_EQ(Frames(), running);
        // The gate keeps the order of arrival.
        EXPECT_TRUE(Reached(a, "running"));
        CloseRunning();
        EXPECT_TRUE(Ended(a));
        EXPECT_TRUE(Ended(b));
    }
}

// Real starts together, without any pause: each burst leaves exactly one
// running, and every other start ended on its own finding it.
TEST_F(StartGateTest, BurstOfStartsLeavesOneRunning) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<PROCESS_INFORMATION> burst;
        for (int i = 0; i < 5; ++i) burst.push_back(Start(L""));
        int ended = 0;
        ASSERT_TRUE(WaitFor([&] {
            ended = 0;
            for (const auto& p : burst) ended += Ended(p, 0) ? 1 : 0;
            return ended == 4 && Frames() == 1;
        }));
        int first = 0, other = 0;
        for (const auto& p : burst) {
            first += Reached(p, "probe-first") ? 1 : 0;
            other += Reached(p, "probe-other") ? 1 : 0;
        }
        EXPECT_EQ(first, 1);
        EXPECT_EQ(other, 4);
        CloseRunning();
    }
}

}  // namespace
