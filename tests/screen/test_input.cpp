// Input the programs react to: a tap activates the window it lands on, the
// keys reach the focused window, help the active one, and the soft keys
// press the keys of the active window's menu bar; dialog units.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device_screen.h"
#include "device_user.h"
#include "message_pump.h"
#include "temp_device.h"
#include "winbase.h"
#include "winscreen.h"

namespace {

using device::screen::Key;
using device::screen::Stylus;

struct Seen {
    std::vector<std::string> log;
    int helpCtrl = -1;
};

LRESULT CALLBACK RecordProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<Seen*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (s != nullptr) switch (msg) {
            case WM_ACTIVATE: s->log.push_back("activate " + std::to_string(LOWORD(wp))); break;
            case WM_LBUTTONDOWN:
                s->log.push_back("down " + std::to_string(SHORT(LOWORD(lp))) + " " + std::to_string(SHORT(HIWORD(lp))));
                break;
            case WM_LBUTTONUP: s->log.push_back("up"); break;
            case WM_KEYDOWN: s->log.push_back("keydown " + std::to_string(wp)); break;
            case WM_KEYUP: s->log.push_back("keyup " + std::to_string(wp)); break;
            case WM_CHAR: s->log.push_back("char " + std::to_string(wp)); break;
            case WM_HELP: {
                auto* info = reinterpret_cast<HELPINFO*>(lp);
                s->log.push_back("help");
                if (info != nullptr && info->cbSize == sizeof(HELPINFO)) s->helpCtrl = info->iCtrlId;
                return TRUE;
            }
            default: break;
        }
    return DefWindowProcW(h, msg, wp, lp);
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = RecordProc;
            wc.lpszClassName = L"InputTestWindow";
            ASSERT_NE(RegisterClassW(&wc), 0);
            // The shell's menu bar class, as far as the keys look at it.
            wc.lpszClassName = L"MenuBar";
            ASSERT_NE(RegisterClassW(&wc), 0);
            registered = true;
        }
        device::screen::Current();
    }
    void TearDown() override {
        // The records were the test's own and are gone.
        for (HWND h : windows_)
            if (IsWindow(h)) SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        for (auto it = windows_.rbegin(); it != windows_.rend(); ++it)
            if (IsWindow(*it)) DestroyWindow(*it);
        PumpPending();
    }
    HWND Make(Seen* s, RECT r, HWND parent = nullptr, int id = 0, DWORD exStyle = 0,
              const wchar_t* cls = L"InputTestWindow") {
        HWND h = CreateWindowExW(exStyle, cls, L"", WS_VISIBLE | (parent ? WS_CHILD : WS_POPUP), r.left, r.top,
                                 r.right - r.left, r.bottom - r.top, parent, reinterpret_cast<HMENU>(intptr_t(id)),
                                 nullptr, nullptr);
        EXPECT_NE(h, nullptr);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(s));
        windows_.push_back(h);
        return h;
    }
    static void Tap(POINT p) {
        device::screen::StylusLocal(Stylus::Press, p);
        device::screen::StylusLocal(Stylus::Release, p);
    }
    static void Press(Key k) {
        std::string error;
        ASSERT_TRUE(device::screen::KeySend(k, &error)) << error;
        PumpPending();
    }

    TempDevice dev_;
    std::vector<HWND> windows_;
};

TEST_F(InputTest, TapOnAnInactiveWindowActivatesItWithClickActive) {
    Seen top, bottom, menu;
    HWND a = Make(&top, {0, 0, 240, 160});
    HWND b = Make(&bottom, {0, 160, 240, 320});
    // A window that never takes activation, such as an open menu.
    Make(&menu, {200, 0, 240, 40}, nullptr, 0, WS_EX_NOACTIVATE | WS_EX_TOPMOST);
    top.log.clear();
    bottom.log.clear();
    SetForegroundWindow(b);
    PumpPending();
    ASSERT_FALSE(bottom.log.empty());
    EXPECT_EQ(bottom.log.back(), "activate 1") << "activation by the system is WA_ACTIVE";
    bottom.log.clear();

    Tap({10, 20});
    EXPECT_EQ(top.log, (std::vector<std::string>{"activate 2", "down 10 20", "up"}));
    EXPECT_EQ(bottom.log, std::vector<std::string>{"activate 0"});
    EXPECT_EQ(GetForegroundWindow(), a);
    EXPECT_EQ(GetActiveWindow(), a);

    // The active window is only tapped.
    top.log.clear();
    Tap({10, 20});
    EXPECT_EQ(top.log, (std::vector<std::string>{"down 10 20", "up"}));

    // A window that takes no activation gets the tap and leaves it alone.
    BringWindowToTop(windows_[2]);
    menu.log.clear();
    Tap({220, 10});
    EXPECT_EQ(menu.log, (std::vector<std::string>{"down 20 10", "up"}));
    EXPECT_EQ(GetActiveWindow(), a);

    // Back to the other one, again by a tap.
    Tap({10, 200});
    EXPECT_EQ(bottom.log, (std::vector<std::string>{"activate 0", "activate 2", "down 10 40", "up"}));
    EXPECT_EQ(GetForegroundWindow(), b);
}

