// The sample program on a fresh device, driven the way a user and the
// tools drive the real program: screenshots probed by pixels, the stylus
// through devicectl, the menu, dialogs, rotation and the single-instance
// rule with two processes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "gdisurface.h"
#include "temp_device.h"
#include "wait_for.h"
#include "watchdog.h"
#include "winbase.h"

namespace {

namespace fs = std::filesystem;

// Both tests use ranges per channel, so shades near the pure colour count as well. None of the
// four picture colours below passes either of them; the pressed orange, for example, has green
// 128, which is above both limits.
bool Reddish(COLORREF c) { return GetRValue(c) > 180 && GetGValue(c) < 100 && GetBValue(c) < 100; }
bool Dark(COLORREF c) { return GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90; }

// Each picture has one flat colour and no two share it, so a single pixel tells which picture is
// on the screen.
constexpr COLORREF kBackground = RGB(0, 128, 128);
constexpr COLORREF kLandscape = RGB(128, 0, 128);
constexpr COLORREF kButton = RGB(0, 160, 0);
constexpr COLORREF kPressed = RGB(255, 128, 0);

// Each test gets a device of its own and runs the program there as a separate process. What the
// program does is seen only from outside: in the device's debug log, in the window list and in
// screenshots.
class SampleTest : public ::testing::Test {
protected:
    // Program, resources and pictures have to be on the device before Start is called. The
    // landscape background has its sides swapped, 320 by 240, to fit the rotated screen.
    void SetUp() override {
        Install(FW_SAMPLE_PATH, L"\\Windows\\FwSample.exe");
        Install(FW_SAMPLE_RESOURCES, L"\\Windows\\FwSample.xml");
        Picture(L"\\Windows\\SampleBg.bmp", 240, 320, kBackground);
        Picture(L"\\Windows\\SampleBgL.bmp", 320, 240, kLandscape);
        Picture(L"\\Windows\\SampleBtn.bmp", 200, 100, kButton);
        Picture(L"\\Windows\\SampleBtn2.bmp", 200, 100, kPressed);
    }
    // Ends whatever a failed test left running. The second wait is needed because a terminated
    // process need not be gone when the call returns, and the device's files should outlast its
    // users.
    void TearDown() override {
        for (auto& p : procs_) {
            if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p.hProcess, 9);
            WaitForSingleObject(p.hProcess, 5000);
            CloseHandle(p.hProcess);
            CloseHandle(p.hThread);
        }
    }

