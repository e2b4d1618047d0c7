// The user's journeys through the real program and service, against
// nginx and chrony, checked by what the screen and the device show.
#include <utime.h>

#include <cstring>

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
    dev.Kill(pid);
    ASSERT_TRUE(WaitFor([&] { return !Alive(pid); }, 5s));
}

struct TapCase {
    const char* name;
    DWORD remind;
    DWORD autoUpdate;
    bool installedBefore;  // a file from a day ago is installed already
};

void PrintTo(const TapCase& c, std::ostream* os) { *os << c.name; }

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
        std::optional<double> armed;
        ASSERT_TRUE(WaitFor([&] { return (armed = ArmedRunMinutes()).has_value(); }, 5s))
            << Devicectl({"schedule"}).output;
        EXPECT_NEAR(*armed, 2 * 1440, 5) << "armed at the old file's expiry";
    }
    std::wstring dateBefore = dev_->Text(209), leftBefore = dev_->Text(211);
    gdi::Surface before, after;
    ASSERT_TRUE(dev_->Screenshot("before", &before));

    size_t from = dev_->LogSize();
    ASSERT_TRUE(dev_->Tap(206)) << "no update button";
    std::vector<int> percents;
    bool sawDialog = false;
    bool dialogOnScreen = false;
    static const std::wregex kPercent(LR"((\d+)\s*%)");
    WaitFor(
        [&] {
            if (auto bar = dev_->Control(1006); bar && !dialogOnScreen) {
                sawDialog = true;
                // The dialog is what the screen shows there, over the view.
                gdi::Surface during;
                if (dev_->Screenshot("during", &during)) dialogOnScreen = ChangedPixels(before, during, bar->rect) > 0;
            }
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
    EXPECT_TRUE(dialogOnScreen) << "the progress dialog is not on the screen";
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
    ASSERT_TRUE(WaitFor(
        [&] {
            return dev_->Screenshot("after", &after) && ChangedPixels(before, after, dev_->AnyControl(211)->rect) > 0;
        },
        5s))
        << "the time-left text did not change on the screen";

    if (c.remind || c.autoUpdate) {
        ASSERT_TRUE(WaitFor([&] { return std::abs(MinutesAhead(dev_->SettingText(L"RemindTime")) - 4320) < 5; }, 10s))
            << "reminder time " << device::ToUtf8(dev_->SettingText(L"RemindTime"));
    }
    auto armed = ArmedRunMinutes();
    if (c.autoUpdate) {
        ASSERT_TRUE(WaitFor([&] { return (armed = ArmedRunMinutes()) && std::abs(*armed - 4320) < 5; }, 5s))
            << "not armed at the new file's expiry: " << Devicectl({"schedule"}).output;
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

// A file dated `ageMinutes` ago installed where the view reads it.
void InstallOld(const std::string& bytes, long ageMinutes) {
    std::string path = device::FsDir() + "/Windows/" + kEphemeris;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    // The device clock may run ahead of the host's by its offset.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int64_t unix =
        ((static_cast<int64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) - 116444736000000000LL) / 10000000;
    utimbuf t{static_cast<time_t>(unix - ageMinutes * 60), static_cast<time_t>(unix - ageMinutes * 60)};
    utime(path.c_str(), &t);
}

void SetScale(int n) { ASSERT_EQ(Devicectl({"clock", "scale", std::to_string(n)}).status, 0); }

// The reminder time the program gave the service at its last update, a
// minute ago.
void RemindTimeAMinuteAgo() {
    SYSTEMTIME due;
    GetSystemTime(&due);
    wchar_t stamp[16];
    std::swprintf(stamp, 16, L"%04u%02u%02u%02u%02u%02u", due.wYear, due.wMonth, due.wDay, due.wHour,
                  due.wMinute > 0 ? due.wMinute - 1 : 0, due.wSecond);
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kSettings, L"RemindTime", stamp));
}

// Taps the choice of the bubble on top whose value holds `value` (a radio
// button's value, a link's target), as the user's stylus would.
::testing::AssertionResult TapBubbleChoice(device::screen::BubbleTarget::Kind kind, const std::wstring& value) {
    std::string seen;
    for (const auto& t : device::screen::BubbleTargets()) {
        seen += " " + device::ToUtf8(t.value);
        if (t.kind != kind || t.value.find(value) == std::wstring::npos) continue;
        ToolResult tap = Devicectl({"tap", std::to_string((t.rect.left + t.rect.right) / 2),
                                    std::to_string((t.rect.top + t.rect.bottom) / 2)});
        if (tap.status != 0) return ::testing::AssertionFailure() << "tap: " << tap.output;
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the bubble has no choice " << device::ToUtf8(value) << "; it has" << seen;
}

// The link or form choice of a notification that holds `marker`.
std::string ChoiceWith(const std::string& listing, const std::string& id, const std::string& marker) {
    bool inside = false;
    for (const auto& line : [&] {
             std::vector<std::string> v;
             std::stringstream ss(listing);
             for (std::string l; std::getline(ss, l);) v.push_back(l);
             return v;
         }()) {
        if (!line.empty() && line[0] != ' ')
            inside = line.rfind(std::string(":") + id) != std::string::npos || line.find(id) != std::string::npos;
        for (const char* kind : {"  link: \"", "  form: \""})
            if (inside && line.rfind(kind, 0) == 0 && line.find(marker) != std::string::npos) {
                std::string text = line.substr(std::strlen(kind));
                text.pop_back();  // the closing quote
                return text;
            }
    }
    return {};
}

class JourneyWithHost : public JourneyTest {};

// Data runs out with automatic updates on: the service's schedule check
// finds the reminder time due and arms a run, the scheduler starts the
// program hidden with "AppRunAtTime", and the update installs without
// taking the foreground.
TEST_F(JourneyWithHost, DataRunsOutWithAutoOn) {
    FirstRunHidden(*dev_);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"auto", 1));
    InstallOld(EphemerisBytes(54562, 3), 4320 + 1);
    // The program is not running.
    ASSERT_NO_FATAL_FAILURE(RemindTimeAMinuteAgo());
    ASSERT_FALSE(ArmedRunMinutes().has_value());
    SetScale(60);
    size_t from = dev_->LogSize();
    ASSERT_TRUE(dev_->StartHost()) << dev_->DebugLog();
    ASSERT_TRUE(WaitFor([&] { return dev_->Installed() == ee_; }, 60s))
        << dev_->LogSince(from) << Devicectl({"schedule"}).output << Devicectl({"clock", "show"}).output;
    EXPECT_NE(dev_->LogSince(from).find("AppRunAtTime"), std::string::npos) << dev_->LogSince(from);
    EXPECT_EQ(Devicectl({"notifications"}).output.find("6000"), std::string::npos)
        << "a reminder with automatic updates on";
    auto frame = dev_->Frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_FALSE(frame->visible) << "the scheduled run showed the window";
    SetScale(1);
    std::optional<double> armed;
    ASSERT_TRUE(WaitFor([&] { return (armed = ArmedRunMinutes()) && std::abs(*armed - 4320) < 10; }, 5s))
        << "the next run is not at the new expiry: " << Devicectl({"schedule"}).output;
}

