// The view's update behaviour in the real program: a user's run from the
// tap to the installed file with its progress dialog, cancel, a dropped
// connection, the server rotation of unattended runs with the failure
// notification, the install's edge cases, and the schedule it keeps with
// the service and the scheduler.
#include <sys/mount.h>
#include <utime.h>

#include <atomic>
#include <cwctype>
#include <mutex>
#include <optional>

#include "common/messages.h"
#include "commctrl.h"
#include "device_tray.h"
#include "devicenet.h"
#include "httpserver.h"
#include "program_fixture.h"
#include "schedulerstore.h"
#include "sntpserver.h"
#include "testwindow.h"

namespace viewtest {
namespace {

using testserver::HttpReply;
using testserver::HttpRequest;
using testserver::HttpTestServer;

const std::wstring kInstalled = L"\\Windows\\packedEphemeris.ee";

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Serves the site list (same date as the stored one unless told) and the
// ephemeris file with the reply tweaks a test asks for.
struct Files {
    std::string siteList = "<?xml version=\"1.0\"?><SITE_LIST></SITE_LIST>";
    std::string ephemeris = Ephemeris(54562);
    std::function<void(HttpReply&)> tweak;
    std::atomic<int> status{200};
    // The ephemeris body stalls after 1000 bytes while this is set.
    std::atomic<bool> stall{false};
    std::atomic<int> eeRequests{0};

    HttpReply operator()(const HttpRequest& r) {
        HttpReply reply;
        reply.status = status;
        if (EndsWith(r.target, "CLM_SITE_LIST_UPDATE.INI")) {
            reply.body = siteList;
        } else if (EndsWith(r.target, "packedEphemeris.ee")) {
            ++eeRequests;
            reply.body = ephemeris;
            if (tweak) tweak(reply);
            if (stall) {
                reply.stallAfter = 1000;
                reply.stallMs = 20000;
            }
        } else {
            reply.status = 404;
        }
        return reply;
    }
};

class ViewProgramTest : public ProgramTest {
protected:
    // One server entry, 0\0, on this server.
    void UseServer(const HttpTestServer& server) { SetEntry(0, 0, L"127.0.0.1", server.port()); }

    // The progress dialog's text and bar position while it is up.
    ::testing::AssertionResult ProgressShows(const PROCESS_INFORMATION& pi, const std::wstring& percentText, int pos) {
        std::wstring seen;
        LRESULT seenPos = -1;
        bool ok = WaitFor(
            [&] {
                device::user::WindowInfo text, bar;
                if (!Window(pi.dwProcessId, 1007, nullptr, &text) || !Window(pi.dwProcessId, 1006, nullptr, &bar))
                    return false;
                seen = text.text;
                seenPos = SendMessageW(bar.hwnd, PBM_GETPOS, 0, 0);
                return seen.find(percentText) != std::wstring::npos && seenPos == pos;
            },
            10000);
        if (ok) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "text \"" << device::ToUtf8(seen) << "\", bar at " << seenPos;
    }
    // The failure dialog: a top-level dialog whose button 1000 is not the
    // progress dialog's Cancel.
    bool FailDialogUp(const PROCESS_INFORMATION& pi) {
        auto all = device::user::ListWindows();
        for (const auto& win : all)
            if (win.pid == pi.dwProcessId && win.visible && win.className == L"Dialog" && win.parent == nullptr)
                for (const auto& c : all)
                    if (c.parent == win.hwnd && c.id == 1000 && c.text != L"Cancel") return true;
        return false;
    }
    std::string Windows(const PROCESS_INFORMATION& pi) {
        std::string out;
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pi.dwProcessId)
                out += device::ToUtf8(w.className) + " id " + std::to_string(w.id) + " '" + device::ToUtf8(w.text) +
                       "' " + (w.visible ? "visible" : "hidden") + (w.parent ? "" : " top") + "\n";
        return out;
    }
    // The program's top-level dialogs holding a control of this id.
    int DialogsWith(const PROCESS_INFORMATION& pi, int id) {
        auto all = device::user::ListWindows();
        int n = 0;
        for (const auto& win : all)
            if (win.pid == pi.dwProcessId && win.visible && win.className == L"Dialog" && win.parent == nullptr)
                for (const auto& c : all)
                    if (c.parent == win.hwnd && c.id == id) {
                        ++n;
                        break;
                    }
        return n;
    }
    // The visible text of the program's top-level dialogs.
    std::wstring DialogText(const PROCESS_INFORMATION& pi) {
        auto all = device::user::ListWindows();
        std::wstring text;
        for (const auto& win : all)
            if (win.pid == pi.dwProcessId && win.visible && win.className == L"Dialog" && win.parent == nullptr)
                for (const auto& c : all)
                    if (c.parent == win.hwnd && c.visible) text += c.text + L"\n";
        return text;
    }
    // A top-level dialog of the program (the view is a child one).
    bool DialogUp(const PROCESS_INFORMATION& pi) {
        for (const auto& win : device::user::ListWindows())
            if (win.pid == pi.dwProcessId && win.visible && win.className == L"Dialog" && win.parent == nullptr)
                return true;
        return false;
    }
};

TEST_F(ViewProgramTest, UserRunFromTapToInstalledFileShowsItsProgress) {
    Files files;
    files.ephemeris = Ephemeris(60000);
    // The download reads 10240 bytes at a time: it reports 20480 while the
    // server holds the rest back, counted against the length it announced.
    files.tweak = [](HttpReply& r) {
        r.stallAfter = 27281;
        r.stallMs = 2500;
    };
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    WriteDeviceFile(kInstalled, "old data");

    PROCESS_INFORMATION pi = Start(L"");
    ASSERT_TRUE(TapUpdate(pi));
    EXPECT_TRUE(ProgressShows(pi, L"34", 34)) << "20480 of 60000 bytes from the download";
    // Without a length the share is of the nominal size.
    device::user::WindowInfo view;
    ASSERT_TRUE(Window(pi.dwProcessId, 59648, L"Dialog", &view));
    PostMessageW(view.hwnd, WM_USER_THREAD_PROGRESS, 27281, 0);
    EXPECT_TRUE(ProgressShows(pi, L"50", 50)) << "27281 bytes";
    PostMessageW(view.hwnd, WM_USER_THREAD_PROGRESS, 60000, 0);
    EXPECT_TRUE(ProgressShows(pi, L"100", 100)) << "60000 bytes";
    // A larger file counts against its own length, not 100 % at once.
    PostMessageW(view.hwnd, WM_USER_THREAD_PROGRESS, 60000, 240000);
    EXPECT_TRUE(ProgressShows(pi, L"25", 25)) << "60000 of 240000 bytes";
    ASSERT_TRUE(WaitFor([&] { return ReadDeviceFile(kInstalled) == files.ephemeris; }));
    EXPECT_TRUE(WaitFor([&] { return !DialogUp(pi); }, 5000));
    EXPECT_TRUE(LogHas("CFixoraView::OnThreadFinished()"));
    EXPECT_EQ(LogCount("CopyFile error"), 0u);
    EXPECT_EQ(files.eeRequests.load(), 1);
    // The view shows the new data's time left, and the installation's time
    // zone is kept for the expiry.
    device::user::WindowInfo left;
    EXPECT_TRUE(WaitFor(
        [&] {
            return Window(pi.dwProcessId, 211, nullptr, &left, false) && left.text.find(L" d ") != std::wstring::npos;
        },
        5000))
        << device::ToUtf8(left.text);
    EXPECT_TRUE(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"Bias").has_value());
    Close(pi);
}

