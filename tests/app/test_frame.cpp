// The running program's frame: the choices of its notification, the soft
// key, the version box and help.
#include <regex>

#include "aygshell.h"
#include "device_screen.h"
#include "app_fixture.h"
#include "registry_helpers.h"
#include "schedulerstore.h"
#include "settingsstore.h"

namespace {

// Drives the running program through notification links, keys, taps and posted commands, then
// checks the log, the registry, the armed runs and the windows. A typical test sets the options,
// starts the program, waits on Started, and only then acts. FakeService lives in the test process,
// so reminders reach its list only while the test pumps messages. Checks that something did not
// happen rely on exact counts or on a short wait.
const wchar_t kSettings[] = L"\\Software\\Vessik\\Fixora";
// The frame logs its own "pview->OnStartFetch()" line, which does not contain this text, so counts
// of the two stay separate.
const char kFetch[] = "CFixoraView::OnStartFetch()";

// Stands in for the service window and keeps the reminders it is sent.
struct FakeService {
    // The window procedure has no object to write to, so the list is static. It is shared by all
    // tests in the process, which is why Create empties it first.
    static std::vector<std::pair<WPARAM, LPARAM>>& Reminders() {
        static std::vector<std::pair<WPARAM, LPARAM>> r;
        return r;
    }
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        // w carries the date and l the time, one byte for each field, as setRemindToAux packs
        // them.
        if (m == 0x50D) Reminders().push_back({w, l});
        return DefWindowProcW(h, m, w, l);
    }
    HWND Create() {
        Reminders().clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = L"CorvelWinclass";
        RegisterClassW(&wc);
        // Class and title must both match, since setRemindToAux looks the service up by the two
        // together. The window need not be visible to be found.
        return CreateWindowExW(0, L"CorvelWinclass", L"Corvel", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr,
                               nullptr);
    }
};