// The same with the download server down: the one unattended start asks
// it once and notifies; "Ask me in 5 minutes" then defers the next attempt
// by five minutes, and the service's minute tick does not start one
// earlier, nor every minute after.
TEST_F(JourneyWithHost, DataRunsOutWithAutoOnAndTheServerDown) {
    FirstRunHidden(*dev_);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"auto", 1));
    InstallOld(EphemerisBytes(54562, 3), 4320 + 1);
    ASSERT_NO_FATAL_FAILURE(RemindTimeAMinuteAgo());
    nginx_.reset();
    SetScale(60);  // a device minute a second
    size_t from = dev_->LogSize();
    ASSERT_TRUE(dev_->StartHost()) << dev_->DebugLog();
    auto runs = [&] {
        std::string log = dev_->LogSince(from);
        size_t n = 0;
        for (size_t at = log.find("new thread: FetchEE()"); at != std::string::npos;
             at = log.find("new thread: FetchEE()", at + 1))
            ++n;
        return n;
    };
    // The program's start re-arms for the expired data and then takes the
    // scheduler's verb: one or two starts, each of one run.
    ASSERT_TRUE(WaitFor([&] { return dev_->Setting(L"NotifyID").has_value(); }, 30s)) << dev_->LogSince(from);
    std::this_thread::sleep_for(300ms);
    const size_t started = runs();
    EXPECT_LE(started, 2u) << dev_->LogSince(from);
    const std::string id = std::to_string(dev_->Setting(L"NotifyID").value_or(0));
    std::string listing = Devicectl({"notifications"}).output;
    std::string text = ChoiceWith(listing, id, "1988");
    ASSERT_FALSE(text.empty()) << listing;
    ToolResult chosen = Devicectl({"notifications", "choose", id, "link", text});
    ASSERT_EQ(chosen.status, 0) << chosen.output << listing;
    // Three device minutes on: nothing more, and the run still armed
    // about two minutes ahead.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(runs(), started) << dev_->LogSince(from);
    EXPECT_EQ(std::to_string(dev_->Setting(L"NotifyID").value_or(0)), id) << "another failure";
    auto armed = ArmedRunMinutes();
    ASSERT_TRUE(armed.has_value()) << Devicectl({"schedule"}).output;
    EXPECT_GT(*armed, 0.5) << "the deferred run was moved forward";
    EXPECT_LT(*armed, 3.5);
    // At five minutes the deferred attempt comes.
    EXPECT_TRUE(WaitFor([&] { return runs() == started + 1; }, 10s)) << dev_->LogSince(from);
    SetScale(1);
}

