// The running program's main view, on fresh devices of each screen size:
// which form it lays out, its background, its text sizes and colours, the
// texts it paints for hidden labels, rotation both ways, missing pictures,
// and the update button driven through devicectl along a table of paths.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <utime.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "gdisurface.h"
#include "process_end.h"
#include "temp_device.h"
#include "wait_for.h"
#include "watchdog.h"
#include "windows.h"
#include "wingdi.h"
#include "winscreen.h"
#include "winuser.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Where the forms put the update button and the time-left text, in dialog
// units, as the program's resource module lays them out.
struct Place {
    // The extent is a width and height, not a second corner: Pixels() adds it to x and y before
    // mapping.
    int x, y, cx, cy;
};
constexpr Place kButtonPortrait{8, 92, 144, 28}, kButtonLandscape{132, 38, 73, 38};

bool Reddish(COLORREF c) { return GetRValue(c) > 180 && GetGValue(c) < 110 && GetBValue(c) < 110; }
bool Dark(COLORREF c) { return GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90; }
bool White(COLORREF c) { return c == RGB(255, 255, 255); }
// Which picture the button's body shows, left of its caption inside its
// rounded end: the normal blue, the pressed dark blue, or neither.
constexpr char kButtonNormal = 'N', kButtonPressed = 'P';
char ButtonLook(const gdi::Surface& s, const RECT& b) {
    COLORREF c = gdi::ToColorRef(s.At(b.left + (b.right - b.left) / 6, (b.top + b.bottom) / 2));
    if (GetRValue(c) < 60 && GetBValue(c) >= 160) return kButtonNormal;
    if (GetRValue(c) < 30 && GetGValue(c) < 80 && GetBValue(c) >= 70 && GetBValue(c) < 150) return kButtonPressed;
    return '?';
}