TEST_F(ViewProgramTest, CancelInAStalledBodyClosesTheConnectionAndShowsNoFailure) {
    SetScale(10);
    Files files;
    files.tweak = [](HttpReply& r) {
        r.stallAfter = 1000;
        r.stallMs = 20000;
    };
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    WriteDeviceFile(kInstalled, "old data");

    PROCESS_INFORMATION pi = Start(L"");
    ASSERT_TRUE(TapUpdate(pi));
    device::user::WindowInfo cancel;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 1000, L"BUTTON", &cancel) && cancel.text == L"Cancel"; }));
    ASSERT_TRUE(WaitFor([&] { return files.eeRequests.load() == 1; }));
    auto tapped = std::chrono::steady_clock::now();
    ASSERT_EQ(Tap(Center(cancel.rect)), 0);
    ASSERT_TRUE(LogHas("CFixoraView::OnThreadFinished()", 5000));
    EXPECT_LT(std::chrono::steady_clock::now() - tapped, std::chrono::seconds(3)) << "closed, not waited out";
    EXPECT_TRUE(LogHas("CFixoraView::OnMenuCancel"));
    EXPECT_TRUE(WaitFor([&] { return !DialogUp(pi); }, 5000));
    // Code 2: no failure dialog, not even asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(DialogUp(pi));
    EXPECT_EQ(LogCount("OnRequestDownloadFailImage()"), 0u);
    EXPECT_EQ(ReadDeviceFile(kInstalled), "old data");
    Close(pi);
}

// The user taps while a scheduled run is going: no second worker, and the
// progress dialog shows for the running one, whose cancel it closes.
TEST_F(ViewProgramTest, TapDuringAScheduledRunShowsItsProgressWithoutASecondWorker) {
    SetScale(10);
    Files files;
    files.tweak = [](HttpReply& r) {
        r.stallAfter = 1000;
        r.stallMs = 20000;
    };
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    PROCESS_INFORMATION pi = Start(L"AppRunAtTime");
    ASSERT_TRUE(WaitFor([&] { return files.eeRequests.load() == 1; }));
    HWND frame = FindWindowW(nullptr, L"Fixora");
    ASSERT_NE(frame, nullptr);
    PostMessageW(frame, WM_USER_ACTIVATE, 0, 0);
    ASSERT_TRUE(TapUpdate(pi));
    device::user::WindowInfo cancel;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 1000, L"BUTTON", &cancel) && cancel.text == L"Cancel"; }));
    ASSERT_EQ(Tap(Center(cancel.rect)), 0);
    ASSERT_TRUE(LogHas("CFixoraView::OnThreadFinished()", 5000));
    EXPECT_TRUE(LogHas("CFixoraView::OnMenuCancel"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 1u);
    EXPECT_EQ(files.eeRequests.load(), 1);
    EXPECT_FALSE(DialogUp(pi));
    Close(pi);
}

// The action key (Enter) presses what has the focus, as the platform's
// dialog manager does: on the main view the update button starts one run;
// in the progress dialog the Cancel button cancels it; in the options
// dialog, whose boxes are no buttons to press, the Done button saves.
TEST_F(ViewProgramTest, ActionKeyPressesTheFocusedButtonElseOK) {
    SetScale(10);
    SetOption(L"auto", 0);
    Files files;
    files.tweak = [](HttpReply& r) {
        r.stallAfter = 1000;
        r.stallMs = 20000;
    };
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    WriteDeviceFile(kInstalled, "old data");
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo button;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 206, nullptr, &button); }));

    ASSERT_EQ(Devicectl("key enter"), 0);
    device::user::WindowInfo cancel;
    bool started = WaitFor([&] { return Window(pi.dwProcessId, 1000, L"BUTTON", &cancel); }, 5000);
    EXPECT_TRUE(started) << "Enter on the update button started no run";
    if (!started) {
        ASSERT_TRUE(TapUpdate(pi));
        ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 1000, L"BUTTON", &cancel); }));
    }
    ASSERT_TRUE(WaitFor([&] { return files.eeRequests.load() == 1; }));

    ASSERT_EQ(Devicectl("key enter"), 0);
    EXPECT_TRUE(LogHas("CFixoraView::OnMenuCancel", 5000)) << "Enter ended the progress dialog without cancelling";
    ASSERT_TRUE(LogHas("CFixoraView::OnThreadFinished()", 5000));
    EXPECT_TRUE(WaitFor([&] { return !DialogUp(pi); }, 5000));
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 1u);
    EXPECT_EQ(ReadDeviceFile(kInstalled), "old data");

    HWND frame = FindWindowW(nullptr, L"Fixora");
    ASSERT_NE(frame, nullptr);
    PostMessageW(frame, WM_COMMAND, 32771, 0);
    device::user::WindowInfo autoBox;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 1002, L"BUTTON", &autoBox); }));
    ASSERT_EQ(Tap(Center(autoBox.rect)), 0);
    ASSERT_TRUE(WaitFor([&] { return SendMessageW(autoBox.hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED; }, 5000));
    ASSERT_EQ(Devicectl("key enter"), 0);
    EXPECT_TRUE(WaitFor([&] { return !Window(pi.dwProcessId, 1002, L"BUTTON", &autoBox); }, 5000));
    EXPECT_TRUE(WaitFor([&] { return testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"auto") == 1u; }, 5000))
        << "Enter did not save the options";
    Close(pi);
}