// Data runs out with reminders on and automatic updates off: the reminder
// appears; its snooze stores the new reminder time; its open choice
// starts the program visible with "remind".
TEST_F(JourneyWithHost, ReminderSnoozeAndOpen) {
    FirstRunHidden(*dev_);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"remind", 1));
    InstallOld(EphemerisBytes(54562, 4), 4320 + 60);  // expired an hour ago
    // Before the host starts: its timers take the scale they start with.
    SetScale(60);
    ASSERT_TRUE(dev_->StartHost());
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    std::string listing;
    ASSERT_TRUE(
        WaitFor([&] { return (listing = Devicectl({"notifications"}).output).find("6000") != std::string::npos; }, 20s))
        << listing << dev_->DebugLog();

    // The services host dies and starts again before the user answers: the
    // boot empties the tray, and the service raises the reminder again.
    ToolResult status = Devicectl({"host", "status"});
    size_t at = status.output.find("pid ");
    ASSERT_NE(at, std::string::npos) << status.output;
    pid_t host = static_cast<pid_t>(std::stol(status.output.substr(at + 4)));
    ASSERT_EQ(dev_->Kill(host), 0);
    ASSERT_TRUE(WaitFor([&] { return kill(host, 0) != 0 || Devicectl({"host", "status"}).status != 0; }, 10s));
    ASSERT_TRUE(dev_->StartHost()) << dev_->DebugLog();
    ASSERT_TRUE(
        WaitFor([&] { return (listing = Devicectl({"notifications"}).output).find("6000") != std::string::npos; }, 20s))
        << "the reminder was lost with the host: " << listing;
    ToolResult snooze = Devicectl({"notifications", "choose", "6000", "command", "32771"});
    ASSERT_EQ(snooze.status, 0) << snooze.output;
    ASSERT_TRUE(WaitFor([&] { return MinutesAhead(dev_->SettingText(L"RemindTime")) > 10; }, 10s))
        << "RemindTime " << device::ToUtf8(dev_->SettingText(L"RemindTime"));
    EXPECT_LT(MinutesAhead(dev_->SettingText(L"RemindTime")), 15.1);

    // The program is closed; sixteen minutes later the reminder comes back
    // and "open" starts it.
    for (pid_t pid : dev_->ProgramPids()) dev_->Kill(pid);
    ASSERT_TRUE(WaitFor([&] { return dev_->ProgramPids().empty(); }, 5s));
    ASSERT_EQ(Devicectl({"clock", "offset", "960"}).status, 0);
    std::string again;
    ASSERT_TRUE(WaitFor(
        [&] {
            again = Devicectl({"notifications"}).output;
            return again.find("6000") != std::string::npos || again.find("6001") != std::string::npos;
        },
        40s))
        << again;
    // The bubble is up for 20 s of device time: at the real pace from now,
    // so that the user has time to tap its link.
    ASSERT_EQ(Devicectl({"clock", "scale", "1"}).status, 0);
    size_t from = dev_->LogSize();
    ASSERT_TRUE(TapBubbleChoice(device::screen::BubbleTarget::Link, L"cmd:40000"));
    ASSERT_TRUE(WaitFor([&] { return dev_->Frame().has_value() && dev_->Frame()->visible; }, 20s))
        << dev_->LogSince(from);
}

