// Starting the program: the verbs of a first instance, the hand-over of a
// later start to the running one, and starts at the same moment.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <map>

#include "app_fixture.h"
#include "registry_helpers.h"

namespace {

const char kFetch[] = "CFixoraView::OnStartFetch()";

// A window titled like the program's frame that records the program's
// messages; with the program's mutex held by the test, a start of the
// program takes it for the running instance.
struct Recorder {
    struct Seen {
        UINT msg;
        WPARAM wParam;
        LPARAM lParam;
        bool senderWaited;  // the starter was still there after the handler took its time
    };
    static std::vector<Seen>& Log() {
        static std::vector<Seen> log;
        return log;
    }
    static HANDLE& Sender() {
        static HANDLE h = nullptr;
        return h;
    }
    static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
        if (m >= 0x500 && m <= 0x511) {
            bool waited = false;
            if (m == 0x510) {
                Sleep(300);
                waited = WaitForSingleObject(Sender(), 0) == WAIT_TIMEOUT;
            }
            Log().push_back({m, w, l, waited});
            return 0;
        }
        return DefWindowProcW(h, m, w, l);
    }
    HWND Create() {
        Log().clear();
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = L"AppTestRecorder";
        RegisterClassW(&wc);
        return CreateWindowExW(0, L"AppTestRecorder", L"Fixora", WS_POPUP | WS_VISIBLE, 0, 0, 240, 294, nullptr,
                               nullptr, nullptr, nullptr);
    }
};

TEST_F(AppTest, FirstInstanceVerbs) {
    struct Case {
        const wchar_t* args;
        bool visible;
        size_t fetches;  // start requests that reach the view
    } cases[] = {
        {L"", true, 0},
        {L"remind", true, 0},
        {L"REMIND", true, 0},
        {L"nonsense", true, 0},
        {L"/cradle", true, 0},
        {L"-cradle", true, 0},
        {L"remind cradle", true, 0},
        // A word that only begins with a verb is no verb.
        {L"cradlex", true, 0},
        {L"AppRunAtTimeX", true, 0},
        {L"remindme", true, 0},
        {L"CheckAutomatic", true, 0},
        {L"AppRunAtTime", false, 1},
        {L"appruNATtime", false, 1},
        {L"cradle", false, 1},
        {L"-x Cradle", false, 1},
        {L"cradle AppRunAtTime", false, 1},
        {L"90", false, 0},
        {L"90 cradle", false, 0},
        {L"CheckAuto", false, 0},
    };
    ScopedWindow userWindow(UserWindow());
    HWND user = userWindow.get();
    ASSERT_NE(user, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(device::ToUtf8(c.args));
        SetForegroundWindow(user);
        size_t before = LogCount(kFetch);
        PROCESS_INFORMATION pi = Start(c.args);
        device::user::WindowInfo frame;
        ASSERT_TRUE(Started(pi, &frame));
        // The verb's message was posted before the loop ran; one more
        // round trip lets it through.
        Sleep(200);
        DWORD_PTR r = 0;
        SendMessageTimeoutW(frame.hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r);
        ASSERT_TRUE(Frame(pi.dwProcessId, &frame));
        EXPECT_EQ(frame.visible, c.visible);
        EXPECT_EQ(frame.text, L"Fixora");
        // A hidden start leaves the user where they were.
        EXPECT_EQ(GetForegroundWindow(), c.visible ? frame.hwnd : user);
        EXPECT_EQ(LogCount(kFetch) - before, c.fetches);
        PostMessageW(frame.hwnd, WM_CLOSE, 0, 0);
        EXPECT_TRUE(Ended(pi, 10000));
    }
}

