// The device screen inside one process: its size and rotation, composing
// windows (probed by pixels), screenshots as PNG and the stylus.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "device_screen.h"
#include "device_user.h"
#include "message_pump.h"
#include "temp_device.h"
#include "winbase.h"
#include "winscreen.h"

namespace {

using device::screen::Stylus;

// What a test window does when it paints and what it saw.
struct Painter {
    // With CLR_INVALID the window paints no background, so its parent shows through around
    // whatever else it draws.
    COLORREF fill = CLR_INVALID;  // painted over the whole client area
    // Borrowed: the test that creates the bitmap also deletes it.
    HBITMAP picture = nullptr;    // blitted at (pictureX, pictureY)
    int pictureX = 0, pictureY = 0;
    const wchar_t* text = nullptr;  // drawn transparently in textColor
    COLORREF textColor = RGB(0, 0, 0);
    std::vector<std::string> log;  // messages seen
    // The raw lParam is kept so that tests can unpack signed client coordinates themselves.
    std::vector<std::pair<UINT, LPARAM>> mouse;
    bool captureOnPress = false;
};

// Finds its Painter through the window's user data. Until Make has stored the pointer, messages go
// to the default handling and leave no trace in the log, which covers those sent during
// CreateWindowExW.
LRESULT CALLBACK PaintProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* p = reinterpret_cast<Painter*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (p == nullptr) return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
        case WM_PAINT: {
            p->log.push_back("paint");
            PAINTSTRUCT ps;
            // BeginPaint also validates the update region. Without it the window would stay due
            // for painting, and the paint counts in the bitmap test would keep growing.
            HDC dc = BeginPaint(h, &ps);
            RECT rc;
            GetClientRect(h, &rc);
            if (p->fill != CLR_INVALID) {
                HBRUSH br = CreateSolidBrush(p->fill);
                FillRect(dc, &rc, br);
                DeleteObject(br);
            }
            if (p->picture != nullptr) {
                HDC mem = CreateCompatibleDC(dc);
                // The previous bitmap is put back before the memory DC goes: a bitmap can be
                // selected into one DC at a time, and the test must be able to delete it later.
                HGDIOBJ old = SelectObject(mem, p->picture);
                BITMAP bm;
                GetObjectW(p->picture, sizeof bm, &bm);
                BitBlt(dc, p->pictureX, p->pictureY, bm.bmWidth, bm.bmHeight, mem, 0, 0, SRCCOPY);
                SelectObject(mem, old);
                DeleteDC(mem);
            }
            if (p->text != nullptr) {
                // Opaque mode would fill the text cells with the background colour and hide the
                // parent that the label test probes.
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, p->textColor);
                DrawTextW(dc, p->text, -1, &rc, DT_LEFT | DT_TOP);
            }
            EndPaint(h, &ps);
            return 0;
        }
        case WM_SETTINGCHANGE:
            // The metrics are read while the message is being handled, so the entry shows which
            // size was in force on arrival, as in "settingchange 12290 320x240".
            p->log.push_back("settingchange " + std::to_string(wp) + " " +
                             std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "x" +
                             std::to_string(GetSystemMetrics(SM_CYSCREEN)));
            return 0;
        case WM_LBUTTONDOWN:
        case WM_MOUSEMOVE:
        case WM_LBUTTONUP:
            p->mouse.emplace_back(msg, lp);
            // Moves alone get a text entry; it tells from wParam whether the stylus was held down
            // at the time.
            if (msg == WM_MOUSEMOVE) p->log.push_back(std::string("move ") + ((wp & MK_LBUTTON) ? "down" : "up"));
            if (msg == WM_LBUTTONDOWN && p->captureOnPress) SetCapture(h);
            // The capture is given up on release, and just by the window that holds it, so later
            // input goes by position again.
            if (msg == WM_LBUTTONUP && GetCapture() == h) ReleaseCapture();
            return 0;
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

class ScreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture is built anew for each test, but window classes last as long as the process,
        // and registering the same name twice fails. Hence the static flag.
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = PaintProc;
            wc.lpszClassName = L"ScreenTestPaint";
            ASSERT_NE(RegisterClassW(&wc), 0);
            // Static text comes with the controls; a stand-in of that class
            // name is enough for hit-testing here.
            WNDCLASSW st{};
            // If the class already exists, registering it again would return 0 and fail the
            // assertion, so it is looked up first.
            if (!GetClassInfoW(nullptr, L"STATIC", &st)) {
                st.lpfnWndProc = DefWindowProcW;
                st.lpszClassName = L"STATIC";
                ASSERT_NE(RegisterClassW(&st), 0);
            }
            registered = true;
        }
        device::screen::Current();  // this device's screen
    }
    void TearDown() override {
        // Newest first, so children go before their parents. IsWindow skips those that a test or a
        // destroyed parent has already taken away.
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
            if (IsWindow(*it)) DestroyWindow(*it);
        PumpPending();
    }

    // Turns the rectangle's edges into a position and a size: {10, 10, 50, 50} makes a window of
    // 40 by 40. With a parent the window is a child, r is in the parent's client coordinates and
    // id becomes the control id; without one it is a popup in screen coordinates.
    HWND Make(Painter* p, RECT r, DWORD style, HWND parent = nullptr, int id = 0,
              const wchar_t* cls = L"ScreenTestPaint") {
        HWND h = CreateWindowExW(0, cls, L"", style | (parent ? WS_CHILD : WS_POPUP), r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, parent, reinterpret_cast<HMENU>(intptr_t(id)), nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        // A null p leaves the window with the default handling, since PaintProc then finds no
        // Painter.
        if (p != nullptr) SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(p));
        windows_.push_back(h);
        return h;
    }

    // Composing also brings pending paints up to date, so tests can take a shot right after
    // creating or invalidating a window without pumping messages first.
    gdi::Surface Shot() {
        gdi::Surface s;
        device::screen::ComposeLocal(&s);
        return s;
    }
    // Converts the surface's own pixel format to a COLORREF, so the result can be compared with
    // RGB().
    static COLORREF At(const gdi::Surface& s, int x, int y) { return gdi::ToColorRef(s.At(x, y)); }

    TempDevice dev_;
    std::vector<HWND> windows_;
};