// Cradled with the cradle option on: the program starts hidden 15 s later
// with "cradle" and updates without the data connection and without SNTP.
TEST_F(JourneyWithHost, CradleUpdatesWithoutDataConnection) {
    FirstRunHidden(*dev_);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"actSync", 1));
    ASSERT_TRUE(dev_->StartHost());
    // Its first view tells the service to watch the cradle; then it is gone.
    size_t from = dev_->LogSize();
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    ASSERT_TRUE(dev_->WaitLog("(CORVEL)", from, 5s));
    std::this_thread::sleep_for(500ms);
    for (pid_t pid : dev_->ProgramPids()) dev_->Kill(pid);
    ASSERT_TRUE(WaitFor([&] { return dev_->ProgramPids().empty(); }, 5s));
    ASSERT_EQ(Devicectl({"network", "down"}).status, 0);
    SetScale(60);
    from = dev_->LogSize();
    auto cradled = std::chrono::steady_clock::now();
    ASSERT_EQ(Devicectl({"cradle", "on"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return dev_->Installed() == ee_; }, 30s)) << dev_->LogSince(from);
    EXPECT_GE(std::chrono::steady_clock::now() - cradled, 240ms) << "started before 15 s of device time";
    auto frame = dev_->Frame();
    ASSERT_TRUE(frame.has_value());
    EXPECT_FALSE(frame->visible) << "the cradle run showed the window";
    EXPECT_FALSE(dev_->NetworkTimeUnixMs().has_value()) << "SNTP ran on a cradle run";
    // What tells it from a scheduled run, which would bring the data
    // connection up first: the network is still down, and nothing asked.
    std::string log = dev_->LogSince(from);
    EXPECT_EQ(log.find("data connection"), std::string::npos) << log;
    EXPECT_EQ(log.find("Establish data connection"), std::string::npos) << log;
    ToolResult network = Devicectl({"network", "show"});
    EXPECT_NE(network.output.find("state down"), std::string::npos) << network.output;
}

// Every server failing on a scheduled run: the rotation tries each, then
// notification 6501, whose three choices do what they say.
struct FailChoice {
    const char* name;
    const char* marker;
};

void PrintTo(const FailChoice& c, std::ostream* os) { *os << c.name; }

class AllServersFail : public JourneyTest, public ::testing::WithParamInterface<FailChoice> {};

TEST_P(AllServersFail, NotificationChoices) {
    const FailChoice& choice = GetParam();
    FirstRunHidden(*dev_);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"remind", 1));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"auto", 1));
    InstallOld(EphemerisBytes(54562, 5), 60);  // valid: no run at start
    ASSERT_TRUE(dev_->StartHost());
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    // Two stored servers, neither answering.
    DeadAddress dead2Hold;
    ASSERT_TRUE(dead2Hold.ok());
    std::string dead2 = dead2Hold.ip();
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kSettings + L"\\0\\0", L"IP", device::FromUtf8(dead_)));
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kSettings + L"\\0\\1", L"IP", device::FromUtf8(dead2)));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings + L"\\0\\1", L"port", 80));
    // The settings are read at start: start it again.
    for (pid_t pid : dev_->ProgramPids()) dev_->Kill(pid);
    ASSERT_TRUE(WaitFor([&] { return dev_->ProgramPids().empty(); }, 5s));
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();

    size_t from = dev_->LogSize();
    ASSERT_GT(dev_->StartProgram({"AppRunAtTime"}), 0);
    std::string listing;
    ASSERT_TRUE(
        WaitFor([&] { return (listing = Devicectl({"notifications"}).output).find("6501") != std::string::npos; }, 60s))
        << listing << dev_->LogSince(from);
    size_t starts = 0;
    for (size_t at = 0; (at = dev_->LogSince(from).find("CFixoraView::OnStartFetch()", at)) != std::string::npos; ++at)
        ++starts;
    EXPECT_EQ(starts, 2u) << "one run per stored server";
    EXPECT_EQ(dev_->Setting(L"NotifyID"), 6501u);

    std::string marker = choice.marker;
    // The first server is back for "update now".
    std::unique_ptr<ScriptedServer> back;
    if (marker == "1987") {
        deadHold_.Release();
        back = std::make_unique<ScriptedServer>(password_, ee_, SiteListXml({dead_, dead2}), dead_);
        ASSERT_TRUE(back->ok()) << "another test took " << dead_;
    }
    from = dev_->LogSize();
    // The user checks the choice in the bubble and submits it with the left soft key.
    ASSERT_TRUE(TapBubbleChoice(device::screen::BubbleTarget::Radio, device::FromUtf8(marker)));
    ToolResult chosen = Devicectl({"key", "softkey1"});
    ASSERT_EQ(chosen.status, 0) << chosen.output;
    EXPECT_TRUE(
        WaitFor([&] { return Devicectl({"notifications"}).output.find("bubble=shown") == std::string::npos; }, 10s))
        << "the bubble stayed up";
    if (marker == "1987") {
        ASSERT_TRUE(WaitFor([&] { return dev_->Installed() == ee_; }, 60s)) << dev_->LogSince(from);
    } else if (marker == "1988") {
        ASSERT_TRUE(WaitFor(
            [&] {
                auto m = ArmedRunMinutes();
                return m && std::abs(*m - 5) < 1;
            },
            10s))
            << Devicectl({"schedule"}).output;
    } else {
        ASSERT_TRUE(WaitFor([&] { return dev_->Setting(L"auto") == 0u; }, 10s));
        EXPECT_TRUE(WaitFor([&] { return !ArmedRunMinutes().has_value(); }, 5s)) << Devicectl({"schedule"}).output;
        EXPECT_TRUE(WaitFor([&] { return std::abs(MinutesAhead(dev_->SettingText(L"RemindTime")) - 60) < 2; }, 10s))
            << "RemindTime " << device::ToUtf8(dev_->SettingText(L"RemindTime"));
    }
}