// Gives an assertion result instead of a bool so that a failure prints both rectangles. It still
// converts to bool, which the WaitFor() predicates rely on.
testing::AssertionResult Same(const RECT& a, const RECT& b) {
    if (EqualRect(&a, &b)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "(" << a.left << "," << a.top << "," << a.right << "," << a.bottom << ") vs ("
                                       << b.left << "," << b.top << "," << b.right << "," << b.bottom << ")";
}

class ViewLookTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Devicectl("init --quiet"), 0); }
    void TearDown() override {
        if (pi_.hProcess == nullptr) return;
        if (frame_ != nullptr) PostMessageW(frame_, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(pi_.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 9);
        WaitForSingleObject(pi_.hProcess, 5000);
        DWORD code = 0;
        if (GetExitCodeProcess(pi_.hProcess, &code)) {
            EXPECT_TRUE(procend::ExitCodeIsOwn("Fixora.exe", pi_.dwProcessId, code));
        }
        CloseHandle(pi_.hProcess);
        CloseHandle(pi_.hThread);
    }

    int Devicectl(const std::string& args) {
        std::string cmd = std::string(DEVICECTL_PATH) + " --root " + dev_.root() + " " + args + " >/dev/null 2>&1";
        int r = std::system(cmd.c_str());
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }
    size_t Count(const std::string& text, size_t from = 0) {
        std::string log = dev_.DebugLog();
        size_t n = 0;
        for (size_t p = log.find(text, from); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }
    std::string HostPath(const std::wstring& device) {
        std::string host;
        EXPECT_TRUE(device::MapPath(device, &host));
        return host;
    }
    // The installed data file, written `age` ago.
    void InstallData(std::chrono::seconds age) {
        std::string host = HostPath(L"\\Windows\\packedEphemeris.ee");
        std::ofstream(host, std::ios::binary) << std::string(1024, 'e');
        SYSTEMTIME st;
        GetSystemTime(&st);
        FILETIME ft;
        SystemTimeToFileTime(&st, &ft);
        ULARGE_INTEGER u{{ft.dwLowDateTime, ft.dwHighDateTime}};
        // The device clock may differ from the host's: date the file by it.
        time_t deviceNow = time_t((u.QuadPart - 116444736000000000ULL) / 10000000ULL);
        struct utimbuf t {
            deviceNow - age.count(), deviceNow - age.count()
        };
        utime(host.c_str(), &t);
    }

    void Start() {
        // CreateProcessW wants a command line it may write to, so it gets a string's own buffer
        // and not a literal.
        std::wstring line;
        ASSERT_TRUE(CreateProcessW(L"\\Windows\\Fixora.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   nullptr, &pi_));
        // A visible frame is not enough: the form's controls may come later, so control 206 must
        // be in the window list as well. The lambda leaves the handle in frame_ for TearDown() and
        // Control().
        ASSERT_TRUE(WaitFor([&] {
            frame_ = FindWindowW(nullptr, L"Fixora");
            device::user::WindowInfo b;
            return frame_ != nullptr && IsWindowVisible(frame_) && Control(206, &b);
        })) << dev_.DebugLog();
        Settle();
    }
    // Until the program has drawn what it was asked to: the screen stops
    // changing.
    void Settle() {
        // Stops at three equal shots in a row. Shots A, B, B, B count 0, 0, 1, 2 and end at the
        // fourth. A screen that never rests ends the wait after WaitFor()'s limit without failing
        // the test.
        std::vector<uint32_t> last;
        int same = 0;
        WaitFor([&] {
            gdi::Surface s = Shot();
            same = s.px == last ? same + 1 : 0;
            last = s.px;
            return same >= 2;
        });
    }
    bool Control(int id, device::user::WindowInfo* out) {
        // Top-level windows and direct children of the frame are passed over, so an id they share
        // with a form control can't be mistaken for it. This needs frame_ to be set already.
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pi_.dwProcessId && w.id == id && w.parent != nullptr && w.parent != frame_) {
                *out = w;
                return true;
            }
        return false;
    }
    // For controls that must exist: a missing one fails the test and gives a default WindowInfo,
    // so callers go on with its values.
    device::user::WindowInfo Control(int id) {
        device::user::WindowInfo w;
        EXPECT_TRUE(Control(id, &w)) << id;
        return w;
    }
    gdi::Surface Shot(const std::string& keep = "") {
        gdi::Surface s;
        // Without a name, each shot overwrites the same file under the device's root.
        std::string file = keep.empty() ? dev_.root() + "/shot.png" : keep, error;
        EXPECT_EQ(Devicectl("screenshot " + file), 0);
        EXPECT_TRUE(device::screen::ReadPng(file, &s, &error)) << error;
        return s;
    }
    // Converts to COLORREF so that screen pixels compare directly with RGB() values and with what
    // GetPixel returns.
    static COLORREF At(const gdi::Surface& s, int x, int y) { return gdi::ToColorRef(s.At(x, y)); }
    // The rectangle is clipped to the surface, and its right and bottom edges are exclusive, as
    // usual for a RECT. One that lies wholly outside counts 0.
    static int CountIn(const gdi::Surface& s, RECT r, bool (*pred)(COLORREF)) {
        int n = 0;
        for (int y = std::max<LONG>(0, r.top); y < std::min<LONG>(s.height, r.bottom); ++y)
            for (int x = std::max<LONG>(0, r.left); x < std::min<LONG>(s.width, r.right); ++x)
                if (pred(At(s, x, y))) ++n;
        return n;
    }
    // Rows of r that hold dark text pixels, first to last.
    static int InkHeight(const gdi::Surface& s, RECT r) {
        // One dark pixel marks a row, hence the break. Blank rows between the first and last
        // marked ones count as well: ink in rows 12 to 21 gives 10, even with a gap at row 15. No
        // ink gives 0.
        int top = -1, bottom = -1;
        for (int y = std::max<LONG>(0, r.top); y < std::min<LONG>(s.height, r.bottom); ++y)
            for (int x = std::max<LONG>(0, r.left); x < std::min<LONG>(s.width, r.right); ++x)
                if (Dark(At(s, x, y))) {
                    if (top < 0) top = y;
                    bottom = y;
                    break;
                }
        return top < 0 ? 0 : bottom - top + 1;
    }
    // A form place in pixels for the screen as it is now.
    static RECT Pixels(Place p) {
        device::screen::Current();
        // MapDialogRect scales edges, not sizes, so the extent becomes right and bottom first: {8,
        // 92, 144, 28} turns into 8, 92, 152, 120 in dialog units.
        RECT r{p.x, p.y, p.x + p.cx, p.y + p.cy};
        MapDialogRect(nullptr, &r);
        return r;
    }
    // The pixel of an installed picture.
    COLORREF PictureAt(const wchar_t* file, int x, int y) {
        // Reads the expected colour from the installed file itself, so the tests hold no copy of
        // the picture's colours.
        HBITMAP b = SHLoadDIBitmap((std::wstring(L"\\Windows\\") + file).c_str());
        EXPECT_NE(b, nullptr);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, b);
        COLORREF c = GetPixel(dc, x, y);
        // The bitmap must leave the device context before DeleteObject, which fails for one that
        // is still selected.
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(b);
        return c;
    }
    // CPU time the program has used, in clock ticks.
    long CpuTicks() {
        std::ifstream in("/proc/" + std::to_string(pi_.dwProcessId) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The second field is the program's name in parentheses and may itself hold spaces or
        // parentheses. Searching for the last one and skipping it and the blank after it makes the
        // next word field 3.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long utime = 0, stime = 0;
        // Fields are numbered from 1 as in the proc manual: 14 is user time and 15 is system time.
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return utime + stime;
    }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(160)};
    TempDevice dev_;
    PROCESS_INFORMATION pi_{};
    HWND frame_ = nullptr;
};

struct ScreenCase {
    // The argument for devicectl; width and height repeat it as numbers for the checks.
    const char* screen;
    int width, height;
    Place button;
    const wchar_t* background;
    int textHeight;  // of the painted labels, at most (14) or at least (28)
};

TEST_F(ViewLookTest, EachScreenGetsItsFormBackgroundAndTextSize) {
    const ScreenCase cases[] = {
        {"240x320", 240, 320, kButtonPortrait, L"Bg_P2.bmp", 14},
        {"480x640", 480, 640, kButtonPortrait, L"Bg_P2.bmp", 28},
        {"320x240", 320, 240, kButtonLandscape, L"Bg_L2.bmp", 14},
        {"240x240", 240, 240, kButtonPortrait, L"Bg_P2.bmp", 14},  // laid out for both forms, ends portrait
        {"640x480", 640, 480, kButtonLandscape, L"Bg_L2.bmp", 28},
        {"480x800", 480, 800, kButtonPortrait, L"Bg_P2.bmp", 28},  // wide screens: the picture reaches the bar
        {"800x480", 800, 480, kButtonLandscape, L"Bg_L2.bmp", 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        TearDown();
        pi_ = {};
        frame_ = nullptr;
        ASSERT_EQ(Devicectl(std::string("screen ") + c.screen), 0);
        size_t from = dev_.DebugLog().size();
        Start();
        gdi::Surface s = Shot();
        ASSERT_EQ(s.width, c.width);
        EXPECT_TRUE(Same(Control(206).rect, Pixels(c.button)));
        // The whole button is on the screen, above the menu bar.
        EXPECT_LE(Control(206).rect.bottom, c.height - GetSystemMetrics(SM_CYMENU));
        // The background where no control lies, picture pixel for pixel.
        int x = c.width - 3, y = c.height - GetSystemMetrics(SM_CYMENU) - 3;
        EXPECT_EQ(At(s, x, y), PictureAt(c.background, x, y));
        EXPECT_EQ(At(s, 1, 1), PictureAt(c.background, 1, 1));
        EXPECT_EQ(Count("Can't load bgk image", from), 0u);
        int ink = InkHeight(s, Control(208).rect);
        // Capitals of a 14-pixel font are about 10 rows high, of 28 about 20.
        if (c.textHeight == 14) {
            EXPECT_GE(ink, 7);
            EXPECT_LE(ink, 12);
        } else {
            EXPECT_GE(ink, 16);
        }
        // The button's caption, white on the button's picture.
        EXPECT_GT(CountIn(s, Control(206).rect, White), 30);
    }
}

TEST_F(ViewLookTest, RotationBothWaysLaysOutOnceAndTakesTheOtherPicture) {
    ASSERT_EQ(Devicectl("screen 240x320"), 0);
    Start();
    // The view is reached as the parent of a form control; the label is kept by handle so that its
    // text can be set from here.
    HWND view = Control(206).parent;
    HWND label = Control(205).hwnd;
    struct Turn {
        // The size after the turn, not before it. The second entry turns back to the size the test
        // began with.
        int width, height;
        Place button;
        const wchar_t* background;
    } turns[] = {{320, 240, kButtonLandscape, L"Bg_L2.bmp"}, {240, 320, kButtonPortrait, L"Bg_P2.bmp"}};
    for (const auto& t : turns) {
        SCOPED_TRACE(t.width);
        // A text of the form's own: a re-layout puts the template's back.
        SetWindowTextW(label, L"probe");
        // The probe must be in place before the turn, or an empty text afterwards would prove
        // nothing.
        ASSERT_TRUE(WaitFor([&] { return Control(205).text == L"probe"; }));
        ASSERT_EQ(Devicectl("rotate"), 0);
        // The button's place shows that the new layout is done; only then does the label's text
        // tell whether the template was applied again.
        ASSERT_TRUE(WaitFor([&] { return Same(Control(206).rect, Pixels(t.button)); }));
        EXPECT_EQ(Control(205).text, L"");
        Settle();
        gdi::Surface s = Shot();
        ASSERT_EQ(s.width, t.width);
        int x = t.width - 3, y = t.height - GetSystemMetrics(SM_CYMENU) - 3;
        EXPECT_EQ(At(s, x, y), PictureAt(t.background, x, y));
        // The next size event, after the erase, changes nothing more.
        SetWindowTextW(label, L"probe");
        RECT vr;
        GetClientRect(view, &vr);
        // Sent with the size the view already has, and synchronously, so its effect can be checked
        // on the next line. A probe text that survives proves that the form wasn't laid out again.
        SendMessageW(view, WM_SIZE, SIZE_RESTORED, MAKELPARAM(vr.right, vr.bottom));
        EXPECT_EQ(Control(205).text, L"probe");
        EXPECT_TRUE(Same(Control(206).rect, Pixels(t.button)));
    }
    EXPECT_EQ(Count("Can't load bgk image"), 0u);
}

TEST_F(ViewLookTest, MissingBackgroundIsTracedOnceAndTheViewStaysIdle) {
    fs::remove(HostPath(L"\\Windows\\Bg_P2.bmp"));
    ASSERT_EQ(Devicectl("screen 240x320"), 0);
    Start();
    EXPECT_EQ(Count("Can't load bgk image"), 1u);
    EXPECT_EQ(Count("use PORTTRAIT bmp Failed!"), 1u);
    // No repaint after repaint: the program uses next to no time.
    long before = CpuTicks();
    std::this_thread::sleep_for(1s);
    EXPECT_LT(CpuTicks() - before, 15);
    gdi::Surface s = Shot();
    EXPECT_GT(CountIn(s, Control(208).rect, Dark), 10);  // the texts are still there
    EXPECT_EQ(ButtonLook(s, Control(206).rect), kButtonNormal);
    // The landscape picture is there: a turn loads it.
    ASSERT_EQ(Devicectl("rotate"), 0);
    ASSERT_TRUE(WaitFor([&] { return Same(Control(206).rect, Pixels(kButtonLandscape)); }));
    Settle();
    s = Shot();
    EXPECT_EQ(At(s, 317, 210), PictureAt(L"Bg_L2.bmp", 317, 210));
    EXPECT_EQ(Count("use Landscape bmp Failed!"), 0u);
}

// A failed load leaves no picture: the next turn loads one again, each way.
TEST_F(ViewLookTest, ABackgroundThatFailedToLoadIsTriedAgainAtTheNextTurn) {
    fs::remove(HostPath(L"\\Windows\\Bg_L2.bmp"));
    ASSERT_EQ(Devicectl("screen 240x320"), 0);
    Start();
    for (int turn = 1; turn <= 2; ++turn) {
        SCOPED_TRACE(turn);
        ASSERT_EQ(Devicectl("rotate"), 0);
        ASSERT_TRUE(WaitFor([&] { return Count("use Landscape bmp Failed!") == size_t(turn); })) << dev_.DebugLog();
        ASSERT_TRUE(WaitFor([&] { return Same(Control(206).rect, Pixels(kButtonLandscape)); }));
        ASSERT_EQ(Devicectl("rotate"), 0);
        ASSERT_TRUE(WaitFor([&] { return Same(Control(206).rect, Pixels(kButtonPortrait)); }));
        Settle();
        gdi::Surface s = Shot();
        ASSERT_EQ(s.width, 240);
        EXPECT_EQ(At(s, 237, 290), PictureAt(L"Bg_P2.bmp", 237, 290));
        EXPECT_EQ(At(s, 1, 1), PictureAt(L"Bg_P2.bmp", 1, 1));
    }
    EXPECT_EQ(Count("use PORTTRAIT bmp Failed!"), 0u);
}

TEST_F(ViewLookTest, StylusPathsOnTheButtonThroughDevicectl) {
    struct Path {
        const char* name;
        std::vector<std::string> steps;  // verb and place: in, in2, out, out2
        const char* loaded;              // the pictures taken, in order
        size_t updates;                  // starts that reach the view
    } paths[] = {
        {"tap inside", {"press in", "release in"}, "21", 1},
        {"out and release", {"press in", "move out", "release out"}, "21", 0},
        {"out and back in", {"press in", "move out", "move in", "release in"}, "2121", 1},
        {"release outside", {"press in", "release out"}, "21", 0},
        {"moves that stay inside or outside",
         {"press in", "move in2", "move in", "move out", "move out2", "release out2"},
         "21",
         0},
    };
    ASSERT_EQ(Devicectl("screen 240x320"), 0);
    for (const auto& p : paths) {
        SCOPED_TRACE(p.name);
        // A fresh program each time: a started update keeps its dialog open.
        TearDown();
        pi_ = {};
        frame_ = nullptr;
        Start();
        RECT b = Control(206).rect;
        auto at = [&](const std::string& where) {
            int x = where == "in"    ? (b.left + b.right) / 2
                    : where == "in2" ? (b.left + b.right) / 2 + 15
                    : where == "out" ? b.left + 4
                                     : b.left + 30;
            int y = where == "in" || where == "in2" ? (b.top + b.bottom) / 2
                    : where == "out"                ? b.bottom + 30
                                                    : b.bottom + 45;
            return std::to_string(x) + " " + std::to_string(y);
        };
        size_t from = dev_.DebugLog().size();
        for (const auto& step : p.steps) {
            size_t space = step.find(' ');
            ASSERT_EQ(Devicectl(step.substr(0, space) + " " + at(step.substr(space + 1))), 0) << step;
            if (step.rfind("press", 0) == 0) {
                ASSERT_TRUE(WaitFor([&] { return Count("CGPSButton::OnLButtonDown()", from) == 1; }));
                EXPECT_EQ(ButtonLook(Shot(), b), kButtonPressed);
            }
        }
        ASSERT_TRUE(WaitFor([&] { return Count("CGPSButton::OnLButtonUp()", from) == 1; }));
        if (p.updates > 0) {
            EXPECT_TRUE(WaitFor([&] { return Count("CFixoraView::OnStartFetch()", from) == p.updates; }));
        }
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(Count("CFixoraView::OnStartFetch()", from), p.updates);
        std::string loaded;
        std::string log = dev_.DebugLog().substr(from);
        std::smatch m;
        for (auto it = log.cbegin(); std::regex_search(it, log.cend(), m, std::regex("BUTTON_ID([1-4])"));
             it = m[0].second)
            loaded += m[1].str();
        EXPECT_EQ(loaded, p.loaded);
        if (p.updates == 0) {
            Settle();
            EXPECT_EQ(ButtonLook(Shot(), b), kButtonNormal);
            // The capture went with the stylus: a touch elsewhere is not the button's.
            ASSERT_EQ(Devicectl("tap 5 5"), 0);
            std::this_thread::sleep_for(200ms);
            EXPECT_EQ(Count("CGPSButton::OnLButtonDown()", from), 1u);
        }
    }
}

// A copy of the installed resource module with some changes.
class ViewResourcesTest : public ViewLookTest {
protected:
    // Applies the changes in order, each to the result of the one before. The tests call it ahead
    // of Start(), so the program comes up with the altered module.
    void Rewrite(const std::vector<std::pair<std::string, std::string>>& changes) {
        std::string host = HostPath(L"\\Windows\\Fixora.0409.xml");
        std::ifstream in(host);
        std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& [pattern, replacement] : changes) {
            std::string next = std::regex_replace(xml, std::regex(pattern), replacement);
            // A pattern that matches nothing stops here, before the file is written, instead of
            // letting a test pass on unchanged resources.
            ASSERT_NE(next, xml) << pattern;
            xml = next;
        }
        std::ofstream(host, std::ios::trunc) << xml;
    }
};

TEST_F(ViewResourcesTest, HiddenTimeLeftIsRedOnlyWhileExpired) {
    ASSERT_EQ(Devicectl("screen 240x320"), 0);
    InstallData(1h);
    Start();
    gdi::Surface s = Shot();
    // Used again after the restart below, which is sound because the screen, and so the form,
    // stays the same.
    RECT left = Control(211).rect;
    EXPECT_FALSE(Control(211).visible);
    // The control itself is hidden, so dark pixels in its rectangle are text that the view has
    // painted.
    EXPECT_GT(CountIn(s, left, Dark), 10);
    EXPECT_EQ(CountIn(s, left, Reddish), 0);
    TearDown();
    pi_ = {};
    frame_ = nullptr;
    // Four days is past the validity where one hour was not. The file is dated again before the
    // start, so the new program finds it expired.
    InstallData(std::chrono::hours(24 * 4));
    Start();
    s = Shot();
    EXPECT_GT(CountIn(s, left, Reddish), 10);
    EXPECT_EQ(CountIn(s, left, Dark), 0);
}

// Each pattern's group stops just before the closing quote of the style, so the replacement can
// add WS_VISIBLE inside the attribute. The raw strings need a delimiter of their own because the
// patterns contain a parenthesis followed by a quote.
TEST_F(ViewResourcesTest, VisibleTimeLeftIsAlwaysRedAndVisibleLabelsAreNotPaintedOver) {
    // 211 and 205 shown by the forms: the control draws 211 red even with
    // valid data, and the view leaves 205, empty, alone.
    Rewrite({{R"re(<control id="211" class="STATIC" text=""([^>]*style="SS_LEFT)")re",
              "<control id=\"211\" class=\"STATIC\" text=\"Valid for a while\"$1|WS_VISIBLE\""},
             {R"re((<control id="205"[^>]*style="SS_LEFT)")re", "$1|WS_VISIBLE\""}});
    ASSERT_EQ(Devicectl("screen 240x320"), 0);
    InstallData(1h);
    Start();
    gdi::Surface s = Shot();
    EXPECT_TRUE(Control(211).visible);
    EXPECT_GT(CountIn(s, Control(211).rect, Reddish), 10);
    EXPECT_TRUE(Control(205).visible);
    // The control is shown but empty, so dark pixels here could only be text the view had painted
    // over it.
    EXPECT_EQ(CountIn(s, Control(205).rect, Dark), 0);
}

TEST_F(ViewResourcesTest, MissingCaptionAndPressedPicture) {
    Rewrite({{R"(<string id="129">[^<]*</string>)", ""}});
    fs::remove(HostPath(L"\\Windows\\FXR_BUT_P2.bmp"));
    ASSERT_EQ(Devicectl("screen 240x320"), 0);
    Start();
    RECT b = Control(206).rect;
    gdi::Surface s = Shot();
    EXPECT_EQ(CountIn(s, b, White), 0);
    EXPECT_EQ(ButtonLook(s, b), kButtonNormal);
    size_t from = dev_.DebugLog().size();
    std::string in = std::to_string((b.left + b.right) / 2) + " " + std::to_string((b.top + b.bottom) / 2);
    ASSERT_EQ(Devicectl("press " + in), 0);
    ASSERT_TRUE(WaitFor([&] { return Count("Can't load button image \\Windows\\FXR_BUT_P2.bmp", from) == 1; }));
    EXPECT_EQ(ButtonLook(Shot(), b), kButtonNormal);
    ASSERT_EQ(Devicectl("release " + in), 0);
    EXPECT_TRUE(WaitFor([&] { return Count("CFixoraView::OnStartFetch()", from) == 1; }));
}

}  // namespace
