// The service as the device runs it: loaded by devicehost from the
// registration Fixora writes, driven by window messages from another
// process and by devicectl, at time scale 60.
#include <ctime>

#include "device_tray.h"
#include "host_harness.h"
#include "registry_helpers.h"
#include "config/settingsstore.h"
#include "corvel.h"
#include "service_fixture.h"

using namespace std::chrono_literals;
using hosttest::Devicectl;
using hosttest::WaitFor;

namespace {

const std::wstring kKey = REG_PROGRAM_PATH;

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        dev_ = std::make_unique<hosttest::HostDevice>();
        SettingsStore store;
        ASSERT_TRUE(store.WriteDefaults());  // registers the service
        svctest::SetScale(60);
        auto start = Devicectl({"host", "start"});
        ASSERT_EQ(start.status, 0) << start.output;
        ASSERT_TRUE(WaitFor([&] { return (wnd_ = FindWindowW(CORVEL_WND_CLASS, CORVEL_WND_TITLE)) != nullptr; }, 10s))
            << dev_->DebugLog();
    }
    void TearDown() override { dev_.reset(); }

    // WM_USER_SET_REMIND for a UTC time `offset` seconds from now, packed
    // as Fixora packs it.
    void PostRemind(int offset) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        FILETIME ft;
        SystemTimeToFileTime(&now, &ft);
        ULARGE_INTEGER t{{ft.dwLowDateTime, ft.dwHighDateTime}};
        t.QuadPart += static_cast<int64_t>(offset) * 10000000;
        ft = {t.LowPart, t.HighPart};
        SYSTEMTIME at;
        FileTimeToSystemTime(&ft, &at);
        WPARAM w = (static_cast<DWORD>(at.wYear & 0xFF) << 24) | (static_cast<DWORD>(at.wMonth) << 16) |
                   (static_cast<DWORD>(at.wDay) << 8) | at.wHour;
        LPARAM l = (at.wMinute << 8) | at.wSecond;
        ASSERT_TRUE(PostMessageW(wnd_, WM_USER_SET_REMIND, w, l));
    }
    std::wstring Stored() { return testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"RemindTime").value_or(L""); }
    // Minutes from now to a stored time, by the device clock.
    double MinutesAhead(const std::wstring& stored) {
        SYSTEMTIME t = {};
        if (std::swscanf(stored.c_str(), L"%4hu%2hu%2hu%2hu%2hu%2hu", &t.wYear, &t.wMonth, &t.wDay, &t.wHour,
                         &t.wMinute, &t.wSecond) != 6)
            return -1e9;
        FILETIME a, b;
        SystemTimeToFileTime(&t, &a);
        GetSystemTimeAsFileTime(&b);
        auto ticks = [](const FILETIME& f) { return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return static_cast<double>(ticks(a) - ticks(b)) / 600000000.0;
    }

    std::unique_ptr<hosttest::HostDevice> dev_;
    HWND wnd_ = nullptr;
    svctest::Watchdog watchdog_{std::chrono::seconds(90)};
};

}  // namespace