TEST_F(AppTest, LaterStartHandsItsVerbToTheRunningOne) {
    struct Case {
        const wchar_t* args;
        UINT msg;  // 0: nothing reaches the running instance
        WPARAM wParam;
        LPARAM lParam;
        bool toFront;
    } cases[] = {
        {L"", 0x507, 0, 0, true},
        {L"remind", 0x507, 0, 0, true},
        {L"whatever", 0x507, 0, 0, true},
        {L"/cradle", 0x507, 0, 0, true},
        {L"AppRunAtTime", 0x503, 1, 1, false},
        {L"CRADLE", 0x50E, 0, 0, false},
        {L"cradle remind", 0x50E, 0, 0, false},
        {L"CheckAuto", 0x510, 0, 0, false},
        {L"90", 0, 0, 0, false},
        {L"AppRunAfterTimeChange", 0, 0, 0, false},
    };
    ScopedHandle held(CreateMutexW(nullptr, FALSE, L"/Windows/Fixora.exe"));
    ASSERT_NE(held, nullptr);
    ScopedWindow userWindow(UserWindow());
    HWND user = userWindow.get();
    Recorder recorder;
    ScopedWindow runningWindow(recorder.Create());
    HWND running = runningWindow.get();
    ASSERT_NE(running, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(device::ToUtf8(c.args));
        Recorder::Log().clear();
        SetForegroundWindow(user);
        PROCESS_INFORMATION pi = Start(c.args);
        Recorder::Sender() = pi.hProcess;
        ASSERT_TRUE(PumpUntil([&] { return Ended(pi, 0); }, 10000));
        // A post made just before the starter ended may still be on its
        // way through the port.
        if (c.msg == 0) {
            PumpUntil([] { return false; }, 300);
            EXPECT_TRUE(Recorder::Log().empty());
        } else {
            PumpUntil([] { return !Recorder::Log().empty(); }, 2000);
            PumpUntil([] { return false; }, 100);
            ASSERT_EQ(Recorder::Log().size(), 1u);
            EXPECT_EQ(Recorder::Log()[0].msg, c.msg);
            EXPECT_EQ(Recorder::Log()[0].wParam, c.wParam);
            EXPECT_EQ(Recorder::Log()[0].lParam, c.lParam);
            // Only CheckAuto is sent: its starter waits for the handler.
            if (c.msg == 0x510) {
                EXPECT_TRUE(Recorder::Log()[0].senderWaited);
            }
        }
        EXPECT_EQ(GetForegroundWindow(), c.toFront ? running : user);
        EXPECT_EQ(TopLevelWindows(pi.dwProcessId), 0);
        // Handed over (or nothing to hand over): a clean end.
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u);
    }
    EXPECT_EQ(LogCount("Time get changed!"), 1u);
}

// A later start whose verb does not reach the running instance says so by
// its exit code: no frame to be found, or a "CheckAuto" that a hung
// instance never answers, whose wait is bounded and whose loss is traced.
TEST_F(AppTest, HandOverThatDoesNotArriveEndsWithAnError) {
    ScopedHandle held(CreateMutexW(nullptr, FALSE, L"/Windows/Fixora.exe"));
    ASSERT_NE(held, nullptr);
    auto exitCode = [](const PROCESS_INFORMATION& pi) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        return code;
    };

    // No frame: the start looks as long as the framework's start would
    // wait (device time, sped up here), then gives up.
    device::ClockSettings clock = device::LoadClockSettings();
    clock.scale = 40;
    std::string error;
    ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    PROCESS_INFORMATION lost = Start(L"cradle");
    ASSERT_TRUE(Ended(lost, 400000));  // waits run sped up as well: 10 s
    EXPECT_NE(exitCode(lost), 0u);
    clock.scale = 1;
    ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;

    // A frame whose thread never answers: this thread does not pump.
    Recorder recorder;
    ScopedWindow hung(recorder.Create());
    ASSERT_NE(hung, nullptr);
    auto t0 = std::chrono::steady_clock::now();
    PROCESS_INFORMATION waiting = Start(L"CheckAuto");
    Recorder::Sender() = waiting.hProcess;
    ASSERT_TRUE(Ended(waiting, 20000));
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::seconds(4));
    EXPECT_NE(exitCode(waiting), 0u);
    EXPECT_EQ(LogCount("CFixoraApp::InitApplication(): CheckAuto not answered, verb lost"), 1u);
}