// Taps at the same moment, and a burst of them, while a run goes: one
// worker, one progress dialog; after the run the program still answers.
TEST_F(ViewProgramTest, TapsWhileARunGoesShowOneProgressDialog) {
    Files files;
    files.stall = true;
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo view;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 59648, L"Dialog", &view); }));
    ASSERT_TRUE(TapUpdate(pi));
    ASSERT_TRUE(WaitFor([&] { return files.eeRequests.load() == 1; }));
    ASSERT_TRUE(WaitFor([&] { return DialogsWith(pi, 1006) == 1; }));
    // Two at once, then a burst, as the button sends them.
    for (int burst : {2, 50}) {
        SCOPED_TRACE(burst);
        size_t starts = LogCount("CFixoraView::OnStartFetch()");
        for (int i = 0; i < burst; ++i) PostMessageW(view.hwnd, WM_USER_START_FETCH, 0, 0);
        ASSERT_TRUE(LogCountReaches("CFixoraView::OnStartFetch()", starts + burst, 10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(DialogsWith(pi, 1006), 1) << Windows(pi);
    }
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 1u);
    EXPECT_EQ(files.eeRequests.load(), 1);

    device::user::WindowInfo cancel;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 1000, L"BUTTON", &cancel) && cancel.text == L"Cancel"; }));
    ASSERT_EQ(Tap(Center(cancel.rect)), 0);
    ASSERT_TRUE(WaitFor([&] { return !DialogUp(pi); }, 5000)) << Windows(pi);
    // The next tap is a fresh run, and it installs.
    files.stall = false;
    ASSERT_TRUE(TapUpdate(pi));
    EXPECT_TRUE(WaitFor([&] { return ReadDeviceFile(kInstalled) == files.ephemeris; })) << Log();
    EXPECT_TRUE(WaitFor([&] { return !DialogUp(pi); }, 5000)) << Windows(pi);
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 2u);
    Close(pi);
}

// A cancel while the data connection is set up (the radio never answers
// the attach): the run stops at once, and the next tap is a fresh run.
TEST_F(ViewProgramTest, TapAfterACancelDuringTheConnectionIsAFreshRun) {
    Files files;
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    std::string error;
    ASSERT_TRUE(
        devicenet::UpdateRadio([](devicenet::RadioConfig& r) { r.attach = devicenet::AttachMode::Silent; }, &error))
        << error;
    devicenet::NetworkConfig down;
    down.state = devicenet::NetworkState::Down;
    ASSERT_TRUE(devicenet::SaveNetwork(down, &error)) << error;
    PROCESS_INFORMATION pi = Start(L"");
    ASSERT_TRUE(TapUpdate(pi));
    device::user::WindowInfo cancel;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 1000, L"BUTTON", &cancel) && cancel.text == L"Cancel"; }));
    ASSERT_EQ(Tap(Center(cancel.rect)), 0);
    ASSERT_TRUE(LogHas("CFixoraView::OnThreadFinished()", 6000)) << "the run waited out the connection";
    ASSERT_TRUE(WaitFor([&] { return !DialogUp(pi); }, 5000)) << Windows(pi);
    EXPECT_EQ(files.eeRequests.load(), 0);
    ASSERT_TRUE(
        devicenet::UpdateRadio([](devicenet::RadioConfig& r) { r.attach = devicenet::AttachMode::Ok; }, &error));
    ASSERT_TRUE(TapUpdate(pi));
    EXPECT_TRUE(WaitFor([&] { return ReadDeviceFile(kInstalled) == files.ephemeris; })) << Log();
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 2u);
    EXPECT_EQ(files.eeRequests.load(), 1);
    Close(pi);
}

// The program closed from outside while the progress dialog runs: the
// view goes under its own modal loop and the program still ends cleanly.
TEST_F(ViewProgramTest, ClosingUnderTheProgressDialogEndsCleanly) {
    Files files;
    files.tweak = [](HttpReply& r) {
        r.stallAfter = 1000;
        r.stallMs = 20000;
    };
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    PROCESS_INFORMATION pi = Start(L"");
    ASSERT_TRUE(TapUpdate(pi));
    device::user::WindowInfo bar;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 1006, nullptr, &bar); }));
    Close(pi);
}

TEST_F(ViewProgramTest, DroppedConnectionEndsTheRunAndShowsTheFailureOnTheNextActivation) {
    Files files;
    files.tweak = [](HttpReply& r) {
        r.stallAfter = 1000;
        r.stallMs = 20000;
    };
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    SetEntry(0, 1, L"127.0.0.1", server.port());

    // Down at the start, so that the run brings up a connection of its
    // own, whose status changes reach the view.
    ASSERT_EQ(Devicectl("network down"), 0);
    PROCESS_INFORMATION pi = Start(L"");
    ASSERT_TRUE(TapUpdate(pi));
    ASSERT_TRUE(WaitFor([&] { return files.eeRequests.load() == 1; })) << Log();
    auto dropped = std::chrono::steady_clock::now();
    ASSERT_EQ(Devicectl("network down"), 0);
    ASSERT_TRUE(LogHas("OnConnectionMgrEvents(): isFetching(), network abnormal down"));
    ASSERT_TRUE(LogHas("CFixoraView::OnThreadFinished()"));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::seconds(5)) << "closed, not timed out";
    // The frame is active again once the progress dialog goes: that is
    // when the failure is shown.
    EXPECT_TRUE(WaitFor([&] { return FailDialogUp(pi); }, 10000)) << Windows(pi);
    // Ended as cancelled: no server switch, no failure request of its own.
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curIP"), 0u);
    EXPECT_EQ(LogCount("OnRequestDownloadFailImage()"), 0u);
    Close(pi);
}

// Three stored servers, none of which answers.
class RotationTest : public ViewProgramTest {
protected:
    void SetUp() override {
        ViewProgramTest::SetUp();
        if (HasFatalFailure()) return;
        files_.status = 503;
        server_ = std::make_unique<HttpTestServer>([&](const HttpRequest& r) { return files_(r); });
        SetEntry(0, 0, L"127.0.0.1", server_->port());
        SetEntry(0, 1, L"127.0.0.1", server_->port());
        SetEntry(1, 0, L"127.0.0.1", server_->port());
    }
    Files files_;
    std::unique_ptr<HttpTestServer> server_;
};

std::vector<device::tray::Notification> OurNotifications() {
    std::vector<device::tray::Notification> out;
    for (const auto& n : device::tray::List())
        if (n.clsid == L"{3c9a1f60-2b7e-4d15-9a0c-5e61b8d2f407}") out.push_back(n);
    return out;
}