    // Turns the device path into a path on the host before copying. The mode makes the copy
    // executable, without which the program could not be started.
    void Install(const std::string& from, const std::wstring& to) {
        std::string host;
        ASSERT_TRUE(device::MapPath(to, &host));
        fs::copy_file(from, host, fs::copy_options::overwrite_existing);
        chmod(host.c_str(), 0755);
    }
    void Picture(const std::wstring& path, int w, int h, COLORREF c) {
        std::string host;
        ASSERT_TRUE(device::MapPath(path, &host));
        auto bytes = gdi::EncodeBmp24(gdi::Surface(w, h, gdi::ToPixel(c)));
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // The arguments go into a local string because CreateProcessW wants a command line it may
    // write to. The process is noted in procs_, so TearDown can end it even if the test stops
    // early.
    PROCESS_INFORMATION Start(const wchar_t* args) {
        PROCESS_INFORMATION pi{};
        std::wstring line = args;
        EXPECT_TRUE(CreateProcessW(L"\\Windows\\FwSample.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, nullptr, &pi));
        procs_.push_back(pi);
        return pi;
    }

    // Finds the text anywhere in the log, old entries included. For an event that happens more
    // than once, use LogCount and compare numbers.
    bool LogHas(const std::string& text, int ms = 10000) {
        return WaitFor([&] { return dev_.DebugLog().find(text) != std::string::npos; }, ms);
    }
    // Give the line end with the text where one message begins like another: "sample: help\n" does
    // not count "sample: help in options".
    size_t LogCount(const std::string& text) {
        std::string log = dev_.DebugLog();
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }

    // The program's frame once it has started.
    HWND Frame() {
        HWND h = nullptr;
        // A window with the right title is not enough: the start is complete only when the log
        // says so. On a time-out the result may be null or a window still starting, so a failed
        // later step can have its cause here.
        WaitFor([&] {
            h = FindWindowW(nullptr, L"FwSample");
            return h != nullptr && dev_.DebugLog().find("sample: started") != std::string::npos;
        });
        return h;
    }

    // Takes the first match in the window list. An id of 0 and a null class name stand for any,
    // and out is left alone when nothing fits.
    static bool Window(DWORD pid, int id, const wchar_t* cls, device::user::WindowInfo* out) {
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pid && (id == 0 || w.id == id) && (cls == nullptr || w.className == cls)) {
                *out = w;
                return true;
            }
        return false;
    }
    static POINT Center(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    // Goes through the shell and throws the output away, so only the exit status counts; -1 means
    // that the command did not exit normally.
    int Devicectl(const std::string& args) {
        std::string cmd = std::string(DEVICECTL_PATH) + " --root " + dev_.root() + " " + args + " >/dev/null 2>&1";
        int r = std::system(cmd.c_str());
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }
    int Tap(POINT p) { return Devicectl("tap " + std::to_string(p.x) + " " + std::to_string(p.y)); }

    // Takes the picture with the tool into a file and reads it back, so each call shows the screen
    // as it is now and replaces the file before.
    gdi::Surface Shot() {
        gdi::Surface s;
        std::string file = dev_.root() + "/shot.png", error;
        EXPECT_EQ(Devicectl("screenshot " + file), 0);
        EXPECT_TRUE(device::screen::ReadPng(file, &s, &error)) << error;
        return s;
    }
    static COLORREF At(const gdi::Surface& s, int x, int y) { return gdi::ToColorRef(s.At(x, y)); }
    // The rectangle is cut to the surface first, so a control partly off the screen can be
    // counted; right and bottom are not included.
    static int Count(const gdi::Surface& s, RECT r, bool (*pred)(COLORREF)) {
        int n = 0;
        for (int y = std::max<LONG>(0, r.top); y < std::min<LONG>(s.height, r.bottom); ++y)
            for (int x = std::max<LONG>(0, r.left); x < std::min<LONG>(s.width, r.right); ++x)
                if (pred(At(s, x, y))) ++n;
        return n;
    }

    // Posts the message so that the test does not block inside the other process. The code starts
    // at 99, so a failed query cannot look like a normal end with 0. The exit line needs only a
    // short wait, as the process is already over.
    void Close(HWND frame, const PROCESS_INFORMATION& pi) {
        PostMessageW(frame, WM_CLOSE, 0, 0);
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u);
        EXPECT_TRUE(LogHas("sample: exit", 1000));
    }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(100)};
    // Declared after the watchdog, so it is made later and destroyed earlier, and the time limit
    // covers the device's setup and removal as well.
    TempDevice dev_;
    std::vector<PROCESS_INFORMATION> procs_;
};

TEST_F(SampleTest, DrawsItsScreenAndEndsWithItsFrame) {
    PROCESS_INFORMATION pi = Start(L"");
    HWND frame = Frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(GetForegroundWindow(), frame);
    device::user::WindowInfo red, label, button;
    // The controls may appear later than the frame, so the wait goes on until all three are
    // listed.
    ASSERT_TRUE(WaitFor([&] {
        return Window(pi.dwProcessId, 211, L"STATIC", &red) && Window(pi.dwProcessId, 205, L"STATIC", &label) &&
               Window(pi.dwProcessId, 206, L"BUTTON", &button);
    }));
    gdi::Surface s = Shot();
    ASSERT_EQ(s.width, 240);
    ASSERT_EQ(s.height, 320);
    EXPECT_EQ(At(s, 232, 150), kBackground);    // the background picture, where no control lies
    EXPECT_GT(Count(s, red.rect, Reddish), 5);  // the coloured static, on the picture
    EXPECT_GT(Count(s, red.rect, [](COLORREF c) { return c == kBackground; }), 50);
    // The label is hidden as a window, so the dark pixels counted in its rectangle must come from
    // the view behind it.
    EXPECT_FALSE(label.visible);
    EXPECT_GT(Count(s, label.rect, Dark), 10);  // the view paints the hidden label's text
    POINT b = Center(button.rect);
    EXPECT_EQ(At(s, b.x - 30, b.y - 15), kButton);               // the image button's picture
    EXPECT_EQ(At(s, 2, 318), GetSysColor(COLOR_ACTIVECAPTION));  // the menu bar

    SendMessageW(frame, WM_HELP, 0, 0);
    EXPECT_TRUE(LogHas("sample: help"));
    // The device's help key reaches the active window, the frame.
    ASSERT_EQ(Devicectl("key help"), 0);
    // Two in all: one from the message sent above and one from the key.
    EXPECT_TRUE(WaitFor([&] { return LogCount("sample: help\n") == 2; }));
    Close(frame, pi);
}

TEST_F(SampleTest, StylusOnTheImageButtonRunsTheWorkerWithItsProgressDialog) {
    PROCESS_INFORMATION pi = Start(L"");
    HWND frame = Frame();
    ASSERT_NE(frame, nullptr);
    device::user::WindowInfo button;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 206, L"BUTTON", &button); }));
    POINT b = Center(button.rect);

    // Down inside, out, and up outside: the pressed picture shows while
    // inside, the normal one again outside, and nothing starts.
    ASSERT_EQ(Devicectl("press " + std::to_string(b.x) + " " + std::to_string(b.y)), 0);
    // Waits for the log entry before taking the picture, otherwise the screenshot could still show
    // the normal button.
    ASSERT_TRUE(LogHas("button picture \\Windows\\SampleBtn2.bmp"));
    EXPECT_EQ(At(Shot(), b.x - 30, b.y - 15), kPressed);
    ASSERT_EQ(Devicectl("move 5 300"), 0);
    // Two entries are needed because the normal picture was already logged once before the press.
    ASSERT_TRUE(WaitFor([&] { return LogCount("button picture \\Windows\\SampleBtn.bmp") >= 2; }));
    ASSERT_EQ(Devicectl("release 5 300"), 0);
    EXPECT_EQ(At(Shot(), b.x - 30, b.y - 15), kButton);
    EXPECT_EQ(LogCount("sample: start\n"), 0u);

    // A tap: the worker runs under the modal progress dialog, which ends
    // when the worker is done.
    ASSERT_EQ(Tap(b), 0);
    ASSERT_TRUE(LogHas("sample: start\n"));
    ASSERT_TRUE(LogHas("sample: finished"));
    ASSERT_TRUE(LogHas("sample: progress dialog ended 1"));
    // Still one after the whole run: the press that was released outside did not add a start of
    // its own.
    EXPECT_EQ(LogCount("sample: start\n"), 1u);
    Close(frame, pi);
}