TEST_F(InputTest, KeysReachTheFocusedWindowAndHelpTheActiveOne) {
    Seen frame, edit;
    HWND f = Make(&frame, {0, 0, 240, 320});
    HWND e = Make(&edit, {10, 10, 100, 30}, f, 77);
    SetForegroundWindow(f);
    SetFocus(e);
    PumpPending();
    frame.log.clear();
    edit.log.clear();

    struct {
        Key key;
        UINT vk;
    } keys[] = {{Key::Space, VK_SPACE}, {Key::Enter, VK_RETURN}, {Key::Left, VK_LEFT},
                {Key::Right, VK_RIGHT}, {Key::Up, VK_UP},        {Key::Down, VK_DOWN}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.vk);
        edit.log.clear();
        Press(k.key);
        ASSERT_GE(edit.log.size(), 2u);
        EXPECT_EQ(edit.log.front(), "keydown " + std::to_string(k.vk));
        EXPECT_EQ(edit.log.back(), "keyup " + std::to_string(k.vk));
    }
    // Through the queue: the character follows from TranslateMessage.
    edit.log.clear();
    Press(Key::Enter);
    EXPECT_EQ(edit.log, (std::vector<std::string>{"keydown 13", "char 13", "keyup 13"}));
    EXPECT_TRUE(frame.log.empty());

    // Help goes to the active window and names the focused control.
    Press(Key::Help);
    EXPECT_EQ(frame.log, std::vector<std::string>{"help"});
    EXPECT_EQ(frame.helpCtrl, 77);

    // Without a menu bar the soft keys are function keys.
    edit.log.clear();
    Press(Key::SoftKey1);
    EXPECT_EQ(edit.log, (std::vector<std::string>{"keydown 112", "keyup 112"}));

    // Without a focus the active window takes the keys.
    SetFocus(nullptr);
    frame.log.clear();
    Press(Key::Space);
    ASSERT_FALSE(frame.log.empty());
    EXPECT_EQ(frame.log.front(), "keydown 32");
}

TEST_F(InputTest, SoftKeysPressTheKeysOfTheMenuBar) {
    Seen frame, bar;
    HWND f = Make(&frame, {0, 0, 240, 320});
    HWND b = Make(&bar, {0, 294, 240, 320}, f, 0xE800, 0, L"MenuBar");
    SetForegroundWindow(f);
    PumpPending();
    Press(Key::SoftKey1);
    Press(Key::SoftKey2);
    EXPECT_EQ(bar.log, (std::vector<std::string>{"down 60 13", "up", "down 180 13", "up"}));
    EXPECT_TRUE(frame.log.size() <= 1u) << "the frame itself gets no key";

    // A thread without an active window: the top-level window of the one
    // that took the key.
    SetActiveWindow(nullptr);
    device::screen::KeyLocal(Key::Help, b);
    EXPECT_EQ(frame.log.back(), "help");
    device::screen::Key k;
    EXPECT_FALSE(device::screen::ParseKey("escape", &k));
    EXPECT_TRUE(device::screen::ParseKey("softkey2", &k));
    EXPECT_EQ(k, Key::SoftKey2);
}

}  // namespace

namespace {

// Forms are drawn 160 dialog units wide for a 240-pixel portrait screen,
// and scale with the screen's dots per inch.
TEST(DialogUnits, AFormOf160UnitsSpansTheScreensWidth) {
    TempDevice dev;
    struct {
        int w, h, formPixels, rowPixels;
    } cases[] = {{240, 320, 240, 13}, {320, 240, 240, 13}, {480, 640, 480, 26}, {640, 480, 480, 26}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::string error;
        ASSERT_TRUE(device::screen::SetSize({c.w, c.h}, &error)) << error;
        RECT r{0, 0, 160, 8};
        ASSERT_TRUE(MapDialogRect(nullptr, &r));
        EXPECT_EQ(r.right, c.formPixels);
        EXPECT_EQ(r.bottom, c.rowPixels);
        LONG units = GetDialogBaseUnits();
        EXPECT_EQ(LOWORD(units) * 160 / 4, c.formPixels);
    }
}

}  // namespace
