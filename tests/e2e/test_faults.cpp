// Faults on the way of an update the user started, through the real
// program: each ends with the installed file and the options as they
// were, nothing of the run left, and the next update succeeding once the
// fault is gone.
#include <sys/mount.h>

#include <cstring>

#include "journey_fixture.h"

namespace e2e {
namespace {

constexpr int kCancelOrClose = 1000;  // the progress dialog's cancel, the failure dialog's close
constexpr int kProgressBar = 1006;

class FaultTest;

struct FaultCase {
    const char* name;
    // Sets the fault up before the tap; false skips the case (with a reason).
    std::function<bool(FaultTest&, std::string* why)> before;
    // Acts while the run is under way; empty when nothing has to be done.
    std::function<void(FaultTest&)> during;
    // Takes the fault away again.
    std::function<void(FaultTest&)> after;
    bool failureDialog;  // a manual run that failed tells the user
    bool killsProgram;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTest : public ::testing::TestWithParam<FaultCase> {
public:
    void SetUp() override {
        std::string why;
        if (!CanRunPeers(&why)) GTEST_SKIP() << why;
        password_ = "pw" + std::to_string(getpid() % 100000) + "f";
        first_ = EphemerisBytes(54562, 11);
        second_ = EphemerisBytes(54562, 12);
        chrony_ = std::make_unique<testserver::ChronyPeer>();
        ASSERT_TRUE(chrony_->ok()) << chrony_->error();
        StartServer("");
        ASSERT_TRUE(server_->ok());
        ip_ = server_->ip();
        dev_ = std::make_unique<Device>(password_, ip_, chrony_->ip());
        ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
        ASSERT_TRUE(dev_->StartHost()) << dev_->DebugLog();
        // A first update, so that there is a file to keep.
        size_t from = dev_->LogSize();
        ASSERT_TRUE(dev_->Tap(206));
        ASSERT_TRUE(dev_->WaitLog("CFixoraView::OnThreadFinished()", from, 30s)) << dev_->LogSince(from);
        ASSERT_TRUE(WaitFor([&] { return dev_->Installed() == first_; }, 5s)) << dev_->LogSince(from);
        ASSERT_TRUE(WaitFor([&] { return !dev_->Control(kProgressBar).has_value(); }, 5s));
        server_->SetEphemeris(second_);
    }
    void TearDown() override {
        if (mounted_) umount2(tempDir().c_str(), MNT_DETACH);
        dev_.reset();
        server_.reset();
        chrony_.reset();
    }

    void StartServer(const std::string& ip) {
        server_.reset();
        server_ = std::make_unique<ScriptedServer>(password_, ip.empty() ? first_ : second_, "", ip);
        // One server only: a failed run's rotation comes back to it.
        if (server_->ok()) server_->SetSiteList(SiteListXml({server_->ip()}));
    }
    // Waits until the program asked for the ephemeris file (count requests).
    bool WaitEphemerisRequested(size_t requestsBefore) {
        return WaitFor(
            [&] {
                auto r = server_->Requests();
                for (size_t i = requestsBefore; i < r.size(); ++i)
                    if (r[i].target == "/clm/" + kEphemeris) return true;
                return false;
            },
            20s);
    }
    std::string tempDir() const { return device::FsDir() + "/Temp"; }
    // Whether the program holds a file under \Windows\ open: only the
    // install's copy does, while it writes.
    bool InstallUnderWay(std::string* path) {
        const std::string windows = device::FsDir() + "/Windows/";
        for (pid_t pid : dev_->ProgramPids()) {
            std::error_code ec;
            for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
                std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
                if (!ec && target.compare(0, windows.size(), windows) == 0) {
                    *path = target;
                    return true;
                }
            }
        }
        return false;
    }