TEST_F(SampleTest, MenuOpensTheOptionsDialogWhoseBoxesComeBack) {
    PROCESS_INFORMATION pi = Start(L"");
    HWND frame = Frame();
    ASSERT_NE(frame, nullptr);
    // The height of the menu bar in pixels. A tap at 320 - 13 = 307 hits the middle of the bar.
    int mb = 26;
    // The left soft key's command reaches the frame, by a tap and by the key.
    ASSERT_EQ(Tap({20, 320 - mb / 2}), 0);
    ASSERT_TRUE(LogHas("sample: new"));
    ASSERT_EQ(Devicectl("key softkey1"), 0);
    ASSERT_TRUE(WaitFor([&] { return LogCount("sample: new") == 2; }));
    // The right one opens the menu; its first item is Options.
    ASSERT_EQ(Devicectl("key softkey2"), 0);
    device::user::WindowInfo popup;
    ASSERT_TRUE(WaitFor([&] { return Window(pi.dwProcessId, 0, L"MenuPopup", &popup) && popup.visible; }));
    // 10 pixels in from the corner is inside the first row.
    ASSERT_EQ(Tap({popup.rect.left + 10, popup.rect.top + 10}), 0);
    device::user::WindowInfo dialog, autoBox, done;
    ASSERT_TRUE(WaitFor([&] {
        return Window(pi.dwProcessId, 0, L"Dialog", &dialog) && dialog.visible &&
               Window(pi.dwProcessId, 1002, L"BUTTON", &autoBox) && Window(pi.dwProcessId, IDOK, L"BUTTON", &done);
    }));
    // Full screen, with the Done button in the corner.
    EXPECT_EQ(dialog.rect.right - dialog.rect.left, 240);
    EXPECT_EQ(dialog.rect.bottom - dialog.rect.top, 320);
    EXPECT_EQ(done.text, L"ok");
    EXPECT_EQ(done.rect.right, 238);
    gdi::Surface s = Shot();
    // y = 300 is inside the strip of the menu bar, which begins at 320 - 26 = 294, so white here
    // means that the dialog lies over it.
    EXPECT_EQ(At(s, 120, 300), RGB(255, 255, 255));  // the dialog covers the menu bar
    // Help while the dialog is up reaches the dialog, the active window.
    ASSERT_EQ(Devicectl("key help"), 0);
    EXPECT_TRUE(LogHas("sample: help in options"));
    // With the line end only the frame's own message matches, so the frame must not have seen the
    // key.
    EXPECT_EQ(LogCount("sample: help\n"), 0u);
    ASSERT_EQ(Tap(Center(autoBox.rect)), 0);
    ASSERT_EQ(Tap(Center(done.rect)), 0);
    // The result 1 is IDOK, the Done button, so the tapped box was read back into the values
    // logged before it.
    ASSERT_TRUE(LogHas("sample: options 1 1 0 result 1"));
    Close(frame, pi);
}

