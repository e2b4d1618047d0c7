// Unattended starts against servers of our own on port 80: each start asks
// every stored server once and then notifies, whatever earlier runs and
// site lists did to the rotation; counted at the servers.
#include "watchdog.h"
#include "e2e_device.h"

namespace e2e {
namespace {

constexpr int kCloseButton = 1000;

class UnattendedTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!CanRunPeers(&why)) GTEST_SKIP() << why;
        password_ = "pw" + std::to_string(getpid() % 100000) + "u";
        ee_ = EphemerisBytes(54562, 21);
        for (auto& s : servers_) {
            s = std::make_unique<ScriptedServer>(password_, ee_, "");
            ASSERT_TRUE(s->ok());
        }
        ASSERT_TRUE(dead_.ok());
        // No SNTP server: the run is done with its files.
        dev_ = std::make_unique<Device>(password_, servers_[0]->ip(), dead_.ip());
        ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
        ASSERT_TRUE(WaitFor([&] { return dev_->Setting(L"curIP").has_value(); }, 10s));
        for (pid_t pid : dev_->ProgramPids()) dev_->Kill(pid);
        ASSERT_TRUE(WaitFor([&] { return dev_->ProgramPids().empty(); }, 5s));
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSettings.c_str(), 0, 0, &key), ERROR_SUCCESS);
        RegDeleteKeyW(key, L"SNTP");
        RegCloseKey(key);
    }
    void TearDown() override { dev_.reset(); }

    void SetEntry(int region, int server, const std::string& ip) {
        std::wstring key = kSettings + L"\\" + std::to_wstring(region) + L"\\" + std::to_wstring(server);
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, key, L"IP", device::FromUtf8(ip)));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"port", 80));
    }
    void Select(DWORD region, DWORD server) {
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"curRegion", region));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"curIP", server));
    }
    static size_t EphemerisRequests(const ScriptedServer& s) {
        size_t n = 0;
        for (const auto& r : s.Requests()) n += r.target == "/clm/" + kEphemeris;
        return n;
    }
    size_t Count(const std::string& text, size_t from) const {
        std::string log = dev_->LogSince(from);
        size_t n = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }
    // A tap whose run fails: the failure dialog comes and is closed.
    void TapAndCloseFailure() {
        size_t from = dev_->LogSize();
        ASSERT_TRUE(dev_->WaitFront());
        ASSERT_TRUE(dev_->Tap(206));
        ASSERT_TRUE(dev_->WaitLog("CFixoraView::OnThreadFinished()", from, 30s)) << dev_->LogSince(from);
        ASSERT_TRUE(WaitFor(
            [&] {
                auto c = dev_->Control(kCloseButton);
                return c && c->text == L"Close";
            },
            10s))
            << "no failure dialog";
        ASSERT_TRUE(dev_->Tap(kCloseButton));
        ASSERT_TRUE(WaitFor([&] { return !dev_->Control(kCloseButton).has_value(); }, 5s));
    }
    bool Notified(const char* id, std::chrono::milliseconds limit) {
        return WaitFor([&] { return Devicectl({"notifications"}).output.find(id) != std::string::npos; }, limit);
    }
    // Starts an unattended run as the scheduler does and waits for the
    // failure notification; then a while more for any run that follows.
    void ScheduledStartUntilNotified(const char* id) {
        ASSERT_GT(dev_->StartProgram({"AppRunAtTime"}), 0);
        ASSERT_TRUE(Notified(id, 30s)) << dev_->LogSince(0).substr(0, 4000);
        std::this_thread::sleep_for(1500ms);
    }

    std::string password_, ee_;
    std::unique_ptr<ScriptedServer> servers_[3];
    DeadAddress dead_;
    std::unique_ptr<Device> dev_;
    Watchdog watchdog_{std::chrono::seconds(150), "unattended start"};
};

// The entry where an earlier failure began the rotation is deleted by a
// site list; the next unattended start still ends after one round.
TEST_F(UnattendedTest, StartEntryGoneWithTheSiteList) {
    ScriptedServer& good = *servers_[0];
    SetEntry(0, 0, good.ip());
    SetEntry(0, 1, dead_.ip());
    SetEntry(1, 0, dead_.ip());
    Select(1, 0);
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    // Fails at 1\0 and moves on to 0\0.
    TapAndCloseFailure();
    ASSERT_EQ(dev_->Setting(L"curRegion"), 0u);
    ASSERT_EQ(dev_->Setting(L"curIP"), 0u);
    // A newer site list of one region: installed, region 1 is gone.
    good.SetSiteList(SiteListXml({good.ip()}));
    size_t from = dev_->LogSize();
    ASSERT_TRUE(dev_->Tap(206));
    ASSERT_TRUE(WaitFor([&] { return dev_->Installed() == ee_; }, 30s)) << dev_->LogSince(from);
    ASSERT_TRUE(WaitFor([&] { return !testreg::KeyExists(HKEY_LOCAL_MACHINE, kSettings + L"\\1"); }, 5s));

    good.SetFault(ScriptedServer::Fault::NoEphemeris);
    size_t before = EphemerisRequests(good);
    from = dev_->LogSize();
    ScheduledStartUntilNotified("6501");
    // One stored server: one run, its request and the one repeat.
    EXPECT_EQ(Count("new thread: FetchEE()", from), 1u) << dev_->LogSince(from);
    EXPECT_EQ(EphemerisRequests(good) - before, 2u);
}

// Failures of the user's runs moved the selection before a scheduled
// start: the start still asks all three servers once.
TEST_F(UnattendedTest, EarlierFailuresLeaveNoStartBehind) {
    for (int i = 0; i < 3; ++i) servers_[i]->SetFault(ScriptedServer::Fault::NoEphemeris);
    SetEntry(0, 0, servers_[0]->ip());
    SetEntry(0, 1, servers_[1]->ip());
    SetEntry(1, 0, servers_[2]->ip());
    Select(0, 0);
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    TapAndCloseFailure();
    TapAndCloseFailure();
    ASSERT_EQ(dev_->Setting(L"curRegion"), 1u);
    ASSERT_EQ(dev_->Setting(L"curIP"), 0u);

    size_t before[3];
    for (int i = 0; i < 3; ++i) before[i] = EphemerisRequests(*servers_[i]);
    size_t from = dev_->LogSize();
    ScheduledStartUntilNotified("6501");
    EXPECT_EQ(Count("new thread: FetchEE()", from), 3u) << dev_->LogSince(from);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(EphemerisRequests(*servers_[i]) - before[i], 2u) << "server " << i << " asked once";
    // Back where the start began.
    EXPECT_EQ(dev_->Setting(L"curRegion"), 1u);
    EXPECT_EQ(dev_->Setting(L"curIP"), 0u);
}

}  // namespace
}  // namespace e2e