class FrameTest : public AppTest {
protected:
    // Settings as a first run leaves them, with the options given.
    void Options(DWORD remind, DWORD autoUpdate) {
        SettingsStore().WriteDefaults();
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"remind", remind));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"auto", autoUpdate));
    }
    // A missing value reads as 99, which fails a check for 0 as well as one for 1.
    DWORD Auto() { return testreg::GetDword(HKEY_LOCAL_MACHINE, kSettings, L"auto").value_or(99); }

    // A notification of the program's kind, its sink the frame.
    void Notify(HWND sink, DWORD id, const wchar_t* html) {
        SHNOTIFICATIONDATA nd{};
        nd.cbStruct = sizeof nd;
        nd.dwID = id;
        nd.npPriority = SHNP_INFORM;
        nd.clsid = {0x3c9a1f60, 0x2b7e, 0x4d15, {0x9a, 0x0c, 0x5e, 0x61, 0xb8, 0xd2, 0xf4, 0x07}};
        nd.hwndSink = sink;
        nd.pszHTML = html;
        nd.pszTitle = L"test";
        ASSERT_EQ(SHNotificationAdd(&nd), ERROR_SUCCESS);
    }
    void Choose(DWORD id, const std::string& link) {
        ASSERT_EQ(Devicectl("notifications choose " + std::to_string(id) + " link " + link), 0) << link;
    }
    static std::vector<device::ArmedRun> Armed() {
        std::vector<device::ArmedRun> runs;
        device::ListArmedRuns(&runs);
        return runs;
    }
    static LONGLONG Minutes(const SYSTEMTIME& st) {
        FILETIME ft;
        SystemTimeToFileTime(&st, &ft);
        // FILETIME counts units of 100 ns, 600,000,000 to the minute. The division drops the
        // seconds, so a difference of two results can be off by almost a minute: 10:00:59 to
        // 10:05:00 gives 5. The callers therefore accept a range.
        return ((LONGLONG(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 600000000LL;
    }
};

TEST_F(FrameTest, NotificationChoicesByTheirMarkers) {
    Options(1, 1);
    FakeService service;
    HWND serviceWnd = service.Create();
    ASSERT_NE(serviceWnd, nullptr);
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    // With automatic updates on, the view may start one of its own.
    Sleep(300);
    const size_t base = LogCount(kFetch);
    Notify(frame.hwnd, 6601,
           L"<html><body><a href='none'>a</a> <a href='go1987'>b</a> <a href='1989then1987'>c</a> "
           L"<a href='x-1988-y'>d</a> <a href='1988and1989'>e</a> <a href='stop1989'>f</a></body></html>");

    Choose(6601, "none");
    Choose(6601, "go1987");
    ASSERT_TRUE(WaitFor([&] { return LogCount(kFetch) == base + 1; }));
    EXPECT_EQ(LogCount("CMainFrame::OnWndMsg(): pview->OnStartFetch()"), 1u);

    // The first marker in the order 1987, 1988, 1989 decides.
    Choose(6601, "1989then1987");
    ASSERT_TRUE(WaitFor([&] { return LogCount(kFetch) == base + 2; }));
    EXPECT_EQ(Auto(), 1u);

    SYSTEMTIME before;
    GetLocalTime(&before);
    Choose(6601, "x-1988-y");
    ASSERT_TRUE(LogHas("CMainFrame::OnWndMsg(): AGAIN_5"));
    std::vector<device::ArmedRun> runs = Armed();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].program, L"\\Windows\\Fixora.exe");
    LONGLONG ahead = Minutes(runs[0].localTime) - Minutes(before);
    EXPECT_GE(ahead, 4);
    EXPECT_LE(ahead, 6);

    Choose(6601, "1988and1989");
    ASSERT_TRUE(WaitFor([&] { return LogCount("AGAIN_5") == 2; }));
    EXPECT_EQ(Auto(), 1u);
    EXPECT_EQ(LogCount("reminder 1 hr later"), 0u);

    // Stop automatic updates: the option goes off, the armed run goes,
    // and with reminders on the service is told to remind in an hour.
    SYSTEMTIME utc;
    GetSystemTime(&utc);
    Choose(6601, "stop1989");
    ASSERT_TRUE(LogHas("CMainFrame::OnWndMsg(): reminder 1 hr later"));
    EXPECT_EQ(Auto(), 0u);
    EXPECT_TRUE(Armed().empty());
    ASSERT_TRUE(PumpUntil([] { return !FakeService::Reminders().empty(); }, 5000));
    auto [date, time] = FakeService::Reminders()[0];
    // The message carries the low 8 bits of the year: an hour from now is
    // this year or, late on New Year's Eve, the next.
    SYSTEMTIME at = utc;
    if (((date >> 24) & 0xFF) != WPARAM(utc.wYear & 0xFF)) at.wYear = WORD(utc.wYear + 1);
    EXPECT_EQ((date >> 24) & 0xFF, WPARAM(at.wYear & 0xFF));
    at.wMonth = WORD((date >> 16) & 0xFF);
    at.wDay = WORD((date >> 8) & 0xFF);
    at.wHour = WORD(date & 0xFF);
    at.wMinute = WORD((time >> 8) & 0xFF);
    at.wSecond = WORD(time & 0xFF);
    LONGLONG later = Minutes(at) - Minutes(utc);
    EXPECT_GE(later, 59);
    EXPECT_LE(later, 61);
    EXPECT_EQ(LogCount(kFetch), base + 2);
    DestroyWindow(serviceWnd);
}

// "Ask again in five minutes" arms the run in the device's own zone:
// five minutes of local time, whatever the zone's offset from UTC.
TEST_F(FrameTest, AskAgainArmsFiveMinutesOfLocalTime) {
    Options(1, 0);
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    DWORD id = 6610;
    for (const char* zone : {"Asia/Kolkata", "America/New_York"}) {
        SCOPED_TRACE(zone);
        ASSERT_EQ(Devicectl(std::string("clock tz ") + zone), 0);
        ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", nullptr));
        Notify(frame.hwnd, id, L"<html><body><a href='again1988'>later</a></body></html>");
        size_t before = LogCount("AGAIN_5");
        SYSTEMTIME now;
        GetLocalTime(&now);
        Choose(id++, "again1988");
        ASSERT_TRUE(WaitFor([&] { return LogCount("AGAIN_5") == before + 1; }));
        std::vector<device::ArmedRun> runs;
        ASSERT_TRUE(WaitFor([&] { return (runs = Armed()).size() == 1; }));
        LONGLONG ahead = Minutes(runs[0].localTime) - Minutes(now);
        EXPECT_GE(ahead, 4);
        EXPECT_LE(ahead, 6);
    }
}