TEST_F(RotationTest, ScheduledRunTriesEveryServerThenNotifies) {
    PROCESS_INFORMATION pi = Start(L"AppRunAtTime");
    ASSERT_TRUE(WaitFor([&] { return testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID") == 6501u; }));
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 3u);
    EXPECT_EQ(LogCount("CFixoraView::OnThreadFinished()"), 3u);
    auto notes = OurNotifications();
    ASSERT_EQ(notes.size(), 1u);
    const auto& n = notes[0];
    EXPECT_EQ(n.id, 6501u);
    EXPECT_EQ(n.priority, 0x1B1u);
    EXPECT_EQ(n.duration, 20u);
    EXPECT_EQ(n.softKeys[0].command, 1289u);
    EXPECT_EQ(n.softKeys[0].flags, DWORD(NOTIF_SOFTKEY_FLAGS_SUBMIT_FORM));
    EXPECT_EQ(n.softKeys[1].command, 1290u);
    EXPECT_EQ(n.softKeys[1].flags, 0u);
    auto choices = device::tray::ParseHtml(n.html);
    std::wstring all = choices.defaultSubmission;
    for (const auto& l : choices.links) all += l;
    for (const auto& f : choices.formChoices) all += f;
    for (const wchar_t* marker : {L"1987", L"1988", L"1989"}) EXPECT_NE(all.find(marker), std::wstring::npos) << marker;
    // The selection came back to where the rotation began.
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curRegion"), 0u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curIP"), 0u);

    // The next scheduled run fails the same way: the old notice goes, 6502
    // comes.
    HWND frame = FindWindowW(nullptr, L"Fixora");
    ASSERT_NE(frame, nullptr);
    PostMessageW(frame, WM_USER_RUN_AT_TIME, 1, 1);
    ASSERT_TRUE(WaitFor([&] { return testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID") == 6502u; }));
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 6u);
    notes = OurNotifications();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].id, 6502u);
    Close(pi);
}

// The lines of the log that start or end a worker, in order: a worker
// starts only after the previous one's end was handled.
::testing::AssertionResult RunsAlternate(const std::string& log) {
    const std::string kStart = "new thread: FetchEE()", kEnd = "CFixoraView::OnThreadFinished()";
    bool running = false;
    size_t runs = 0;
    for (size_t at = 0;; ++at) {
        size_t s = log.find(kStart, at), e = log.find(kEnd, at);
        if (s == std::string::npos && e == std::string::npos) break;
        bool start = s < e;
        if (start == running)
            return ::testing::AssertionFailure()
                   << (start ? "a second worker" : "an end without a worker") << " after " << runs << " runs:\n"
                   << log.substr(std::min(s, e) > 1500 ? std::min(s, e) - 1500 : 0, 1800);
        running = start;
        runs += start;
        at = start ? s : e;
    }
    return ::testing::AssertionSuccess() << runs << " runs";
}