TEST_F(ScreenTest, SizeSettingAndMetrics) {
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 240);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 320);
    EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSY), 96);
    // The accepted rows show that the x may be in either case and that a square is fine. The
    // refused ones cover a missing height, trailing text, a negative number and sizes beyond both
    // ends of the range.
    struct {
        const char* text;
        bool ok;
        int w, h;
    } parse[] = {{"320x240", true, 320, 240}, {"480X640", true, 480, 640}, {"240x240", true, 240, 240},
                 {"240", false, 0, 0},        {"240x", false, 0, 0},       {"50x50", false, 0, 0},
                 {"240x320x", false, 0, 0},   {"-240x320", false, 0, 0},   {"4000x320", false, 0, 0}};
    for (const auto& c : parse) {
        SCOPED_TRACE(c.text);
        device::screen::Size s;
        EXPECT_EQ(device::screen::ParseSize(c.text, &s), c.ok);
        if (c.ok) {
            EXPECT_EQ(s.width, c.w);
            EXPECT_EQ(s.height, c.h);
        }
    }
    std::string error;
    ASSERT_TRUE(device::screen::SetSize({480, 640}, &error)) << error;
    EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 480);
    EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), 640);
    // Twice the pixels each way counts as twice the density, not as a larger screen: 96 dots per
    // inch become 192.
    EXPECT_EQ(GetDeviceCaps(nullptr, LOGPIXELSX), 192);
    EXPECT_EQ(device::screen::MenuBarHeight(), 52);
    // The work area and the dialog units follow.
    RECT area = device::user::GetWorkArea();
    EXPECT_EQ(area.right, 480);
    EXPECT_EQ(area.bottom, 640);
    // Four by eight dialog units make one base unit each way. They are mapped here at 480x640 and
    // again below at 240x320, so the two results can be compared.
    RECT dlu{0, 0, 4, 8};
    MapDialogRect(nullptr, &dlu);
    ASSERT_TRUE(device::screen::SetSize({240, 320}, &error));
    RECT small{0, 0, 4, 8};
    MapDialogRect(nullptr, &small);
    EXPECT_GT(dlu.right, small.right);
    EXPECT_GT(dlu.bottom, small.bottom);
    EXPECT_GE(small.bottom, 12);  // one line of the 8-point dialog font
    // A width of 20 is refused, and the caller is told why through error.
    EXPECT_FALSE(device::screen::SetSize({20, 320}, &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(ScreenTest, ComposesVisibleWindowsInOrder) {
    Painter back, top, child, hidden, label;
    back.fill = RGB(255, 0, 0);
    top.fill = RGB(0, 0, 255);
    child.fill = RGB(0, 255, 0);
    hidden.fill = RGB(255, 255, 0);
    label.text = L"Label";
    label.textColor = RGB(0, 0, 0);
    // Creation order matters: this window comes first, so the blue one made next lies above it. It
    // starts at the screen's origin, so its children's coordinates are screen coordinates too.
    HWND b = Make(&back, {0, 0, 240, 320}, WS_VISIBLE);
    Make(&top, {100, 100, 200, 200}, WS_VISIBLE | WS_BORDER);
    Make(&child, {10, 10, 50, 50}, WS_VISIBLE, b, 1);
    Make(&hidden, {60, 10, 90, 40}, 0, b, 2);
    Make(&label, {10, 250, 100, 280}, WS_VISIBLE, b, 3);
    gdi::Surface s = Shot();
    ASSERT_EQ(s.width, 240);
    EXPECT_EQ(At(s, 5, 5), RGB(255, 0, 0));
    EXPECT_EQ(At(s, 20, 20), RGB(0, 255, 0));                    // the child on its parent
    EXPECT_EQ(At(s, 70, 20), RGB(255, 0, 0));                    // a hidden child is not drawn
    EXPECT_EQ(At(s, 150, 150), RGB(0, 0, 255));                  // the later window lies on top
    EXPECT_EQ(At(s, 100, 150), GetSysColor(COLOR_WINDOWFRAME));  // its border
    // One pixel to the left of the blue window. The border is drawn inside the window's rectangle,
    // whose first column is 100, so 99 still belongs to the window behind.
    EXPECT_EQ(At(s, 99, 150), RGB(255, 0, 0));
    // A child that paints no background shows its parent around its text.
    EXPECT_EQ(At(s, 95, 275), RGB(255, 0, 0));
    // Where the strokes fall depends on the font, so dark pixels are counted over the label's
    // whole area instead of probing one point. The red background has a red value of 255, so what
    // drops below 80 comes from the black text.
    int dark = 0;
    for (int y = 250; y < 280; ++y)
        for (int x = 10; x < 100; ++x)
            if (GetRValue(At(s, x, y)) < 80) ++dark;
    EXPECT_GT(dark, 10);
    // A hidden window must not even be asked to paint.
    EXPECT_EQ(hidden.log.size(), 0u);

    // Hiding a top-level window uncovers what lies below.
    ShowWindow(windows_[1], SW_HIDE);
    s = Shot();
    EXPECT_EQ(At(s, 150, 150), RGB(255, 0, 0));
}

TEST_F(ScreenTest, BitmapIsWhereItWasBlittedAndRepaintsFollowInvalidation) {
    // A 6 x 4 picture: left half white, right half blue.
    std::vector<uint32_t> px(24);
    // Pixels are 0xRRGGBB here, so 0x0000FF is blue. A COLORREF has the opposite order, which is
    // why At converts before comparing.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) px[size_t(y * 6 + x)] = x < 3 ? 0xFFFFFF : 0x0000FF;
    Painter p;
    p.fill = RGB(0, 0, 0);
    // CreateBitmap copies the pixels, so px need not outlive the call.
    p.picture = CreateBitmap(6, 4, 1, 32, px.data());
    p.pictureX = 30;
    p.pictureY = 40;
    HWND h = Make(&p, {0, 0, 240, 320}, WS_VISIBLE);
    gdi::Surface s = Shot();
    // The picture covers x 30 to 35 and y 40 to 43. These probes take its first and last pixel,
    // then the first column and the first row outside it.
    EXPECT_EQ(At(s, 30, 40), RGB(255, 255, 255));
    EXPECT_EQ(At(s, 35, 43), RGB(0, 0, 255));
    EXPECT_EQ(At(s, 36, 43), RGB(0, 0, 0));
    EXPECT_EQ(At(s, 30, 44), RGB(0, 0, 0));
    // This window logs nothing but paints in this test, so the size of the log is the number of
    // repaints.
    size_t paints = p.log.size();

    // Nothing pending: composing again paints nothing.
    Shot();
    EXPECT_EQ(p.log.size(), paints);
    p.pictureX = 100;
    // Moving the picture in the Painter changes nothing on screen until the window is invalidated;
    // then exactly one more paint is expected.
    InvalidateRect(h, nullptr, TRUE);
    s = Shot();
    EXPECT_EQ(p.log.size(), paints + 1);
    // The fill covers the whole client area before the blit, so the old place is black again.
    EXPECT_EQ(At(s, 30, 40), RGB(0, 0, 0));
    EXPECT_EQ(At(s, 100, 40), RGB(255, 255, 255));
    DeleteObject(p.picture);
}

TEST_F(ScreenTest, PngRoundTrip) {
    Painter p;
    // Three different components, so a mix-up of the colour channels in writing or reading would
    // show.
    p.fill = RGB(10, 200, 30);
    Make(&p, {0, 0, 240, 320}, WS_VISIBLE);
    gdi::Surface s = Shot();
    std::string file = dev_.root() + "/shot.png", error;
    ASSERT_TRUE(device::screen::WritePng(s, file, &error)) << error;
    gdi::Surface back;
    ASSERT_TRUE(device::screen::ReadPng(file, &back, &error)) << error;
    ASSERT_EQ(back.width, 240);
    ASSERT_EQ(back.height, 320);
    EXPECT_EQ(At(back, 120, 160), RGB(10, 200, 30));
    // A file that does not exist and a directory that does not exist must both come back as false.
    EXPECT_FALSE(device::screen::ReadPng(dev_.root() + "/none.png", &back, &error));
    EXPECT_FALSE(device::screen::WritePng(s, dev_.root() + "/no/such/dir/x.png", &error));
}

TEST_F(ScreenTest, RotationSendsSettingChangeWithTheNewMetrics) {
    Painter p;
    p.fill = RGB(0, 0, 0);
    HWND h = Make(&p, {0, 0, 240, 320}, WS_VISIBLE);
    // Handles what creating the window left behind before the size changes.
    PumpPending();
    std::string error;
    ASSERT_TRUE(device::screen::SetSize({320, 240}, &error));
    device::screen::Broadcast(5000);
    ASSERT_FALSE(p.log.empty());
    // PaintProc writes the metrics it sees on arrival, so finding 320x240 proves that the new size
    // was in force before the message came. The whole log is searched because paints may be logged
    // around it.
    auto it = std::find(p.log.begin(), p.log.end(), "settingchange 12290 320x240");
    EXPECT_NE(it, p.log.end());
    // The window is to be repainted, and new default windows fill the new area.
    RECT upd;
    EXPECT_TRUE(GetUpdateRect(h, &upd, FALSE));
    // Created after the rotation with default position and size, so it has to come out as 320 by
    // 240.
    HWND d = CreateWindowExW(0, L"ScreenTestPaint", L"", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    windows_.push_back(d);
    RECT r;
    GetWindowRect(d, &r);
    EXPECT_EQ(r.right - r.left, 320);
    EXPECT_EQ(r.bottom - r.top, 240);
    gdi::Surface s = Shot();
    EXPECT_EQ(s.width, 320);
    EXPECT_EQ(s.height, 240);
}

TEST_F(ScreenTest, StylusGoesToTheWindowUnderThePointOrTheCapture) {
    Painter parent, button, label;
    parent.fill = RGB(255, 255, 255);
    button.fill = RGB(0, 0, 255);
    // Makes PaintProc take the capture on the press, which the moves and releases outside the
    // button depend on.
    button.captureOnPress = true;
    HWND pw = Make(&parent, {0, 0, 240, 320}, WS_VISIBLE);
    Make(&button, {20, 100, 120, 140}, WS_VISIBLE, pw, 206);
    // Static text lets the stylus through to its parent.
    HWND st =
        CreateWindowExW(0, L"STATIC", L"x", WS_CHILD | WS_VISIBLE, 20, 200, 100, 20, pw, nullptr, nullptr, nullptr);
    windows_.push_back(st);
    PumpPending();

    device::screen::StylusLocal(Stylus::Press, {30, 110});
    ASSERT_EQ(button.mouse.size(), 1u);
    EXPECT_EQ(button.mouse[0].first, UINT(WM_LBUTTONDOWN));
    // The button starts at (20, 100), so the screen point (30, 110) is (10, 10) inside it.
    EXPECT_EQ(button.mouse[0].second, MAKELPARAM(10, 10));  // client coordinates
    // Held: moves outside still reach the button, in its coordinates.
    device::screen::StylusLocal(Stylus::Move, {5, 150});
    ASSERT_EQ(button.mouse.size(), 2u);
    // 5 - 20 is -15 and 150 - 100 is 50. Without the cast to SHORT the first would read as 65521.
    EXPECT_EQ(SHORT(LOWORD(button.mouse[1].second)), -15);
    EXPECT_EQ(SHORT(HIWORD(button.mouse[1].second)), 50);
    device::screen::StylusLocal(Stylus::Release, {5, 150});
    ASSERT_EQ(button.mouse.size(), 3u);
    EXPECT_EQ(button.mouse[2].first, UINT(WM_LBUTTONUP));
    EXPECT_EQ(GetCapture(), nullptr);
    // Nothing went to the parent, although the move and the release lay over it.
    EXPECT_TRUE(parent.mouse.empty());
    EXPECT_EQ(button.log.back(), "move down");

    // Free again: the window under the point; the static passes it on.
    device::screen::StylusLocal(Stylus::Move, {25, 205});
    ASSERT_EQ(parent.mouse.size(), 1u);
    // The parent starts at the screen's origin, so client and screen coordinates agree.
    EXPECT_EQ(parent.mouse[0].second, MAKELPARAM(25, 205));
    EXPECT_EQ(parent.log.back(), "move up");

    // Queued input arrives in order through the window in front.
    SetForegroundWindow(pw);
    std::string error;
    ASSERT_TRUE(device::screen::StylusSend(Stylus::Press, {30, 110}, &error)) << error;
    // This point lies over the parent, well outside the button, so the release reaches the button
    // through the capture alone.
    ASSERT_TRUE(device::screen::StylusSend(Stylus::Release, {200, 300}, &error)) << error;
    // StylusSend queues the input, so messages must be pumped until both have arrived. Three
    // entries were there before; the press and the release make five.
    ASSERT_TRUE(PumpUntil([&] { return button.mouse.size() >= 5; }));
    EXPECT_EQ(button.mouse[3].first, UINT(WM_LBUTTONDOWN));
    EXPECT_EQ(button.mouse[4].first, UINT(WM_LBUTTONUP));  // the capture held it
    EXPECT_EQ(parent.mouse.size(), 1u);
}

// The cases fix these rules: a br and both p tags become one line break each, runs of blanks and
// line ends fold into one space and vanish at the ends, an unknown entity stays as written, and a
// tag cut off by the end of the text is dropped.
TEST(BubbleText, HtmlBecomesPlainText) {
    struct {
        const char* name;
        const wchar_t* html;
        const wchar_t* text;
    } cases[] = {
        {"tags and entities", L"<b>Update</b> &amp; <i>more</i>", L"Update & more"},
        {"breaks", L"one<br>two<p>three</p>four", L"one\ntwo\nthree\nfour"},
        {"blanks fold", L"  a \r\n  b  ", L"a b"},
        {"links keep their text", L"<a href=\"cmd:1987\">Update now</a>", L"Update now"},
        {"unknown entity stays", L"&copy; x", L"&copy; x"},
        {"cut tag", L"abc<b", L"abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device::screen::HtmlToText(c.html), c.text);
    }
}

}  // namespace