TEST_F(FrameTest, StopWithRemindersOffOnlyStopsAutomaticUpdates) {
    Options(0, 1);
    FakeService service;
    HWND serviceWnd = service.Create();
    SYSTEMTIME soon;
    GetLocalTime(&soon);
    soon.wYear++;
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &soon));
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    // The run that automatic updates start for the missing data fails and
    // moves the service's next attempt on; only the choice is looked at.
    ASSERT_TRUE(LogHas("CFixoraView::OnThreadFinished()"));
    PumpUntil([] { return false; }, 300);
    FakeService::Reminders().clear();
    Notify(frame.hwnd, 6602, L"<html><body><a href='1989'>stop</a></body></html>");
    Choose(6602, "1989");
    ASSERT_TRUE(WaitFor([&] { return Auto() == 0; }));
    EXPECT_TRUE(Armed().empty());
    PumpUntil([] { return false; }, 300);
    EXPECT_TRUE(FakeService::Reminders().empty());
    EXPECT_EQ(LogCount("reminder 1 hr later"), 0u);
    DestroyWindow(serviceWnd);
}

// The left soft key (the framework's new-document command) updates, but
// only for the user: never in a hidden run, and never under a dialog of
// the program, even when the program counts as in front (the options
// dialog sets that itself, a later start sets it with the box up).
TEST_F(FrameTest, LeftSoftKeyUpdatesOnlyForTheUser) {
    PROCESS_INFORMATION hidden = Start(L"90");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(hidden, &frame));
    SendMessageW(frame.hwnd, WM_COMMAND, 0xE100, 0);
    EXPECT_EQ(LogCount(kFetch), 0u);
    PostMessageW(frame.hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(Ended(hidden, 10000));

    Install(RELMARK_MODAL_DOUBLE_PATH, L"\\Windows\\Relmarku.dll");
    PROCESS_INFORMATION shown = Start(L"");
    ASSERT_TRUE(Started(shown, &frame));
    struct Case {
        const char* name;
        UINT command;      // opens the dialog
        bool broughtBack;  // a later start brings the program to the user first
    } cases[] = {
        {"options dialog", 32771, false},
        {"version box", 32772, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PostMessageW(frame.hwnd, WM_COMMAND, c.command, 0);
        HWND dialog = nullptr;
        ASSERT_TRUE(WaitFor([&] {
            for (const auto& w : device::user::ListWindows())
                if (w.pid == shown.dwProcessId && w.parent == nullptr && w.hwnd != frame.hwnd && w.visible &&
                    w.className != L"MenuPopup")
                    dialog = w.hwnd;
            return dialog != nullptr && GetForegroundWindow() == dialog;
        }));
        if (c.broughtBack) PostMessageW(frame.hwnd, 0x507, 0, 0);
        PostMessageW(frame.hwnd, WM_COMMAND, 0xE100, 0);
        DWORD_PTR r = 0;
        ASSERT_NE(SendMessageTimeoutW(frame.hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r), 0);
        Sleep(200);
        EXPECT_EQ(LogCount(kFetch), 0u);
        PostMessageW(dialog, WM_CLOSE, 0, 0);
        ASSERT_TRUE(WaitFor([&] { return !IsWindow(dialog) && GetForegroundWindow() == frame.hwnd; }));
    }

    ASSERT_EQ(Devicectl("tap 20 310"), 0);
    EXPECT_TRUE(LogHas(kFetch));
}

// A start with a verb refuses activation only while its verb is pending:
// brought to the user later, and active again after the help viewer was
// in front, the left soft key starts one update.
TEST_F(FrameTest, PendingVerbDoesNotBlockALaterActivation) {
    std::string host;
    ASSERT_TRUE(device::MapPath(L"\\Windows\\peghelp.exe", &host));
    if (!std::filesystem::exists(host)) GTEST_SKIP() << "the build has no help viewer";
    PROCESS_INFORMATION pi = Start(L"cradle");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    ASSERT_TRUE(LogHas(kFetch));
    PROCESS_INFORMATION user = Start(L"");
    ASSERT_TRUE(Ended(user, 10000));
    ASSERT_TRUE(
        WaitFor([&] { return Frame(pi.dwProcessId, &frame) && frame.visible && GetForegroundWindow() == frame.hwnd; }));

    ASSERT_EQ(Devicectl("key help"), 0);
    HWND viewer = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& w : device::user::ListWindows())
            if (w.className == L"PegHelp" && w.visible && GetForegroundWindow() == w.hwnd) viewer = w.hwnd;
        return viewer != nullptr;
    }));
    PostMessageW(viewer, WM_CLOSE, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(viewer) && GetForegroundWindow() == frame.hwnd; }));

    const size_t before = LogCount(kFetch);
    ASSERT_EQ(Devicectl("tap 20 310"), 0);
    EXPECT_TRUE(WaitFor([&] { return LogCount(kFetch) == before + 1; }));
    Sleep(300);
    EXPECT_EQ(LogCount(kFetch), before + 1);
}