TEST_F(SampleTest, RotationReachesTheViewAndTheScreen) {
    PROCESS_INFORMATION pi = Start(L"");
    HWND frame = Frame();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(Devicectl("rotate"), 0);
    EXPECT_TRUE(LogHas("sample: settingchange 12290 320x240"));
    // The view gets what the menu bar leaves: 240 - 26 = 214.
    EXPECT_TRUE(LogHas("sample: view size 320x214"));
    gdi::Surface s = Shot();
    ASSERT_EQ(s.width, 320);
    ASSERT_EQ(s.height, 240);
    EXPECT_EQ(At(s, 310, 150), kLandscape);
    EXPECT_EQ(At(s, 2, 238), GetSysColor(COLOR_ACTIVECAPTION));
    // Back to portrait by naming the size instead of rotating, which must notify the view in the
    // same way.
    EXPECT_EQ(Devicectl("screen 240x320"), 0);
    EXPECT_TRUE(LogHas("sample: settingchange 12290 240x320"));
    Close(frame, pi);
}

TEST_F(SampleTest, SecondInstanceBringsTheFirstToTheFrontAndEnds) {
    PROCESS_INFORMATION first = Start(L"");
    HWND frame = Frame();
    ASSERT_NE(frame, nullptr);
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.lpszClassName = L"SampleTestOther";
    RegisterClassW(&wc);
    // A window of the test's own process takes the foreground, so that the frame's return to the
    // front can be seen as a change.
    HWND other = CreateWindowExW(0, L"SampleTestOther", L"other", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    SetForegroundWindow(other);
    ASSERT_EQ(GetForegroundWindow(), other);

    PROCESS_INFORMATION second = Start(L"");
    ASSERT_EQ(WaitForSingleObject(second.hProcess, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(second.hProcess, &code);
    EXPECT_EQ(code, 0u);
    // Both processes pass this first stage, which shows that the second one did run and ended by
    // its own decision.
    EXPECT_EQ(LogCount("sample: init application"), 2u);
    EXPECT_EQ(LogCount("sample: started"), 1u);  // the second never got that far
    EXPECT_TRUE(WaitFor([&] { return GetForegroundWindow() == frame; }));
    DestroyWindow(other);
    Close(frame, first);
}

TEST_F(SampleTest, MutexWithoutWindowMakesTheStartWaitThenGoOn) {
    // Someone holds the program's mutex but shows no window: the start
    // looks 40 times, 250 ms apart (device time, sped up here), then goes on.
    device::ClockSettings clock = device::LoadClockSettings();
    // 40 looks at 250 ms are 10 s of device time, which this scale shortens to about 250 ms of
    // real time. The lower bound of 200 ms leaves a little room.
    clock.scale = 40;
    std::string error;
    ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    // Must exist before the program starts. No ownership is asked for, as the name alone makes the
    // program believe in a first instance.
    HANDLE held = CreateMutexW(nullptr, FALSE, L"/Windows/FwSample.exe");
    ASSERT_NE(held, nullptr);
    // Measured on the host's clock, which the scale does not touch.
    auto t0 = std::chrono::steady_clock::now();
    PROCESS_INFORMATION pi = Start(L"hidden");
    HWND frame = Frame();
    ASSERT_NE(frame, nullptr);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(200));  // 10 s of device time at 40 times
    EXPECT_TRUE(LogHas("sample: started hidden"));
    EXPECT_FALSE(IsWindowVisible(frame));
    EXPECT_NE(GetForegroundWindow(), frame);
    CloseHandle(held);
    // Back to real time, so that the wait for the exit is not sped up too.
    clock.scale = 1;
    ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    Close(frame, pi);
}

TEST_F(SampleTest, DevicectlScreenVerbs) {
    // Status 2 stands for a command that is wrong as written, status 1 for a proper one that
    // cannot be carried out. "tap 500 10" is well formed but lies outside the 240 wide screen, and
    // "tap 10 10" fails because no program runs in this test to receive it.
    struct {
        const char* args;
        int status;
    } cases[] = {
        {"screenshot", 2},
        {"screenshot a b", 2},
        {"tap 1", 2},
        {"tap a b", 2},
        {"press 10", 2},
        {"tap 500 10", 1},
        {"move -1 10", 1},
        {"tap 10 10", 1},
        {"screen 50x50", 2},
        {"screen 240", 2},
        {"rotate now", 2},
        {"screen live 99", 2},
        {"screenshot /no/such/dir/x.png", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(Devicectl(c.args), c.status);
    }
    // Nothing in front: an empty screen of the device's size.
    ASSERT_EQ(Devicectl("screen 480x640"), 0);
    gdi::Surface s = Shot();
    EXPECT_EQ(s.width, 480);
    EXPECT_EQ(s.height, 640);
    EXPECT_EQ(At(s, 100, 100), RGB(0, 0, 0));
    std::string cmd = std::string(DEVICECTL_PATH) + " --root " + dev_.root() + " screen";
    // Devicectl discards the output, so this call reads it through a pipe.
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[64] = {0};
    ASSERT_NE(fgets(line, sizeof line, out), nullptr);
    pclose(out);
    EXPECT_STREQ(line, "480x640\n");
    ASSERT_EQ(Devicectl("rotate"), 0);
    // The rotation swaps the sides of 480 by 640, so the width becomes 640.
    EXPECT_EQ(device::screen::Current().width, 640);
    // The live window needs a display.
    std::string live = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(DEVICECTL_PATH) + " --root " + dev_.root() +
                       " screen live >/dev/null 2>&1";
    // Both display variables are removed for this call, so it fails on a desktop machine too. The
    // status must be 1, not 2, since the arguments are right.
    int r = std::system(live.c_str());
    EXPECT_EQ(WIFEXITED(r) ? WEXITSTATUS(r) : -1, 1);
}

}  // namespace