// Scheduled starts failing on every server, back to back, then storms of
// starts: each worker has wholly ended before the next begins (in the
// sanitizer builds a shared state shows up as a report and a program that
// does not end cleanly).
TEST_F(ViewProgramTest, ChainedFailingStartsBackToBack) {
    // The first server answers 500, the second refuses the connection.
    Files files;
    files.status = 500;
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    SetEntry(0, 1, L"127.0.0.1", 1);
    PROCESS_INFORMATION pi = Start(L"90");
    HWND frame = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (frame = FindWindowW(nullptr, L"Fixora")) != nullptr; }));
    constexpr DWORD kRounds = 15;
    for (DWORD round = 1; round <= kRounds; ++round) {
        PostMessageW(frame, WM_USER_RUN_AT_TIME, 1, 1);
        ASSERT_TRUE(WaitFor([&] { return testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID") == 6500 + round; }))
            << "round " << round << "\n"
            << Log();
    }
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 2 * kRounds) << Log();
    // Storms of second instances with their verbs, each handed to the
    // running program at once, as the scheduler, the service and others
    // may start it.
    const wchar_t* verbs[] = {L"AppRunAtTime", L"cradle", L"CheckAuto", L"90"};
    for (int storm = 0; storm < 6 && !HasFailure(); ++storm) {
        std::vector<std::thread> starts;
        for (int i = 0; i < 50; ++i)
            starts.emplace_back([&, i] {
                PROCESS_INFORMATION second{};
                std::wstring line = verbs[i % 4];
                if (!CreateProcessW(L"\\Windows\\Fixora.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                    nullptr, &second))
                    return;
                WaitForSingleObject(second.hProcess, 30000);
                CloseHandle(second.hProcess);
                CloseHandle(second.hThread);
            });
        for (auto& t : starts) t.join();
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the program ended";
    }
    size_t ends = 0;
    // Quiet again: no run for a while.
    ASSERT_TRUE(WaitFor(
        [&] {
            size_t now = LogCount("CFixoraView::OnThreadFinished()");
            bool quiet = now == ends && now == LogCount("new thread: FetchEE()");
            ends = now;
            if (!quiet) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return quiet;
        },
        30000));
    EXPECT_TRUE(RunsAlternate(Log()));
    Close(pi);
}

// A later scheduled run succeeds under the failure of the user's run: the
// failure dialog goes, and so does the last failure notification.
TEST_F(RotationTest, LaterSuccessClosesTheFailureDialogAndNotification) {
    PROCESS_INFORMATION pi = Start(L"AppRunAtTime");
    ASSERT_TRUE(WaitFor([&] { return testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID") == 6501u; }));
    ASSERT_EQ(OurNotifications().size(), 1u);
    HWND frame = FindWindowW(nullptr, L"Fixora");
    ASSERT_NE(frame, nullptr);
    PostMessageW(frame, WM_USER_ACTIVATE, 0, 0);
    ASSERT_TRUE(TapUpdate(pi));
    ASSERT_TRUE(WaitFor([&] { return FailDialogUp(pi); })) << Windows(pi);

    files_.status = 200;
    PostMessageW(frame, WM_USER_RUN_AT_TIME, 1, 1);
    ASSERT_TRUE(WaitFor([&] { return ReadDeviceFile(kInstalled) == files_.ephemeris; })) << Log();
    EXPECT_TRUE(WaitFor([&] { return !FailDialogUp(pi); }, 5000)) << Windows(pi);
    EXPECT_TRUE(WaitFor([&] { return OurNotifications().empty(); }, 5000));
    Close(pi);
}

TEST_F(RotationTest, CradleRunTriesEveryServerSilently) {
    PROCESS_INFORMATION pi = Start(L"cradle");
    ASSERT_TRUE(LogCountReaches("CFixoraView::OnThreadFinished()", 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 3u);
    EXPECT_TRUE(OurNotifications().empty());
    EXPECT_FALSE(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID").has_value());
    Close(pi);
}

// What a finished run leaves installed, by folder and download; a run
// that installed nothing tells the user, and only a server that gave
// nothing usable moves the rotation on.
TEST_F(ViewProgramTest, InstallGoesToTheFolderOnlyWhenTheCopyHasSomethingToCopy) {
    const std::string old = Ephemeris(30000, 9);
    struct Case {
        const char* name;
        const wchar_t* folder;
        std::string body;
        std::wstring target;
        bool installed;
        const char* trace;
        const wchar_t* dialog;  // in the failure dialog's text
        DWORD curIP;            // the selection afterwards
        bool full;              // the target folder is a small file system, full by the new file
    } cases[] = {
        {"folder empty: \\Windows\\", L"", Ephemeris(54562, 2), kInstalled, true, nullptr, nullptr, 0, false},
        {"folder of its own", L"\\GPS\\", Ephemeris(54562, 3), L"\\GPS\\packedEphemeris.ee", true, nullptr, nullptr, 0,
         false},
        {"folder without its backslash", L"\\GPS", Ephemeris(54562, 6), L"\\GPS\\packedEphemeris.ee", true, nullptr,
         nullptr, 0, false},
        {"missing folder: copy fails", L"\\NoSuch\\", Ephemeris(54562, 4), kInstalled, false, "CopyFile error",
         L"could not be installed", 0, false},
        {"full folder: copy fails, old file whole", L"\\Full\\", Ephemeris(54562, 5), L"\\Full\\packedEphemeris.ee",
         false, "CopyFile error", L"could not be installed", 0, true},
        {"empty body: a failed download", L"", "", kInstalled, false, "empty ephemeris file, not installed",
         L"Could not reach", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        files.ephemeris = c.body;
        HttpTestServer server([&](const HttpRequest& r) { return files(r); });
        UseServer(server);
        SetEntry(0, 1, L"127.0.0.1", server.port());
        SetOption(L"curRegion", 0);
        SetOption(L"curIP", 0);
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"folder", c.folder));
        fs::create_directories(HostPath(L"\\GPS"));
        std::string fullDir = HostPath(L"\\Full");
        fs::create_directories(fullDir);
        if (c.full) {
            ASSERT_EQ(mount("tmpfs", fullDir.c_str(), "tmpfs", 0, "size=64k"), 0) << "needs root";
        }
        WriteDeviceFile(kInstalled, old);
        WriteDeviceFile(L"\\GPS\\packedEphemeris.ee", old);
        WriteDeviceFile(L"\\Full\\packedEphemeris.ee", old);
        size_t finishedBefore = LogCount("CFixoraView::OnThreadFinished()");

        PROCESS_INFORMATION pi = Start(L"");
        device::user::WindowInfo date;
        ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 209, nullptr, &date, false) && !date.text.empty(); }));
        std::wstring dateBefore = date.text;
        ASSERT_TRUE(TapUpdate(pi));
        ASSERT_TRUE(LogCountReaches("CFixoraView::OnThreadFinished()", finishedBefore + 1));
        if (c.installed) {
            EXPECT_TRUE(WaitFor([&] { return ReadDeviceFile(c.target) == c.body; }, 5000));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_FALSE(DialogUp(pi)) << device::ToUtf8(DialogText(pi));
        } else {
            ASSERT_TRUE(LogHas(c.trace, 5000));
            EXPECT_TRUE(WaitFor([&] { return DialogText(pi).find(c.dialog) != std::wstring::npos; }, 5000))
                << device::ToUtf8(DialogText(pi));
            EXPECT_TRUE(ReadDeviceFile(c.target) == old) << "the installed file changed";
            // What the view shows is still the installed file's.
            ASSERT_TRUE(Window(pi.dwProcessId, 209, nullptr, &date, false));
            EXPECT_EQ(date.text, dateBefore);
        }
        EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curIP"), c.curIP);
        Close(pi);
        if (c.full) umount2(fullDir.c_str(), MNT_DETACH);
        if (HasFailure()) break;
    }
}

// The service's side, seen by a window of the same name.
class ServiceRecorder {
public:
    ServiceRecorder() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = L"CorvelWinclass";
        RegisterClassW(&wc);
        hwnd_ = CreateWindowExW(0, L"CorvelWinclass", L"Corvel", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        s_self = this;
    }
    ~ServiceRecorder() {
        DestroyWindow(hwnd_);
        s_self = nullptr;
    }
    void Pump() { PumpPending(); }
    std::vector<testserver::RecordedMessage> Of(UINT msg) {
        std::lock_guard<std::mutex> g(mutex_);
        std::vector<testserver::RecordedMessage> out;
        for (const auto& m : messages_)
            if (m.message == msg) out.push_back(m);
        return out;
    }
    void Clear() {
        std::lock_guard<std::mutex> g(mutex_);
        messages_.clear();
    }

private:
    static void PumpPending() {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
    static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
        if (s_self != nullptr && msg >= WM_USER) {
            std::lock_guard<std::mutex> g(s_self->mutex_);
            s_self->messages_.push_back({msg, w, l});
            return 0;
        }
        return DefWindowProcW(h, msg, w, l);
    }
    static inline ServiceRecorder* s_self = nullptr;
    HWND hwnd_ = nullptr;
    std::mutex mutex_;
    std::vector<testserver::RecordedMessage> messages_;
};

// Minutes from the device's UTC now to a time packed for the service (the
// year's low eight bits, the nearest such year).
double RemindMinutesAhead(WPARAM w, LPARAM l) {
    SYSTEMTIME now;
    GetSystemTime(&now);
    SYSTEMTIME at{};
    int year = (now.wYear & ~0xFF) | int((w >> 24) & 0xFF);
    if (year > now.wYear + 128) year -= 256;
    if (year < now.wYear - 128) year += 256;
    at.wYear = WORD(year);
    at.wMonth = WORD((w >> 16) & 0xFF);
    at.wDay = WORD((w >> 8) & 0xFF);
    at.wHour = WORD(w & 0xFF);
    at.wMinute = WORD((l >> 8) & 0xFF);
    at.wSecond = WORD(l & 0xFF);
    FILETIME a, b;
    if (!SystemTimeToFileTime(&at, &a) || !SystemTimeToFileTime(&now, &b)) return -1e9;
    auto ticks = [](const FILETIME& f) { return (LONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return double(ticks(a) - ticks(b)) / 600000000.0;
}

// Minutes from the device's local now to the program's armed run; a large
// negative number when none is armed.
double ArmedMinutesAhead() {
    std::vector<device::ArmedRun> runs;
    device::ListArmedRuns(&runs);
    for (const auto& r : runs)
        if (r.program == L"\\Windows\\Fixora.exe") {
            SYSTEMTIME now;
            GetLocalTime(&now);
            FILETIME a, b;
            SystemTimeToFileTime(&r.localTime, &a);
            SystemTimeToFileTime(&now, &b);
            auto ticks = [](const FILETIME& f) { return (LONGLONG(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
            return double(ticks(a) - ticks(b)) / 600000000.0;
        }
    return -1e9;
}

// The numbers in a text, in order.
std::vector<int> Numbers(const std::wstring& text) {
    std::vector<int> out;
    for (size_t i = 0; i < text.size();) {
        if (!iswdigit(text[i])) {
            ++i;
            continue;
        }
        int n = 0;
        for (; i < text.size() && iswdigit(text[i]); ++i) n = n * 10 + (text[i] - L'0');
        out.push_back(n);
    }
    return out;
}

// Days and hours of the time-left text (control 211), or none.
std::optional<std::pair<int, int>> DaysHoursLeft(const std::wstring& text) {
    std::vector<int> n = Numbers(text);
    if (n.size() != 2) return std::nullopt;
    return std::make_pair(n[0], n[1]);
}

// The view's date and time left after the zone or daylight saving changed
// since installation (Bias holds the offset of then), and with the file
// installed outside \Windows\. The clock is moved to a fixed instant; the
// file was written 25 minutes before it.
TEST_F(ViewProgramTest, ExpiryTextsAreThoseOfTheInstalledFileInTheZoneOfNow) {
    struct Case {
        const char* name;
        const char* zone;
        LONG bias;              // offset when the file was installed
        int64_t now;            // Unix seconds
        const wchar_t* folder;  // null: none set
        const wchar_t* date;
    } cases[] = {
        // 2027-01-10 12:00 UTC; installed at +1:00.
        {"east of the install zone", "Asia/Shanghai", 60, 1799582400, nullptr, L"1/10/2027 7:35:00 PM"},
        {"west of the install zone", "America/New_York", 60, 1799582400, nullptr, L"1/10/2027 6:35:00 AM"},
        // 2027-03-28 01:10 UTC, 03:10 summer time; written at 01:45 winter time.
        {"summer time began since", "Europe/Berlin", 60, 1806196200, nullptr, L"3/28/2027 1:45:00 AM"},
        // 2027-10-31 01:10 UTC, 02:10 winter time; written at 02:45 summer time.
        {"summer time ended since", "Europe/Berlin", 120, 1824945000, nullptr, L"10/31/2027 2:45:00 AM"},
        {"installed in \\Storage\\", "UTC", 0, 1799582400, L"\\Storage\\", L"1/10/2027 11:35:00 AM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        device::ClockSettings clock;
        clock.timeZone = c.zone;
        clock.offsetSeconds = static_cast<double>(c.now - time(nullptr));
        std::string error;
        ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"Bias", static_cast<DWORD>(c.bias)));
        std::wstring folder = c.folder != nullptr ? c.folder : L"\\Windows\\";
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"folder", folder));
        std::wstring file = folder + L"packedEphemeris.ee";
        WriteDeviceFile(file, "fresh data");
        utimbuf written{static_cast<time_t>(c.now - 25 * 60), static_cast<time_t>(c.now - 25 * 60)};
        ASSERT_EQ(utime(HostPath(file).c_str(), &written), 0);
        if (c.folder != nullptr) {
            // What \Windows\ still holds is four days old.
            WriteDeviceFile(kInstalled, "old data");
            utimbuf old{static_cast<time_t>(c.now - 4 * 86400), static_cast<time_t>(c.now - 4 * 86400)};
            ASSERT_EQ(utime(HostPath(kInstalled).c_str(), &old), 0);
        }

        PROCESS_INFORMATION pi = Start(L"");
        device::user::WindowInfo date, left;
        EXPECT_TRUE(WaitFor([&] {
            return Window(pi.dwProcessId, 209, nullptr, &date, false) && date.text == c.date &&
                   Window(pi.dwProcessId, 211, nullptr, &left, false) && DaysHoursLeft(left.text).has_value();
        })) << "date '"
            << device::ToUtf8(date.text) << "', left '" << device::ToUtf8(left.text) << "'";
        EXPECT_EQ(DaysHoursLeft(left.text), std::make_pair(2, 23)) << "left '" << device::ToUtf8(left.text) << "'";
        Close(pi);
        if (c.folder != nullptr) fs::remove(HostPath(file));
        if (HasFailure()) break;
    }
}

// The clock moves ten hours on while the options dialog is up: once it
// closes the view shows the time left of now, and what OK arms is taken
// from that, not from the last paint.
TEST_F(ViewProgramTest, OptionsDialogLeavesCurrentTextsAndArmsFromThem) {
    time_t written = time(nullptr) - 25 * 60;
    WriteDeviceFile(kInstalled, "fresh data");
    utimbuf t{written, written};
    ASSERT_EQ(utime(HostPath(kInstalled).c_str(), &t), 0);
    PROCESS_INFORMATION pi = Start(L"");
    HWND frame = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (frame = FindWindowW(nullptr, L"Fixora")) != nullptr; }));
    auto left = [&] {
        device::user::WindowInfo w;
        return Window(pi.dwProcessId, 211, nullptr, &w, false) ? DaysHoursLeft(w.text) : std::nullopt;
    };
    ASSERT_TRUE(WaitFor([&] { return left() == std::make_pair(2, 23); }));

    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        PostMessageW(frame, WM_COMMAND, 32771, 0);
        device::user::WindowInfo autoBox, done;
        ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 1002, L"BUTTON", &autoBox); }));
        device::ClockSettings clock = device::LoadClockSettings();
        clock.offsetSeconds += 5 * 3600;
        std::string error;
        ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
        ASSERT_EQ(Tap(Center(autoBox.rect)), 0);
        ASSERT_TRUE(Window(pi.dwProcessId, IDOK, L"BUTTON", &done));
        if (ok)
            ASSERT_EQ(Tap(Center(done.rect)), 0);
        else
            PostMessageW(GetParent(done.hwnd), WM_CLOSE, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return !Window(pi.dwProcessId, 1002, L"BUTTON", &autoBox); }, 5000));
        std::pair<int, int> expected = ok ? std::make_pair(2, 13) : std::make_pair(2, 18);
        EXPECT_TRUE(WaitFor([&] { return left() == expected; }, 3000))
            << "left " << (left() ? left()->first : -1) << " days " << (left() ? left()->second : -1) << " hours";
    }
    std::vector<device::ArmedRun> runs;
    ASSERT_TRUE(WaitFor(
        [&] {
            runs.clear();
            device::ListArmedRuns(&runs);
            return runs.size() == 1;
        },
        5000));
    FILETIME armed;
    ASSERT_TRUE(SystemTimeToFileTime(&runs[0].localTime, &armed));  // the device's zone is UTC
    int64_t armedUnix = ((int64_t(armed.dwHighDateTime) << 32 | armed.dwLowDateTime) - 116444736000000000LL) / 10000000;
    EXPECT_NEAR(static_cast<double>(armedUnix), static_cast<double>(written + 4320 * 60), 120)
        << "the run is not armed at the expiry";
    Close(pi);
}