TEST_F(AppTest, TimeChangeEndsAtOnceWithOneTraceLine) {
    // No instance: the process ends before the settings are even read.
    PROCESS_INFORMATION pi = Start(L"AppRunAfterTimeChange");
    ASSERT_TRUE(Ended(pi, 10000));
    EXPECT_EQ(LogCount("(Fixora) Time get changed!"), 1u);
    EXPECT_FALSE(testreg::GetString(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", L"EEFile").has_value());

    // With one running: it hears nothing.
    PROCESS_INFORMATION first = Start(L"");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(first, &frame));
    PROCESS_INFORMATION second = Start(L"apprunaftertimechange");
    ASSERT_TRUE(Ended(second, 10000));
    EXPECT_EQ(LogCount("(Fixora) Time get changed!"), 2u);
    DWORD_PTR r = 0;
    SendMessageTimeoutW(frame.hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r);
    EXPECT_EQ(LogCount(kFetch), 0u);
    EXPECT_FALSE(Ended(first, 0));
}

TEST_F(AppTest, FirstRunRegistersTheServiceThatTheHostThenLoads) {
    PROCESS_INFORMATION pi = Start(L"90");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(pi, &frame));
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, L"\\Services\\Fixora", L"Dll").value_or(L""), L"Corvel.dll");
    EXPECT_TRUE(testreg::GetString(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", L"EEFile").has_value());
    ASSERT_TRUE(StartHost());
    EXPECT_TRUE(WaitFor([] { return FindWindowW(L"CorvelWinclass", L"Corvel") != nullptr; }));
    EXPECT_EQ(Devicectl("host stop"), 0);
}

TEST_F(AppTest, RunningInstanceComesToTheUserAndTakesVerbs) {
    PROCESS_INFORMATION first = Start(L"cradle");
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(first, &frame));
    ASSERT_TRUE(LogHas(kFetch));
    EXPECT_FALSE(frame.visible);

    // A scheduled run handed over reaches the view as well.
    PROCESS_INFORMATION timed = Start(L"AppRunAtTime");
    ASSERT_TRUE(Ended(timed, 10000));
    EXPECT_TRUE(WaitFor([&] { return LogCount(kFetch) == 2; }));

    // The user's own start shows the hidden one.
    PROCESS_INFORMATION user = Start(L"");
    ASSERT_TRUE(Ended(user, 10000));
    EXPECT_TRUE(WaitFor([&] { return Frame(first.dwProcessId, &frame) && frame.visible; }));
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == frame.hwnd; }));
    EXPECT_EQ(TopLevelWindows(user.dwProcessId), 0);
}

// Whether some process holds the program's single-instance mutex, seen
// on its lock file without taking it.
bool InstanceMutexHeld() {
    int fd = open((device::RunDir() + "/mutex-%2fWindows%2fFixora.exe.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    probe.l_start = 0;
    probe.l_len = 1;
    bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
    close(fd);
    return held;
}

// A second start while the first is still starting: the first holds the
// mutex but may have no frame yet, and the second's verb must still reach
// it.
TEST_F(AppTest, StartWhileTheFirstIsStillStartingHandsItsVerbOver) {
    PROCESS_INFORMATION a = Start(L"cradle");
    // Held at two looks 2 ms apart: the framework's hold, not the probe's
    // moment.
    ASSERT_TRUE(WaitFor(
        [&] {
            if (!InstanceMutexHeld()) return false;
            Sleep(2);
            return InstanceMutexHeld();
        },
        15000));
    PROCESS_INFORMATION b = Start(L"cradle");
    ASSERT_TRUE(Ended(b, 15000));
    EXPECT_FALSE(Ended(a, 0));
    const PROCESS_INFORMATION& survivor = a;
    device::user::WindowInfo frame;
    ASSERT_TRUE(Started(survivor, &frame));
    EXPECT_TRUE(WaitFor([&] { return LogCount(kFetch) == 2; }));
    Sleep(300);
    EXPECT_EQ(LogCount(kFetch), 2u);
    EXPECT_FALSE(Ended(survivor, 0));
    EXPECT_FALSE(frame.visible);
}

// Starts at the same moment, as the service's cradle watch and the
// scheduler may make them: each burst leaves one frame, and every verb of
// it reaches that frame, the later starts ending with 0.
TEST_F(AppTest, BurstOfStartsLeavesOneInstanceWithEveryVerb) {
    auto frames = [] {
        int n = 0;
        for (const auto& w : device::user::ListWindows())
            if (w.parent == nullptr && w.className == L"AfxFrame" && w.text == L"Fixora") ++n;
        return n;
    };
    size_t fetches = 0;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        std::vector<PROCESS_INFORMATION> burst;
        for (int i = 0; i < 5; ++i) burst.push_back(Start(L"cradle"));
        fetches += burst.size();
        const PROCESS_INFORMATION* survivor = nullptr;
        ASSERT_TRUE(WaitFor(
            [&] {
                int ended = 0;
                for (const auto& p : burst)
                    if (Ended(p, 0))
                        ++ended;
                    else
                        survivor = &p;
                return ended == int(burst.size()) - 1 && frames() == 1;
            },
            20000));
        EXPECT_TRUE(WaitFor([&] { return LogCount(kFetch) == fetches; }));
        for (const auto& p : burst) {
            if (&p == survivor) continue;
            DWORD code = 99;
            GetExitCodeProcess(p.hProcess, &code);
            EXPECT_EQ(code, 0u);
        }
        Sleep(300);
        EXPECT_EQ(frames(), 1);
        EXPECT_EQ(LogCount(kFetch), fetches);
        device::user::WindowInfo frame;
        ASSERT_TRUE(Frame(survivor->dwProcessId, &frame));
        PostMessageW(frame.hwnd, WM_CLOSE, 0, 0);
        ASSERT_TRUE(Ended(*survivor, 10000));
    }
}

}  // namespace
