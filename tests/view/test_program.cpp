// The view's update behaviour in the real program: a user's run from the
// tap to the installed file with its progress dialog, cancel, a dropped
// connection, the server rotation of unattended runs with the failure
// notification, the install's edge cases, and the schedule it keeps with
// the service and the scheduler.
#include <atomic>
#include <mutex>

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
    int status = 200;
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
    // server holds the rest back.
    files.tweak = [](HttpReply& r) {
        r.stallAfter = 27281;
        r.stallMs = 2500;
    };
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    WriteDeviceFile(kInstalled, "old data");

    PROCESS_INFORMATION pi = Start(L"");
    ASSERT_TRUE(TapUpdate(pi));
    EXPECT_TRUE(ProgressShows(pi, L"37", 37)) << "20480 bytes from the download";
    // The view's share of the nominal size, for the counts that matter.
    device::user::WindowInfo view;
    ASSERT_TRUE(Window(pi.dwProcessId, 59648, L"Dialog", &view));
    PostMessageW(view.hwnd, WM_USER_THREAD_PROGRESS, 27281, 0);
    EXPECT_TRUE(ProgressShows(pi, L"50", 50)) << "27281 bytes";
    PostMessageW(view.hwnd, WM_USER_THREAD_PROGRESS, 60000, 0);
    EXPECT_TRUE(ProgressShows(pi, L"100", 100)) << "60000 bytes";
    ASSERT_TRUE(WaitFor([&] { return ReadDeviceFile(kInstalled) == files.ephemeris; }));
    EXPECT_TRUE(WaitFor([&] { return !DialogUp(pi); }, 5000));
    EXPECT_TRUE(LogHas("CFixoraView::OnThreadFinished()"));
    EXPECT_EQ(LogCount("CopyFile error"), 0u);
    EXPECT_EQ(files.eeRequests.load(), 1);
    // The view shows the new data's time left, and the installation's time
    // zone is kept for the expiry.
    device::user::WindowInfo left;
    EXPECT_TRUE(WaitFor([&] {
        return Window(pi.dwProcessId, 211, nullptr, &left, false) && left.text.find(L"days") != std::wstring::npos;
    }, 5000)) << device::ToUtf8(left.text);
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