// While the program is in front its time left counts down by itself.
TEST_F(ViewProgramTest, TimeLeftCountsDownWhileInFront) {
    // Five hours left, and a device hour is a real second.
    time_t written = time(nullptr) - (4320 - 300) * 60;
    WriteDeviceFile(kInstalled, "fresh data");
    utimbuf t{written, written};
    ASSERT_EQ(utime(HostPath(kInstalled).c_str(), &t), 0);
    SetScale(3600);
    PROCESS_INFORMATION pi = Start(L"");
    auto hours = [&]() -> int {
        device::user::WindowInfo w;
        if (!Window(pi.dwProcessId, 211, nullptr, &w, false)) return -1;
        auto left = DaysHoursLeft(w.text);
        return left && left->first == 0 ? left->second : -1;
    };
    int first = -1;
    ASSERT_TRUE(WaitFor([&] { return (first = hours()) >= 3; }, 3000)) << first;
    EXPECT_TRUE(WaitFor([&] { return hours() >= 0 && hours() <= first - 2; }, 6000)) << "still " << hours();
    SetScale(1);
    Close(pi);
}

// At start-up the view re-arms the schedule (automatic update and cradle
// changed, expiry re-read), and "CheckAuto" re-arms it again: what reaches
// the service and the scheduler, and for when. The installed file is 1000
// minutes old, so its expiry (4320 minutes after it was written) is 3320
// minutes ahead; with no file a run is armed the whole lifetime ahead.
// Each case runs in UTC and in a zone east of it where the file was
// installed (Bias).
TEST_F(ViewProgramTest, StartUpScheduleReachesTheServiceAndTheScheduler) {
    constexpr double kNone = -1;
    struct Case {
        const char* name;
        const wchar_t* args;
        DWORD autoOpt, remind, actSync;
        bool file;
        double remindAhead;  // minutes ahead of the reminder sent; kNone: none with a time
        bool clearSent;      // WM_USER_SET_REMIND with all zero
        double armedAhead;   // minutes ahead of the armed run; kNone: none armed
        WPARAM cradle;       // WM_USER_SET_CRADLE's wParam
        bool fetchStarted;
    } cases[] = {
        {"all off", L"", 0, 0, 0, true, kNone, false, kNone, 0, false},
        {"remind on", L"", 0, 1, 1, true, 3320, false, kNone, 1, false},
        {"auto on, valid data", L"", 1, 0, 0, true, kNone, false, 3320, 0, false},
        {"remind on, no file", L"", 0, 1, 0, false, kNone, true, kNone, 0, false},
        // The run it starts fails: the service's next attempt is an hour on.
        {"auto on, no file", L"", 1, 0, 1, false, 60, false, 4320, 1, true},
        {"CheckAuto, auto on, remind off, valid data", L"CheckAuto", 1, 0, 0, true, 3320, false, 3320, 0, false},
    };
    Files files;
    files.status = 503;
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    ServiceRecorder service;
    for (const char* zone : {"UTC", "Asia/Tokyo"}) {
        ASSERT_EQ(Devicectl(std::string("clock tz ") + zone), 0);
        SetOption(L"Bias", std::string(zone) == "UTC" ? 0 : 540);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(zone) + ": " + c.name);
            service.Clear();
            ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", nullptr));
            SetOption(L"auto", c.autoOpt);
            SetOption(L"remind", c.remind);
            SetOption(L"actSync", c.actSync);
            if (c.file) {
                WriteDeviceFile(kInstalled, "fresh data");
                fs::last_write_time(HostPath(kInstalled),
                                    fs::file_time_type::clock::now() - std::chrono::minutes(1000));
            } else {
                fs::remove(HostPath(kInstalled));
            }
            size_t fetchesBefore = LogCount("new thread: FetchEE()");
            PROCESS_INFORMATION pi = Start(c.args);
            ASSERT_TRUE(WaitFor(
                [&] {
                    service.Pump();
                    return !service.Of(WM_USER_SET_CRADLE).empty();
                },
                10000));
            if (std::wstring(c.args) == L"CheckAuto") {
                ASSERT_TRUE(WaitFor(
                    [&] {
                        service.Pump();
                        return !service.Of(WM_USER_SET_REMIND).empty();
                    },
                    5000));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            service.Pump();
            auto cradle = service.Of(WM_USER_SET_CRADLE);
            ASSERT_EQ(cradle.size(), 1u);
            EXPECT_EQ(cradle[0].wParam, c.cradle);
            auto remind = service.Of(WM_USER_SET_REMIND);
            double timedAhead = kNone;
            bool zero = false;
            for (const auto& m : remind) {
                if (m.wParam == 0 && m.lParam == 0)
                    zero = true;
                else
                    timedAhead = RemindMinutesAhead(m.wParam, m.lParam);
            }
            if (c.remindAhead == kNone) {
                EXPECT_EQ(timedAhead, kNone) << "a reminder with a time was sent";
            } else {
                EXPECT_NEAR(timedAhead, c.remindAhead, 2) << "the reminder's time";
            }
            EXPECT_EQ(zero, c.clearSent);
            double armed = ArmedMinutesAhead();
            if (c.armedAhead == kNone) {
                EXPECT_LT(armed, -1e8) << "a run was armed";
            } else {
                EXPECT_NEAR(armed, c.armedAhead, 2) << "the armed run's time";
            }
            EXPECT_EQ(LogCount("new thread: FetchEE()") > fetchesBefore, c.fetchStarted);
            Close(pi);
            if (HasFailure()) return;
        }
    }
}