    std::string password_, first_, second_, ip_;
    std::unique_ptr<testserver::ChronyPeer> chrony_;
    std::unique_ptr<ScriptedServer> server_;
    std::unique_ptr<Device> dev_;
    size_t requestsAtTap_ = 0;
    std::optional<std::chrono::steady_clock::time_point> cancelledAt_;
    std::optional<std::chrono::steady_clock::time_point> requestedAt_;
    bool mounted_ = false;
    Watchdog watchdog_{std::chrono::seconds(160), "fault case"};
};

void StallThenCancel(FaultTest& t) {
    ASSERT_TRUE(t.WaitEphemerisRequested(t.requestsAtTap_));
    ASSERT_TRUE(WaitFor([&] { return t.dev_->Control(kProgressBar).has_value(); }, 5s)) << "no progress dialog";
    t.cancelledAt_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(t.dev_->Tap(kCancelOrClose)) << "no cancel button";
}

const FaultCase kCases[] = {
    {"ServerDown",
     [](FaultTest& t, std::string*) {
         t.server_.reset();
         return true;
     },
     nullptr, [](FaultTest& t) { t.StartServer(t.ip_); }, true, false},
    {"WrongPassword",
     [](FaultTest& t, std::string*) {
         t.server_->SetFault(ScriptedServer::Fault::WrongPassword);
         return true;
     },
     nullptr, [](FaultTest& t) { t.server_->SetFault(ScriptedServer::Fault::None); }, true, false},
    {"EphemerisMissing",
     [](FaultTest& t, std::string*) {
         t.server_->SetFault(ScriptedServer::Fault::NoEphemeris);
         return true;
     },
     nullptr, [](FaultTest& t) { t.server_->SetFault(ScriptedServer::Fault::None); }, true, false},
    {"StallCancelled",
     [](FaultTest& t, std::string*) {
         t.server_->SetFault(ScriptedServer::Fault::StallInBody);
         return true;
     },
     StallThenCancel, [](FaultTest& t) { t.server_->SetFault(ScriptedServer::Fault::None); }, false, false},
    {"CaptivePortalPage",
     [](FaultTest& t, std::string*) {
         t.server_->SetFault(ScriptedServer::Fault::PortalPage);
         return true;
     },
     nullptr, [](FaultTest& t) { t.server_->SetFault(ScriptedServer::Fault::None); }, true, false},
    {"EphemerisTrickles",
     [](FaultTest& t, std::string*) {
         t.server_->SetFault(ScriptedServer::Fault::TrickleBody);
         return true;
     },
     [](FaultTest& t) {
         // The transfer's floor on progress ends it: 15 s below 256 bytes a second.
         ASSERT_TRUE(t.WaitEphemerisRequested(t.requestsAtTap_));
         t.requestedAt_ = std::chrono::steady_clock::now();
     },
     [](FaultTest& t) {
         t.server_->SetFault(ScriptedServer::Fault::None);
         ASSERT_TRUE(t.requestedAt_.has_value());
         EXPECT_LT(std::chrono::steady_clock::now() - *t.requestedAt_, 25s) << "the trickle held the run";
     },
     true, false},
    {"NetworkDownMidRun",
     [](FaultTest& t, std::string*) {
         t.server_->SetFault(ScriptedServer::Fault::StallInBody);
         return true;
     },
     [](FaultTest& t) {
         ASSERT_TRUE(t.WaitEphemerisRequested(t.requestsAtTap_));
         ASSERT_EQ(Devicectl({"network", "down"}).status, 0);
     },
     [](FaultTest& t) {
         t.server_->SetFault(ScriptedServer::Fault::None);
         ASSERT_EQ(Devicectl({"network", "up"}).status, 0);
     },
     true, false},
    {"TempFull",
     [](FaultTest& t, std::string* why) {
         // A filesystem too small for the ephemeris file, over \Temp\.
         std::filesystem::remove_all(t.tempDir());
         std::filesystem::create_directories(t.tempDir());
         if (mount("tmpfs", t.tempDir().c_str(), "tmpfs", 0, "size=16k") != 0) {
             *why = std::string("cannot mount a small filesystem here: ") + std::strerror(errno);
             return false;
         }
         t.mounted_ = true;
         return true;
     },
     nullptr,
     [](FaultTest& t) {
         ASSERT_EQ(umount2(t.tempDir().c_str(), MNT_DETACH), 0);
         t.mounted_ = false;
     },
     true, false},
    {"KilledDuringDownload",
     [](FaultTest& t, std::string*) {
         t.server_->SetFault(ScriptedServer::Fault::StallInBody);
         return true;
     },
     [](FaultTest& t) {
         ASSERT_TRUE(t.WaitEphemerisRequested(t.requestsAtTap_));
         for (pid_t pid : t.dev_->ProgramPids()) t.dev_->Kill(pid);
     },
     [](FaultTest& t) { t.server_->SetFault(ScriptedServer::Fault::None); }, false, true},
    {"KilledDuringInstall",
     [](FaultTest& t, std::string*) {
         // Large enough that the copy into place lasts: the kill lands
         // while the new file is being written beside the old one.
         t.second_ = EphemerisBytes(96u << 20, 12);
         t.server_->SetEphemeris(t.second_);
         return true;
     },
     [](FaultTest& t) {
         std::string writing;
         ASSERT_TRUE(WaitFor([&] { return t.InstallUnderWay(&writing); }, 60s)) << "no copy into \\Windows\\ seen";
         for (pid_t pid : t.dev_->ProgramPids()) t.dev_->Kill(pid);
         // The old file must still be whole, or the new one.
         EXPECT_FALSE(writing.empty());
     },
     nullptr, false, true},
};

TEST_P(FaultTest, NothingLost) {
    const FaultCase& c = GetParam();
    auto options = dev_->Options();
    std::string why;
    if (!c.before(*this, &why)) GTEST_SKIP() << why;

    size_t from = dev_->LogSize();
    requestsAtTap_ = server_ ? server_->Requests().size() : 0;
    ASSERT_TRUE(dev_->WaitFront()) << "the program is not in front";
    ASSERT_TRUE(dev_->Tap(206)) << "no update button";
    if (c.during) c.during(*this);
    if (HasFatalFailure()) return;

    if (c.killsProgram) {
        ASSERT_TRUE(WaitFor([&] { return dev_->ProgramPids().empty(); }, 5s)) << "the program outlived SIGKILL";
        std::string installed = dev_->Installed();
        EXPECT_TRUE(installed == first_ || installed == second_) << "a torn file: " << installed.size() << " bytes";
    } else {
        ASSERT_TRUE(dev_->WaitLog("CFixoraView::OnThreadFinished()", from, 60s)) << dev_->LogSince(from);
        // The dialog gives the worker 3 s to end by itself before it closes
        // the connection under it; the run ends right after that.
        if (cancelledAt_) {
            EXPECT_LT(std::chrono::steady_clock::now() - *cancelledAt_, 3500ms) << "the cancel took too long";
        }
        ASSERT_TRUE(WaitFor([&] { return !dev_->Control(kProgressBar); }, 5s)) << "the progress dialog stayed";
        if (c.failureDialog) {
            ASSERT_TRUE(WaitFor([&] { return dev_->Control(kCancelOrClose).has_value(); }, 10s))
                << "no failure dialog\n"
                << dev_->LogSince(from);
            ASSERT_TRUE(dev_->Tap(kCancelOrClose));
            ASSERT_TRUE(WaitFor([&] { return !dev_->Control(kCancelOrClose); }, 5s)) << "the failure dialog stayed";
        } else {
            std::this_thread::sleep_for(1s);
            EXPECT_FALSE(dev_->Control(kCancelOrClose).has_value()) << "a failure dialog after a cancel";
        }
        EXPECT_TRUE(dev_->Installed() == first_) << "the installed file changed";
        EXPECT_EQ(dev_->ProgramPids().size(), 1u);
    }
    EXPECT_EQ(dev_->Options(), options) << "the options changed";

    if (c.after) c.after(*this);
    if (HasFatalFailure()) return;
    if (c.killsProgram) {
        ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    }
    // The next update succeeds.
    ASSERT_TRUE(dev_->WaitFront()) << "the program is not in front";
    from = dev_->LogSize();
    ASSERT_TRUE(WaitFor([&] { return dev_->Tap(206); }, 5s)) << "no update button";
    ASSERT_TRUE(dev_->WaitLog("CFixoraView::OnThreadFinished()", from, 30s)) << dev_->LogSince(from);
    EXPECT_TRUE(WaitFor([&] { return dev_->Installed() == second_; }, 5s)) << dev_->LogSince(from);
    EXPECT_EQ(dev_->Options(), options);
    // Nothing of the failure is left: no copy's temporary beside the
    // installed file, and in \Temp\ only the whole files of the last run.
    for (const auto& e : std::filesystem::directory_iterator(device::FsDir() + "/Windows")) {
        std::string name = e.path().filename().string();
        EXPECT_FALSE(name[0] == '.' && name.find(".copy-") != std::string::npos) << "left behind: " << name;
    }
    for (const auto& e : std::filesystem::directory_iterator(tempDir())) {
        std::string name = e.path().filename().string();
        EXPECT_TRUE(name == kEphemeris || name == "CLM_SITE_LIST_UPDATE.INI") << "left in \\Temp\\: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
