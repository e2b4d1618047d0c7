// The user's journeys through the real program and service, against
// nginx and chrony, checked by what the screen and the device show.
#include <utime.h>

#include "journey_fixture.h"

namespace e2e {
namespace {

// Counts the pixels that differ between two screenshots inside a rectangle.
int ChangedPixels(const gdi::Surface& a, const gdi::Surface& b, const RECT& r) {
    int changed = 0;
    for (int y = std::max(0, static_cast<int>(r.top)); y < std::min<int>(r.bottom, std::min(a.height, b.height)); ++y)
        for (int x = std::max(0, static_cast<int>(r.left)); x < std::min<int>(r.right, std::min(a.width, b.width)); ++x)
            if (a.At(x, y) != b.At(x, y)) ++changed;
    return changed;
}

// The first run, hidden ("90" posts nothing), writes the settings; then it
// is ended, as a device switched off would end it.
void FirstRunHidden(Device& dev) {
    pid_t pid = dev.StartProgram({"90"});
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(WaitFor([&] { return dev.Frame().has_value() && dev.Setting(L"curIP").has_value(); }, 20s))
        << dev.DebugLog();
    EXPECT_FALSE(dev.Frame()->visible) << "\"90\" shows the window";
    kill(pid, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return !Alive(pid); }, 5s));
}

struct TapCase {
    const char* name;
    DWORD remind;
    DWORD autoUpdate;
    bool installedBefore;  // a file from a day ago is installed already
};

class TapJourney : public JourneyTest, public ::testing::WithParamInterface<TapCase> {
protected:
    // About 2.7 s for the ephemeris file: long enough to see the dialog.
    unsigned RateLimit() const override { return 20000; }
};

// A tap on the update button: the progress dialog counts up, the file
// served is installed, the two texts change on the screen, the service
// gets the reminder time and, with automatic updates on, a run is armed
// at the expiry.
TEST_P(TapJourney, TapInstallsAndReArms) {
    const TapCase& c = GetParam();
    FirstRunHidden(*dev_);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"remind", c.remind));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"auto", c.autoUpdate));
    std::string old = EphemerisBytes(54562, 7);
    if (c.installedBefore) {
        std::string path = device::FsDir() + "/Windows/" + kEphemeris;
        std::ofstream(path, std::ios::binary) << old;
        utimbuf day{time(nullptr) - 86400, time(nullptr) - 86400};
        utime(path.c_str(), &day);
    }
    StartDevice();
    if (c.autoUpdate) {
        auto armed = ArmedRunMinutes();
        ASSERT_TRUE(armed.has_value()) << Devicectl({"schedule"}).output;
        EXPECT_NEAR(*armed, 2 * 1440, 5) << "armed at the old file's expiry";
    }
    std::wstring dateBefore = dev_->Text(209), leftBefore = dev_->Text(211);
    gdi::Surface before, after;
    ASSERT_TRUE(dev_->Screenshot("before", &before));

    size_t from = dev_->LogSize();
    ASSERT_TRUE(dev_->Tap(206)) << "no update button";
    std::vector<int> percents;
    bool sawDialog = false;
    static const std::wregex kPercent(LR"((\d+)\s*%)");
    WaitFor(
        [&] {
            if (dev_->Control(1006)) sawDialog = true;
            std::wsmatch m;
            std::wstring t = dev_->Text(1007);
            if (std::regex_search(t, m, kPercent)) {
                int p = std::stoi(m[1]);
                if (percents.empty() || percents.back() != p) percents.push_back(p);
            }
            return dev_->LogSince(from).find("CFixoraView::OnThreadFinished()") != std::string::npos;
        },
        30s);
    ASSERT_NE(dev_->LogSince(from).find("CFixoraView::OnThreadFinished()"), std::string::npos) << dev_->LogSince(from);
    EXPECT_TRUE(sawDialog) << "no progress bar while the file came";
    ASSERT_GE(percents.size(), 2u) << "the percentage did not count up";
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << "the percentage went back";
    EXPECT_LE(percents.back(), 100);
    EXPECT_GT(percents.back(), 50);

    ASSERT_TRUE(WaitFor([&] { return dev_->Installed() == ee_; }, 5s)) << "installed file is not the served one";
    ASSERT_TRUE(WaitFor([&] { return !dev_->Control(1006); }, 5s)) << "the progress dialog stayed";
    ASSERT_TRUE(WaitFor([&] { return dev_->Text(211) != leftBefore; }, 5s)) << "time left unchanged";
    EXPECT_NE(dev_->Text(209), dateBefore);
    EXPECT_FALSE(dev_->Text(209).empty());
    EXPECT_NE(dev_->LogSince(from).find("(CORVEL)"), std::string::npos) << "the service heard nothing";

    // What the screen shows changed where the texts are.
    ASSERT_TRUE(WaitFor([&] { return dev_->Screenshot("after", &after) && ChangedPixels(before, after, dev_->AnyControl(211)->rect) > 0; }, 5s))
        << "the time-left text did not change on the screen";

    if (c.remind || c.autoUpdate) {
        ASSERT_TRUE(WaitFor([&] { return std::abs(MinutesAhead(dev_->SettingText(L"RemindTime")) - 4320) < 5; }, 10s))
            << "reminder time " << device::ToUtf8(dev_->SettingText(L"RemindTime"));
    }
    auto armed = ArmedRunMinutes();
    if (c.autoUpdate) {
        ASSERT_TRUE(armed.has_value()) << Devicectl({"schedule"}).output;
        EXPECT_NEAR(*armed, 4320, 5) << "armed at the new file's expiry";
    } else {
        EXPECT_FALSE(armed.has_value()) << Devicectl({"schedule"}).output;
    }
    // The network time came from chrony, which serves the host's clock.
    auto ntp = dev_->NetworkTimeUnixMs();
    ASSERT_TRUE(ntp.has_value()) << "no SNTPtime stored";
    EXPECT_NEAR(static_cast<double>(*ntp) / 1000, static_cast<double>(time(nullptr)), 60);
}

INSTANTIATE_TEST_SUITE_P(Options, TapJourney,
                         ::testing::Values(TapCase{"RemindOn", 1, 0, false}, TapCase{"AutoOnWithOldFile", 0, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