// A run the user started fails with reminders on, automatic updates off
// and the data expired: the service is told to remind in an hour, not now.
TEST_F(ViewProgramTest, FailedUserRunWithExpiredDataRemindsInAnHour) {
    SetOption(L"remind", 1);
    SetOption(L"auto", 0);
    WriteDeviceFile(kInstalled, "old data");
    fs::last_write_time(HostPath(kInstalled), fs::file_time_type::clock::now() - std::chrono::minutes(5000));
    Files files;
    files.status = 503;
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    ServiceRecorder service;
    PROCESS_INFORMATION pi = Start(L"");
    // The start-up's own reminder (expired data: now) comes first.
    ASSERT_TRUE(WaitFor([&] {
        service.Pump();
        return !service.Of(WM_USER_SET_CRADLE).empty();
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service.Pump();
    service.Clear();
    ASSERT_TRUE(TapUpdate(pi));
    ASSERT_TRUE(LogHas("CFixoraView::OnThreadFinished()"));
    ASSERT_TRUE(WaitFor(
        [&] {
            service.Pump();
            return !service.Of(WM_USER_SET_REMIND).empty();
        },
        5000));
    auto remind = service.Of(WM_USER_SET_REMIND);
    ASSERT_EQ(remind.size(), 1u);
    EXPECT_NEAR(RemindMinutesAhead(remind[0].wParam, remind[0].lParam), 60, 2);
    Close(pi);
}

// A run the user started fails while the help viewer is in front: the
// failure dialog waits, and comes once the viewer closes.
TEST_F(ViewProgramTest, FailureBehindTheHelpViewerShowsWhenTheViewerCloses) {
    std::string viewerHost = HostPath(L"\\Windows\\peghelp.exe");
    if (!fs::exists(viewerHost)) GTEST_SKIP() << "the build has no help viewer";
    Files files;
    files.status = 503;
    // The first request of the run is held until the viewer is in front.
    std::atomic<bool> release{false};
    std::atomic<int> held{0};
    HttpTestServer server([&](const HttpRequest& r) {
        ++held;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return files(r);
    });
    struct Release {
        std::atomic<bool>& flag;
        ~Release() { flag = true; }
    } releaseOnExit{release};
    UseServer(server);
    PROCESS_INFORMATION pi = Start(L"");
    ASSERT_TRUE(TapUpdate(pi));
    ASSERT_TRUE(WaitFor([&] { return held.load() >= 1; }));
    std::wstring line = L"file:Fixora.htm#GPSintro";
    PROCESS_INFORMATION viewer{};
    ASSERT_TRUE(
        CreateProcessW(L"peghelp.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &viewer));
    procs_.push_back(viewer);
    HWND shown = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& w : device::user::ListWindows())
            if (w.className == L"PegHelp" && w.visible && GetForegroundWindow() == w.hwnd) shown = w.hwnd;
        return shown != nullptr;
    }));
    release = true;
    ASSERT_TRUE(LogHas("OnRequestDownloadFailImage():Not active. Don't show"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(FailDialogUp(pi)) << "shown behind the viewer";
    PostMessageW(shown, WM_CLOSE, 0, 0);
    EXPECT_TRUE(WaitFor([&] { return FailDialogUp(pi); }, 10000)) << Windows(pi);
    Close(pi);
}

// The options command: the dialog shows the stored options, Cancel keeps
// them, OK saves them and re-arms what changed.
TEST_F(ViewProgramTest, OptionsDialogSavesTheBoxesAndReArmsWhatChanged) {
    SetOption(L"remind", 1);
    SetOption(L"auto", 0);
    SetOption(L"actSync", 1);
    WriteDeviceFile(kInstalled, "fresh data");
    ServiceRecorder service;
    PROCESS_INFORMATION pi = Start(L"");
    HWND frame = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (frame = FindWindowW(nullptr, L"Fixora")) != nullptr; }));
    ASSERT_TRUE(WaitFor([&] {
        service.Pump();
        return !service.Of(WM_USER_SET_CRADLE).empty();
    }));
    auto openOptions = [&](device::user::WindowInfo* autoBox) {
        PostMessageW(frame, WM_COMMAND, 32771, 0);
        return WaitFor([&] { return Window(pi.dwProcessId, 1002, L"BUTTON", autoBox); });
    };
    auto checked = [&](int id) {
        device::user::WindowInfo box;
        return Window(pi.dwProcessId, id, L"BUTTON", &box) && SendMessageW(box.hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
    };

    for (bool ok : {false, true}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        service.Clear();
        device::user::WindowInfo autoBox;
        ASSERT_TRUE(openOptions(&autoBox));
        EXPECT_TRUE(checked(1001));
        EXPECT_FALSE(checked(1002));
        EXPECT_TRUE(checked(1015));
        ASSERT_EQ(Tap(Center(autoBox.rect)), 0);
        ASSERT_TRUE(WaitFor([&] { return checked(1002); }, 5000));
        device::user::WindowInfo done;
        ASSERT_TRUE(Window(pi.dwProcessId, IDOK, L"BUTTON", &done));
        if (ok)
            ASSERT_EQ(Tap(Center(done.rect)), 0);
        else
            PostMessageW(GetParent(done.hwnd), WM_CLOSE, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return !Window(pi.dwProcessId, 1002, L"BUTTON", &autoBox); }, 5000));
        // The dialog goes before the view saves and re-arms: wait for the
        // run that OK arms, then a little for anything that should not come.
        std::vector<device::ArmedRun> runs;
        WaitFor(
            [&] {
                runs.clear();
                device::ListArmedRuns(&runs);
                return runs.size() == (ok ? 1u : 0u) &&
                       testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"auto") == (ok ? 1u : 0u);
            },
            5000);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        service.Pump();
        runs.clear();
        device::ListArmedRuns(&runs);
        EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"auto"), ok ? 1u : 0u);
        EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"remind"), 1u);
        EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync"), 1u);
        // Only the automatic update changed: a run at the expiry, and
        // nothing for the reminder or the cradle watch.
        EXPECT_EQ(runs.size(), ok ? 1u : 0u);
        EXPECT_TRUE(service.Of(WM_USER_SET_CRADLE).empty());
        EXPECT_TRUE(service.Of(WM_USER_SET_REMIND).empty());
    }
    Close(pi);
}

