// A fresh device for the service's own functions, run in the test process:
// the settings' first-run defaults, the stand-in program, the service's
// resources under \Windows\, and a module at \Windows\Corvel.dll whose
// handle finds them, as the service's own handle does on the device.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "config/settingsstore.h"
#include "corvel.h"
#include "host_harness.h"
#include "registry_helpers.h"
#include "watchdog.h"

namespace svctest {

using namespace std::chrono_literals;

const std::wstring kKey = REG_PROGRAM_PATH;

using ::Watchdog;

inline void SetScale(double scale) {
    device::ClockSettings s = device::LoadClockSettings();
    s.scale = scale;
    std::string error;
    ASSERT_TRUE(device::SaveClockSettings(s, &error)) << error;
}

inline SYSTEMTIME Utc(int y, int mo, int d, int h, int mi, int s) {
    SYSTEMTIME t = {};
    t.wYear = static_cast<WORD>(y);
    t.wMonth = static_cast<WORD>(mo);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(h);
    t.wMinute = static_cast<WORD>(mi);
    t.wSecond = static_cast<WORD>(s);
    FILETIME ft;
    SystemTimeToFileTime(&t, &ft);
    FileTimeToSystemTime(&ft, &t);  // fills the day of the week
    return t;
}

inline std::wstring StoredRemindTime() {
    return testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"RemindTime").value_or(L"<missing>");
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        dev_ = std::make_unique<hosttest::HostDevice>();
        SettingsStore store;
        ASSERT_TRUE(store.WriteDefaults());
        hosttest::Install(TESTSERVICE_PATH, "Windows/Corvel.dll");
        module_ = LoadLibraryW(L"\\Windows\\Corvel.dll");
        ASSERT_NE(module_, nullptr);
        DllMain(module_, DLL_PROCESS_ATTACH, nullptr);
    }

    void TearDown() override {
        DllMain(module_, DLL_PROCESS_DETACH, nullptr);
        EXPECT_EQ(g_hServiceThread.load(), nullptr) << "the service thread outlived the unload";
        if (module_ != nullptr) FreeLibrary(module_);
        device::FixClock(nullptr);
        dev_.reset();
    }

    // Starts the service thread and waits for its window.
    HWND StartService() {
        EXPECT_EQ(CVL_Init(0), 1u);
        hosttest::WaitFor([] { return g_hServiceWnd.load() != nullptr; }, 10s);
        HWND wnd = g_hServiceWnd;
        EXPECT_NE(wnd, nullptr) << "no service window";
        // Answered from the message loop: the thread's start-up is done.
        if (wnd != nullptr) SendMessageW(wnd, WM_NULL, 0, 0);
        return wnd;
    }

    std::vector<std::string> Starts() const { return dev_->Starts(); }
    std::string DebugLog() const { return dev_->DebugLog(); }
    // Trace lines with their time prefix cut off.
    std::vector<std::string> Traces() const {
        std::vector<std::string> out;
        for (const auto& line : hosttest::Lines(DebugLog())) {
            size_t tag = line.find("(CORVEL) ");
            if (tag != std::string::npos) out.push_back(line.substr(tag + 9));
        }
        return out;
    }
    size_t CountTrace(const std::string& text) const {
        size_t n = 0;
        for (const auto& t : Traces()) n += t == text;
        return n;
    }

    Watchdog watchdog_{std::chrono::seconds(90)};
    std::unique_ptr<hosttest::HostDevice> dev_;
    HMODULE module_ = nullptr;
};

}  // namespace svctest