TEST_F(FrameTest, HelpKeyAsksTheViewerForTheIntroduction) {
    Install(PEGHELP_DOUBLE_PATH, L"\\Windows\\peghelp.exe");
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    ASSERT_EQ(Devicectl("key help"), 0);
    EXPECT_TRUE(LogHas("peghelp-double: file:Fixora.htm#GPSintro"));
}

// The installed viewer shows the installed help at the introduction: the
// same page as the viewer started there itself, another than at the
// update section.
TEST_F(FrameTest, HelpKeyOpensTheInstalledHelpAtTheIntroduction) {
    std::string host;
    ASSERT_TRUE(device::MapPath(L"\\Windows\\peghelp.exe", &host));
    if (!std::filesystem::exists(host)) GTEST_SKIP() << "the build has no help viewer";
    // The viewer must be in the foreground, since the capture takes the whole screen. The caller's
    // handle must be null on entry, or the wait ends at once with the old value.
    auto viewer = [](HWND* out) {
        return WaitFor([&] {
            for (const auto& w : device::user::ListWindows())
                if (w.className == L"PegHelp" && w.visible && GetForegroundWindow() == w.hwnd) *out = w.hwnd;
            return *out != nullptr;
        });
    };
    auto shot = [] {
        gdi::Surface s;
        std::string error;
        EXPECT_TRUE(device::screen::Capture(&s, &error)) << error;
        return s;
    };
    // Waiting until the window is gone keeps the next search from finding this viewer again.
    auto close = [](HWND h) {
        PostMessageW(h, WM_CLOSE, 0, 0);
        EXPECT_TRUE(WaitFor([&] { return !IsWindow(h); }));
    };
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    ASSERT_EQ(Devicectl("key help"), 0);
    HWND shown = nullptr;
    ASSERT_TRUE(viewer(&shown));
    // The window can be in front before its page is painted, so the capture waits a little.
    Sleep(200);
    gdi::Surface fromFrame = shot();
    close(shown);

    std::vector<gdi::Surface> direct;
    // The second anchor is the control: its picture must differ, otherwise equal pictures would
    // say nothing about the page the help key opened.
    for (const wchar_t* anchor : {L"GPSintro", L"useGPS"}) {
        std::wstring line = std::wstring(L"file:Fixora.htm#") + anchor;
        ASSERT_TRUE(CreateProcessW(L"peghelp.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                                   nullptr));
        HWND h = nullptr;
        ASSERT_TRUE(viewer(&h));
        Sleep(200);
        direct.push_back(shot());
        close(h);
    }
    ASSERT_EQ(fromFrame.width, direct[0].width);
    ASSERT_EQ(fromFrame.height, direct[0].height);
    EXPECT_TRUE(fromFrame.px == direct[0].px);
    EXPECT_FALSE(fromFrame.px == direct[1].px);
}

TEST_F(FrameTest, VersionBoxByCapability) {
    Install(RELMARK_DOUBLE_PATH, L"\\Windows\\Relmarku.dll");
    const wchar_t kRelmark[] = L"Software\\Vessik\\Relmark";
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));

    struct Case {
        const char* name;
        int capability;  // -1: no key; -2: the key without the value
        std::vector<std::string> names;
    } cases[] = {
        {"no key", -1, {"Fixora"}},
        {"capability 1", 1, {"Fixora", "<<2006"}},
        {"capability 2", 2, {"Fixora"}},
        {"capability 0", 0, {"Fixora", "Fixora"}},
        {"no value", -2, {"Fixora", "Fixora"}},
    };
    const std::regex build(R"(SetBuildTime [A-Z][a-z]{2} [1-9][0-9]? [0-9]{4}\|[0-9]{2}:[0-9]{2}:[0-9]{2})");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, kRelmark);
        if (c.capability >= 0) {
            ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kRelmark, L"RelmarkCapability", DWORD(c.capability)));
        }
        if (c.capability == -2) {
            ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kRelmark, L"other", L"x"));
        }
        size_t from = dev_.DebugLog().size();
        PostMessageW(frame.hwnd, WM_COMMAND, 32772, 0);
        ASSERT_TRUE(
            WaitFor([&] { return dev_.DebugLog().find("relmark-double: Release", from) != std::string::npos; }));
        std::vector<std::string> calls;
        std::string log = dev_.DebugLog().substr(from);
        for (size_t p = log.find("relmark-double: "); p != std::string::npos; p = log.find("relmark-double: ", p + 1))
            calls.push_back(log.substr(p + 16, log.find('\n', p) - p - 16));
        std::vector<std::string> want = {"Get"};
        for (const auto& n : c.names) want.push_back("SetAppName " + n);
        ASSERT_EQ(calls.size(), want.size() + 5);
        for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(calls[i], want[i]);
        EXPECT_TRUE(std::regex_match(calls[want.size()], build)) << calls[want.size()];
        EXPECT_EQ(calls[want.size() + 1], "SetOptions 1 0");
        EXPECT_EQ(calls[want.size() + 2], "SetIcon 128");
        EXPECT_EQ(calls[want.size() + 3], "ShowBox Dialog 59648");  // over the main view
        EXPECT_EQ(calls[want.size() + 4], "Release");
    }

    // Through the menu, as the user asks for it.
    size_t before = LogCount("relmark-double: ShowBox");
    ASSERT_EQ(Devicectl("tap 220 310"), 0);
    device::user::WindowInfo popup{};
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pi.dwProcessId && w.className == L"MenuPopup" && w.visible) popup = w;
        return popup.hwnd != nullptr;
    }));
    ASSERT_EQ(Devicectl("tap " + std::to_string(popup.rect.left + 10) + " " + std::to_string(popup.rect.bottom - 8)),
              0);
    EXPECT_TRUE(WaitFor([&] { return LogCount("relmark-double: ShowBox") == before + 1; }));

    // A device without the library: no box, no message, the program goes on.
    std::string host;
    ASSERT_TRUE(device::MapPath(L"\\Windows\\Relmarku.dll", &host));
    std::filesystem::remove(host);
    size_t gets = LogCount("relmark-double: Get");
    PostMessageW(frame.hwnd, WM_COMMAND, 32772, 0);
    DWORD_PTR r = 0;
    EXPECT_NE(SendMessageTimeoutW(frame.hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r), 0);
    EXPECT_EQ(LogCount("relmark-double: Get"), gets);
    EXPECT_FALSE(Ended(pi, 0));
}