// An unattended start with automatic updates on that failed on every
// server, for each way a server fails: one round, one notification, and
// the service's next attempt an hour ahead rather than at its next tick.
TEST_F(RotationTest, FailedStartNotifiesOnceAndDefersTheServiceAnHour) {
    struct Case {
        const char* name;
        int status;
        std::string body;
    } cases[] = {{"503", 503, "x"}, {"empty body", 200, ""}};
    ServiceRecorder service;
    SetOption(L"auto", 1);
    SetOption(L"remind", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        files_.status = c.status;
        files_.ephemeris = c.body;
        files_.eeRequests = 0;
        ASSERT_TRUE(testreg::DeleteValue(HKEY_LOCAL_MACHINE, kKey, L"NotifyID") ||
                    !testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID").has_value());
        WriteDeviceFile(kInstalled, "old data");
        size_t runs = LogCount("new thread: FetchEE()");
        PROCESS_INFORMATION pi = Start(L"AppRunAtTime");
        ASSERT_TRUE(WaitFor([&] {
            service.Pump();
            return testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID") == 6501u;
        }));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        service.Pump();
        EXPECT_EQ(LogCount("new thread: FetchEE()") - runs, 3u);
        EXPECT_EQ(OurNotifications().size(), 1u);
        EXPECT_EQ(files_.eeRequests.load(), c.status == 200 ? 3 : 0);
        EXPECT_EQ(ReadDeviceFile(kInstalled), "old data");
        auto reminders = service.Of(WM_USER_SET_REMIND);
        ASSERT_FALSE(reminders.empty());
        const auto& last = reminders.back();
        SYSTEMTIME now;
        GetSystemTime(&now);
        int at = static_cast<int>((last.wParam & 0xFF) * 60 + ((last.lParam >> 8) & 0xFF));
        int ahead = ((at - (now.wHour * 60 + now.wMinute)) % 1440 + 1440) % 1440;
        EXPECT_NEAR(ahead, 60, 1) << "minutes to the service's next attempt";
        Close(pi);
        service.Clear();
        device::tray::Clear();
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace viewtest