INSTANTIATE_TEST_SUITE_P(Choices, AllServersFail,
                         ::testing::Values(FailChoice{"UpdateNow", "1987"}, FailChoice{"InFiveMinutes", "1988"},
                                           FailChoice{"AutomaticOff", "1989"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The operator's country becomes known: the service writes it, and the
// next site list selects that region's servers.
TEST_F(JourneyWithHost, OperatorCountrySelectsRegion) {
    DeadAddress euHold;
    ASSERT_TRUE(euHold.ok());
    std::string euServer = euHold.ip();
    WriteSiteList({euServer});
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    // The phone registers with a German operator; the service asks the
    // radio at its first tick.
    ASSERT_EQ(Devicectl({"radio", "country", "DE"}).status, 0);
    SetScale(60);
    ASSERT_TRUE(dev_->StartHost()) << dev_->DebugLog();
    ASSERT_TRUE(WaitFor([&] { return dev_->SettingText(L"region") == L"DE"; }, 20s)) << dev_->DebugLog();
    SetScale(1);
    TapUpdateAndWait();
    ASSERT_TRUE(dev_->Installed() == ee_);
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kSettings + L"\\0\\0", L"IP").value_or(L""),
              device::FromUtf8(euServer))
        << "the entries are not the DE region's";
    EXPECT_FALSE(testreg::KeyExists(HKEY_LOCAL_MACHINE, kSettings + L"\\0\\1")) << "servers of another region";
}

// A second start while the program runs, with each verb.
struct VerbCase {
    const char* name;
    const char* verb;  // "" for none
    enum { Shows, Updates, Nothing, ReArms } reaction;
};

void PrintTo(const VerbCase& c, std::ostream* os) { *os << c.name; }

class SecondStart : public JourneyTest, public ::testing::WithParamInterface<VerbCase> {};

TEST_P(SecondStart, FirstInstanceReacts) {
    const VerbCase& c = GetParam();
    FirstRunHidden(*dev_);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"remind", 1));
    ASSERT_TRUE(dev_->StartHost());
    pid_t first = dev_->StartProgram({"90"});
    ASSERT_TRUE(WaitFor([&] { return dev_->Frame().has_value(); }, 20s)) << dev_->DebugLog();
    ASSERT_FALSE(dev_->Frame()->visible);
    // Its start told the service there is no data; then a reminder time
    // that only a re-arming replaces.
    ASSERT_TRUE(WaitFor([&] { return dev_->SettingText(L"RemindTime") == L"00000000000000"; }, 10s));
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kSettings, L"RemindTime", L"20990101000000"));

    size_t from = dev_->LogSize();
    std::vector<std::string> args;
    if (*c.verb) args.push_back(c.verb);
    pid_t second = dev_->StartProgram(args);
    ASSERT_GT(second, 0);
    ASSERT_TRUE(WaitFor([&] { return !Alive(second); }, 20s)) << "the second instance stayed";
    EXPECT_TRUE(Alive(first));
    switch (c.reaction) {
        case VerbCase::Shows:
            EXPECT_TRUE(WaitFor([&] { return dev_->Frame() && dev_->Frame()->visible; }, 10s)) << "not brought forward";
            EXPECT_FALSE(dev_->HasInstalled());
            break;
        case VerbCase::Updates:
            EXPECT_TRUE(WaitFor([&] { return dev_->Installed() == ee_; }, 30s)) << dev_->LogSince(from);
            EXPECT_FALSE(dev_->Frame()->visible) << "an unattended run showed the window";
            break;
        case VerbCase::ReArms:
            // No data: the reminder is cleared.
            EXPECT_TRUE(WaitFor([&] { return dev_->SettingText(L"RemindTime") == L"00000000000000"; }, 10s))
                << device::ToUtf8(dev_->SettingText(L"RemindTime"));
            EXPECT_FALSE(dev_->Frame()->visible);
            break;
        case VerbCase::Nothing:
            std::this_thread::sleep_for(2s);
            EXPECT_FALSE(dev_->Frame()->visible);
            EXPECT_FALSE(dev_->HasInstalled());
            EXPECT_EQ(dev_->SettingText(L"RemindTime"), L"20990101000000");
            break;
    }
    if (std::string(c.verb) == "AppRunAfterTimeChange") {
        EXPECT_NE(dev_->LogSince(from).find("Time get changed!"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, SecondStart,
    ::testing::Values(VerbCase{"None", "", VerbCase::Shows}, VerbCase{"Unknown", "hello", VerbCase::Shows},
                      VerbCase{"Remind", "remind", VerbCase::Shows},
                      VerbCase{"AppRunAtTime", "AppRunAtTime", VerbCase::Updates},
                      VerbCase{"Cradle", "cradle", VerbCase::Updates}, VerbCase{"Ninety", "90", VerbCase::Nothing},
                      VerbCase{"AppRunAfterTimeChange", "AppRunAfterTimeChange", VerbCase::Nothing},
                      VerbCase{"CheckAuto", "CheckAuto", VerbCase::ReArms}),
    [](const auto& info) { return std::string(info.param.name); });

// Rotation while idle and while the progress dialog is up: the view lays
// itself out for the new screen and the update still installs.
class Rotation : public JourneyTest {
protected:
    unsigned RateLimit() const override { return 20000; }
};

TEST_F(Rotation, IdleAndDuringUpdate) {
    StartDevice();
    auto inside = [](const RECT& r, int w, int h) {
        return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h;
    };
    auto portrait = dev_->Control(206);
    ASSERT_TRUE(portrait.has_value());
    ASSERT_EQ(Devicectl({"rotate"}).status, 0);
    ASSERT_TRUE(WaitFor(
        [&] {
            auto b = dev_->Control(206);
            return b && b->rect.right > 240;
        },
        10s))
        << "the button did not move for the landscape screen";
    gdi::Surface shot;
    ASSERT_TRUE(dev_->Screenshot("landscape", &shot));
    EXPECT_EQ(shot.width, 320);
    for (int id : {206, 209, 211}) {
        auto c = dev_->AnyControl(id);
        ASSERT_TRUE(c.has_value()) << id;
        EXPECT_TRUE(inside(c->rect, 320, 240)) << "control " << id << " off the screen";
    }

    size_t from = dev_->LogSize();
    ASSERT_TRUE(dev_->Tap(206));
    ASSERT_TRUE(WaitFor([&] { return dev_->Control(1006).has_value(); }, 10s)) << "no progress dialog";
    ASSERT_EQ(Devicectl({"rotate"}).status, 0);
    ASSERT_TRUE(dev_->WaitLog("CFixoraView::OnThreadFinished()", from, 30s)) << dev_->LogSince(from);
    EXPECT_TRUE(WaitFor([&] { return dev_->Installed() == ee_; }, 5s));
    ASSERT_TRUE(WaitFor(
        [&] {
            auto b = dev_->Control(206);
            return b && inside(b->rect, 240, 320);
        },
        10s))
        << "the button is not laid out for portrait again";
    EXPECT_TRUE(WaitFor([&] { return !dev_->Control(1006).has_value(); }, 5s)) << "the progress dialog stayed";
}

// The options dialog, opened from the menu as a user does: ticking "update
// automatically" arms a run that devicectl schedule shows, unticking
// removes it, and ticking "update when cradled" switches the service's
// cradle watch on, so that cradling the device updates.
class OptionsJourney : public JourneyTest {
protected:
    std::optional<device::user::WindowInfo> TopLevel(const wchar_t* cls) const {
        for (const auto& w : device::user::ListWindows())
            if (w.parent == nullptr && Device::IsProgram(w) && w.className == cls && w.visible) return w;
        return std::nullopt;
    }
    bool TapAt(int x, int y) { return Devicectl({"tap", std::to_string(x), std::to_string(y)}).status == 0; }
    // Menu, then its first item (Options).
    void OpenOptions() {
        auto bar = dev_->Control(59392);
        ASSERT_TRUE(bar.has_value()) << "no menu bar";
        ASSERT_TRUE(TapAt((bar->rect.left + 3 * bar->rect.right) / 4, (bar->rect.top + bar->rect.bottom) / 2));
        std::optional<device::user::WindowInfo> popup;
        ASSERT_TRUE(WaitFor([&] { return (popup = TopLevel(L"MenuPopup")).has_value(); }, 5s)) << "no menu";
        ASSERT_TRUE(TapAt((popup->rect.left + popup->rect.right) / 2, popup->rect.top + 8));
        ASSERT_TRUE(WaitFor([&] { return dev_->Control(1002).has_value(); }, 5s)) << "no options dialog";
    }
    // The same dialog by its command, for when a bubble holds the soft keys.
    void OpenOptionsByCommand() {
        auto frame = dev_->Frame();
        ASSERT_TRUE(frame.has_value()) << "no frame";
        ASSERT_TRUE(PostMessageW(frame->hwnd, WM_COMMAND, 32771, 0));
        ASSERT_TRUE(WaitFor([&] { return dev_->Control(1002).has_value(); }, 5s)) << "no options dialog";
    }
    // A bubble over the dialog takes the taps: the box and OK by message.
    void ToggleUnderBubble(int box) {
        auto c = dev_->Control(box);
        ASSERT_TRUE(c.has_value()) << "no box " << box;
        DWORD_PTR state = 0;
        ASSERT_TRUE(SendMessageTimeoutW(c->hwnd, BM_GETCHECK, 0, 0, SMTO_NORMAL, 5000, &state));
        DWORD_PTR r = 0;
        ASSERT_TRUE(SendMessageTimeoutW(c->hwnd, BM_SETCHECK, state == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED, 0,
                                        SMTO_NORMAL, 5000, &r));
        ASSERT_TRUE(PostMessageW(c->parent, WM_COMMAND, IDOK, 0));
        ASSERT_TRUE(WaitFor([&] { return !dev_->Control(1002).has_value(); }, 5s)) << "the dialog stayed";
    }
    void Toggle(int box) {
        ASSERT_TRUE(dev_->Tap(box));
        ASSERT_TRUE(dev_->Tap(IDOK)) << "no OK";
        ASSERT_TRUE(WaitFor([&] { return !dev_->Control(1002).has_value(); }, 5s)) << "the dialog stayed";
    }
};

TEST_F(OptionsJourney, TicksArmAndSwitch) {
    FirstRunHidden(*dev_);
    InstallOld(ee_, 60);
    SetScale(60);
    ASSERT_TRUE(dev_->StartHost());
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    ASSERT_FALSE(ArmedRunMinutes().has_value());

    OpenOptions();
    ASSERT_NO_FATAL_FAILURE(Toggle(1002));
    EXPECT_TRUE(WaitFor([&] { return dev_->Setting(L"auto") == 1u; }, 5s));
    std::optional<double> armed;
    ASSERT_TRUE(WaitFor([&] { return (armed = ArmedRunMinutes()).has_value(); }, 5s)) << Devicectl({"schedule"}).output;
    EXPECT_NEAR(*armed, 4320 - 60, 30) << "not armed at the expiry";  // the device clock runs 60 times faster

    OpenOptions();
    ASSERT_NO_FATAL_FAILURE(Toggle(1002));
    EXPECT_TRUE(WaitFor([&] { return dev_->Setting(L"auto") == 0u; }, 5s));
    EXPECT_TRUE(WaitFor([&] { return !ArmedRunMinutes().has_value(); }, 5s)) << Devicectl({"schedule"}).output;

    size_t from = dev_->LogSize();
    OpenOptions();
    ASSERT_NO_FATAL_FAILURE(Toggle(1015));
    EXPECT_TRUE(WaitFor([&] { return dev_->Setting(L"actSync") == 1u; }, 5s));
    ASSERT_TRUE(dev_->WaitLog("(CORVEL) WM_USER_SET_CRADLE", from, 5s)) << dev_->LogSince(from);
    std::string fresh = EphemerisBytes(54562, 99);
    std::ofstream(nginx_->dir() + "/www/clm/" + kEphemeris, std::ios::binary | std::ios::trunc) << fresh;
    ASSERT_EQ(Devicectl({"cradle", "on"}).status, 0);
    EXPECT_TRUE(WaitFor([&] { return dev_->Installed() == fresh; }, 30s)) << dev_->LogSince(from);
}
// Reminders switched off in the options: the pending reminder goes from
// the service (its stored time says "none") and so does a reminder already
// raised; no reminder comes when the time has passed. First with both
// options unticked at once, then with reminders alone.
TEST_F(OptionsJourney, RemindersSwitchedOffRemindNoMore) {
    FirstRunHidden(*dev_);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"remind", 1));
    InstallOld(ee_, 4320 - 30);  // half an hour left
    SetScale(60);
    ASSERT_TRUE(dev_->StartHost());
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    ASSERT_TRUE(WaitFor([&] { return std::abs(MinutesAhead(dev_->SettingText(L"RemindTime")) - 30) < 10; }, 5s))
        << "no reminder pending: " << device::ToUtf8(dev_->SettingText(L"RemindTime"));
    const std::wstring kNone = L"00000000000000";
    // A notification of the reminder class in the tray.
    auto reminderUp = [&] {
        std::string listing = Devicectl({"notifications"}).output;
        for (auto& ch : listing) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return listing.find("3c9a1f60") != std::string::npos;
    };
    auto raised = [&] {
        std::string log = dev_->DebugLog();
        size_t n = 0;
        for (size_t p = log.find("(CORVEL) add notify-ID"); p != std::string::npos;
             p = log.find("(CORVEL) add notify-ID", p + 1))
            ++n;
        return n;
    };

    OpenOptions();
    ASSERT_NO_FATAL_FAILURE(Toggle(1002));
    ASSERT_TRUE(WaitFor([&] { return ArmedRunMinutes().has_value(); }, 5s)) << Devicectl({"schedule"}).output;
    OpenOptions();
    ASSERT_TRUE(dev_->Tap(1001));
    ASSERT_NO_FATAL_FAILURE(Toggle(1002));
    EXPECT_TRUE(WaitFor([&] { return dev_->SettingText(L"RemindTime") == kNone; }, 5s))
        << "RemindTime " << device::ToUtf8(dev_->SettingText(L"RemindTime"));
    EXPECT_TRUE(WaitFor([&] { return !ArmedRunMinutes().has_value(); }, 5s)) << Devicectl({"schedule"}).output;
    // The time passes: an hour on, and a few of the service's ticks.
    ASSERT_EQ(Devicectl({"clock", "offset", "3600"}).status, 0);
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(raised(), 0u) << "a reminder after reminders were switched off";
    EXPECT_FALSE(reminderUp());

    // Reminders on again with the data expired: one is raised at once.
    OpenOptions();
    ASSERT_NO_FATAL_FAILURE(Toggle(1001));
    ASSERT_TRUE(WaitFor(reminderUp, 10s)) << Devicectl({"notifications"}).output << dev_->DebugLog();
    // Its bubble holds the soft keys now, and lies over the dialog.
    OpenOptionsByCommand();
    ASSERT_NO_FATAL_FAILURE(ToggleUnderBubble(1001));
    EXPECT_TRUE(WaitFor([&] { return !reminderUp(); }, 5s)) << "the raised reminder stayed";
    EXPECT_TRUE(WaitFor([&] { return dev_->SettingText(L"RemindTime") == kNone; }, 5s));
    size_t before = raised();
    std::this_thread::sleep_for(4s);
    EXPECT_EQ(raised(), before) << "a reminder after reminders were switched off";
}
}  // namespace
}  // namespace e2e