TEST_F(FrameTest, LaterStartWithTheVersionBoxOpenKeepsTheBoxInFront) {
    std::string host;
    ASSERT_TRUE(device::MapPath(L"\\Windows\\Relmarku.dll", &host));
    // The double only logs and opens no window, so this test needs the real library.
    if (!std::filesystem::exists(host)) GTEST_SKIP() << "the build has no version-box library";
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    PostMessageW(frame.hwnd, WM_COMMAND, 32772, 0);
    HWND box = nullptr;
    ASSERT_TRUE(WaitFor([&] {
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pi.dwProcessId && w.parent == nullptr && w.hwnd != frame.hwnd && w.visible) box = w.hwnd;
        return box != nullptr;
    }));
    // The test's own window takes the foreground first; otherwise the box could already be in
    // front and the last wait would prove nothing.
    HWND user = UserWindow();
    ASSERT_EQ(GetForegroundWindow(), user);
    PROCESS_INFORMATION second = Start(L"");
    // The second process is expected to end by itself and leave the first one running with its
    // box.
    ASSERT_TRUE(Ended(second, 10000));
    // The program comes forward with its box still on top.
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == box; }));
    EXPECT_TRUE(IsWindowVisible(box));
    DestroyWindow(user);
}

// The version box as the device's library runs it: modal, owned by the
// frame, up until it is closed.
class VersionBoxTest : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        Install(RELMARK_MODAL_DOUBLE_PATH, L"\\Windows\\Relmarku.dll");
    }
    // The box of the program's process, once it is up.
    HWND Box(DWORD pid) {
        HWND box = nullptr;
        WaitFor([&] {
            for (const auto& w : device::user::ListWindows())
                if (w.pid == pid && w.className == L"RelmarkDouble" && w.visible) box = w.hwnd;
            return box != nullptr;
        });
        return box;
    }
    static int Boxes(DWORD pid) {
        int n = 0;
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pid && w.className == L"RelmarkDouble") ++n;
        return n;
    }
};