TEST_F(RotationTest, CradleRunTriesEveryServerSilently) {
    PROCESS_INFORMATION pi = Start(L"cradle");
    ASSERT_TRUE(LogCountReaches("CFixoraView::OnThreadFinished()", 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(LogCount("new thread: FetchEE()"), 3u);
    EXPECT_TRUE(OurNotifications().empty());
    EXPECT_FALSE(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID").has_value());
    Close(pi);
}

// What a finished run leaves installed, by folder and download.
TEST_F(ViewProgramTest, InstallGoesToTheFolderOnlyWhenTheCopyHasSomethingToCopy) {
    struct Case {
        const char* name;
        const wchar_t* folder;
        std::string body;
        std::wstring target;
        bool installed;
        const char* trace;
    } cases[] = {
        {"folder empty: \\Windows\\", L"", Ephemeris(54562, 2), kInstalled, true, nullptr},
        {"folder of its own", L"\\GPS\\", Ephemeris(54562, 3), L"\\GPS\\packedEphemeris.ee", true, nullptr},
        {"folder without its backslash", L"\\GPS", Ephemeris(54562, 5), L"\\GPS\\packedEphemeris.ee", true, nullptr},
        {"missing folder: copy fails", L"\\NoSuch\\", Ephemeris(54562, 4), kInstalled, false, "CopyFile error"},
        {"empty body: not installed", L"", "", kInstalled, false, "empty ephemeris file, not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Files files;
        files.ephemeris = c.body;
        HttpTestServer server([&](const HttpRequest& r) { return files(r); });
        UseServer(server);
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"folder", c.folder));
        fs::create_directories(HostPath(L"\\GPS"));
        WriteDeviceFile(kInstalled, "old data");
        WriteDeviceFile(L"\\GPS\\packedEphemeris.ee", "old data");
        size_t finishedBefore = LogCount("CFixoraView::OnThreadFinished()");

        PROCESS_INFORMATION pi = Start(L"");
        ASSERT_TRUE(TapUpdate(pi));
        ASSERT_TRUE(LogCountReaches("CFixoraView::OnThreadFinished()", finishedBefore + 1));
        if (c.installed) {
            EXPECT_TRUE(WaitFor([&] { return ReadDeviceFile(c.target) == c.body; }, 5000));
        } else {
            ASSERT_TRUE(LogHas(c.trace, 5000));
            EXPECT_EQ(ReadDeviceFile(c.target), "old data");
        }
        Close(pi);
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

// At start-up the view re-arms the schedule (automatic update and cradle
// changed, expiry re-read): what reaches the service and the scheduler.
TEST_F(ViewProgramTest, StartUpScheduleReachesTheServiceAndTheScheduler) {
    struct Case {
        const char* name;
        DWORD autoOpt, remind, actSync;
        bool file;
        bool remindSent;      // WM_USER_SET_REMIND with a time
        bool clearSent;       // WM_USER_SET_REMIND with all zero
        bool armed;           // a run of \Windows\Fixora.exe armed
        WPARAM cradle;        // WM_USER_SET_CRADLE's wParam
        bool fetchStarted;
    } cases[] = {
        {"all off", 0, 0, 0, true, false, false, false, 0, false},
        {"remind on", 0, 1, 1, true, true, false, false, 1, false},
        {"auto on, valid data", 1, 0, 0, true, false, false, true, 0, false},
        {"remind on, no file", 0, 1, 0, false, false, true, false, 0, false},
        {"auto on, no file", 1, 0, 1, false, false, false, true, 1, true},
    };
    Files files;
    files.status = 503;
    HttpTestServer server([&](const HttpRequest& r) { return files(r); });
    UseServer(server);
    ServiceRecorder service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        service.Clear();
        SetOption(L"auto", c.autoOpt);
        SetOption(L"remind", c.remind);
        SetOption(L"actSync", c.actSync);
        if (c.file)
            WriteDeviceFile(kInstalled, "fresh data");
        else
            fs::remove(HostPath(kInstalled));
        size_t fetchesBefore = LogCount("new thread: FetchEE()");
        PROCESS_INFORMATION pi = Start(L"");
        ASSERT_TRUE(WaitFor(
            [&] {
                service.Pump();
                return !service.Of(WM_USER_SET_CRADLE).empty();
            },
            10000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        service.Pump();
        auto cradle = service.Of(WM_USER_SET_CRADLE);
        ASSERT_EQ(cradle.size(), 1u);
        EXPECT_EQ(cradle[0].wParam, c.cradle);
        auto remind = service.Of(WM_USER_SET_REMIND);
        bool timed = false, zero = false;
        for (const auto& m : remind) (m.wParam == 0 && m.lParam == 0 ? zero : timed) = true;
        EXPECT_EQ(timed, c.remindSent);
        EXPECT_EQ(zero, c.clearSent);
        std::vector<device::ArmedRun> runs;
        device::ListArmedRuns(&runs);
        bool armed = false;
        for (const auto& r : runs) armed = armed || r.program == L"\\Windows\\Fixora.exe";
        EXPECT_EQ(armed, c.armed);
        EXPECT_EQ(LogCount("new thread: FetchEE()") > fetchesBefore, c.fetchStarted);
        Close(pi);
        if (HasFailure()) break;
    }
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
        WaitFor([&] {
            runs.clear();
            device::ListArmedRuns(&runs);
            return runs.size() == (ok ? 1u : 0u) && testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"auto") == (ok ? 1u : 0u);
        }, 5000);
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

}  // namespace
}  // namespace viewtest