// A due time becomes the reminder in the tray; a snooze stores the new
// time; "open" starts Fixora with "remind". Then the host stops in order.
TEST_F(EndToEnd, ReminderSnoozeAndOpen) {
    PostRemind(-60);
    std::string listing;
    ASSERT_TRUE(
        WaitFor([&] { return (listing = Devicectl({"notifications"}).output).find("6000") != std::string::npos; }, 10s))
        << listing << dev_->DebugLog();
    EXPECT_NE(listing.find("GPS data needs updating"), std::string::npos) << listing;

    auto choose = Devicectl({"notifications", "choose", "6000", "command", "32771"});
    ASSERT_EQ(choose.status, 0) << choose.output;
    ASSERT_TRUE(WaitFor([&] { return MinutesAhead(Stored()) > 14; }, 10s)) << "stored: " << device::ToUtf8(Stored());
    EXPECT_LT(MinutesAhead(Stored()), 15.1);
    EXPECT_EQ(Devicectl({"notifications"}).output.find("6000"), std::string::npos) << "the reminder stayed";

    PostRemind(-1);
    ASSERT_TRUE(WaitFor([&] { return Devicectl({"notifications"}).output.find("6001") != std::string::npos; }, 10s));
    choose = Devicectl({"notifications", "choose", "6001", "command", "40000"});
    ASSERT_EQ(choose.status, 0) << choose.output;
    ASSERT_TRUE(WaitFor([&] { return !dev_->Starts().empty(); }, 10s));
    EXPECT_EQ(dev_->Starts(), std::vector<std::string>{"[remind]"});

    auto stop = Devicectl({"host", "stop"});
    ASSERT_EQ(stop.status, 0) << stop.output;
    std::string log = dev_->DebugLog();
    for (const char* trace :
         {"(CORVEL) IOCTL_SERVICE_STARTED", "(CORVEL) IOCTL_SERVICE_QUERY_CAN_DEINIT", "(CORVEL) CVL_Deinit() ",
          "(CORVEL) RIL Library freed", "(CORVEL) WM_DESTROY", "devicehost: service Fixora unloaded"})
        EXPECT_NE(log.find(trace), std::string::npos) << trace << "\n" << log;
    EXPECT_EQ(FindWindowW(CORVEL_WND_CLASS, CORVEL_WND_TITLE), nullptr);
}

// With the watch on, cradling the device starts Fixora 15 s later.
TEST_F(EndToEnd, CradleStartsFixora) {
    ASSERT_TRUE(PostMessageW(wnd_, WM_USER_SET_CRADLE, 1, 0));
    ASSERT_TRUE(WaitFor([&] { return testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync") == 1u; }, 10s));
    auto cradled = std::chrono::steady_clock::now();
    ASSERT_EQ(Devicectl({"cradle", "on"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return !dev_->Starts().empty(); }, 10s)) << dev_->DebugLog();
    EXPECT_GE(std::chrono::steady_clock::now() - cradled, 240ms) << "started before 15 s of service time";
    EXPECT_EQ(dev_->Starts(), std::vector<std::string>{"[cradle]"});
}

// With automatic updates on, a due time arms a run 30 s ahead, which
// devicectl schedule lists and the host starts with "AppRunAtTime".
TEST_F(EndToEnd, AutomaticRunIsScheduledAndStarted) {
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", 1));
    PostRemind(-60);
    std::string schedule;
    ASSERT_TRUE(WaitFor(
        [&] { return (schedule = Devicectl({"schedule"}).output).find("Fixora.exe") != std::string::npos; }, 10s))
        << schedule;
    EXPECT_TRUE(device::tray::List().empty()) << "no reminder with automatic updates";
    EXPECT_TRUE(dev_->Starts().empty()) << "started before its time";
    // Every tick arms it again 30 s ahead; no time, no more arming.
    ASSERT_TRUE(PostMessageW(wnd_, WM_USER_SET_REMIND, 0, 0));
    ASSERT_TRUE(WaitFor([&] { return Stored() == L"00000000000000"; }, 10s));
    // Then move the clock past the armed time.
    ASSERT_EQ(Devicectl({"clock", "offset", "45"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return !dev_->Starts().empty(); }, 10s)) << dev_->DebugLog();
    EXPECT_EQ(dev_->Starts().front(), "[AppRunAtTime]");
}

// The device's own radio module: the operator's country becomes the
// region at the first tick, and the module goes 90 s after the answer.
TEST_F(EndToEnd, OperatorCountryFromTheDeviceRadio) {
    ASSERT_TRUE(std::filesystem::exists(device::FsDir() + "/Windows/ril.dll")) << "the radio module was not built";
    auto radio = Devicectl({"radio", "country", "TW"});
    ASSERT_EQ(radio.status, 0) << radio.output;
    ASSERT_TRUE(WaitFor([&] { return testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"region") == L"TW"; }, 10s))
        << dev_->DebugLog();
    EXPECT_NE(dev_->DebugLog().find("(CORVEL) CountryCode = TW"), std::string::npos);
    ASSERT_TRUE(WaitFor([&] { return dev_->DebugLog().find("(CORVEL) RIL Library freed") != std::string::npos; }, 10s))
        << dev_->DebugLog();
}