// The shell and the tests close a program by posting WM_CLOSE to its
// frame; with the box up, the box goes with the frame and the program ends
// cleanly, the library given back and unloaded once.
TEST_F(VersionBoxTest, CloseUnderTheBoxEndsBoxAndProgram) {
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    PostMessageW(frame.hwnd, WM_COMMAND, 32772, 0);
    ASSERT_NE(Box(pi.dwProcessId), nullptr);
    PostMessageW(frame.hwnd, WM_CLOSE, 0, 0);
    ASSERT_TRUE(Ended(pi, 10000));
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(LogCount("relmark-double: ShowBox returned"), 1u);
    EXPECT_EQ(LogCount("relmark-double: Release"), 1u);
    EXPECT_EQ(LogCount("relmark-double: Detach"), 1u);
}

// The command again while the box is up (it reaches the view through the
// box's own loop): the box comes to the front, nothing new opens, and once
// it is closed the program answers the user again.
TEST_F(VersionBoxTest, AskedAgainTheOpenBoxComesToTheFront) {
    PROCESS_INFORMATION pi = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    PostMessageW(frame.hwnd, WM_COMMAND, 32772, 0);
    HWND box = Box(pi.dwProcessId);
    ASSERT_NE(box, nullptr);
    HWND user = UserWindow();
    ASSERT_EQ(GetForegroundWindow(), user);
    PostMessageW(frame.hwnd, WM_COMMAND, 32772, 0);
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == box; }));
    DWORD_PTR r = 0;
    ASSERT_NE(SendMessageTimeoutW(frame.hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r), 0);
    EXPECT_EQ(LogCount("relmark-double: Get"), 1u);
    EXPECT_EQ(Boxes(pi.dwProcessId), 1);
    DestroyWindow(user);

    PostMessageW(box, WM_CLOSE, 0, 0);
    ASSERT_TRUE(LogHas("relmark-double: Release"));
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == frame.hwnd; }));
    ASSERT_TRUE(device::user::GetWindowInfo(frame.hwnd, &frame));
    EXPECT_EQ(frame.style & WS_DISABLED, 0u);
    ASSERT_EQ(Devicectl("tap 20 310"), 0);
    EXPECT_TRUE(LogHas(kFetch));
    EXPECT_EQ(LogCount("relmark-double: Release"), 1u);
}

}  // namespace
