// The notification bubble on the screen, with the shipped texts of the
// program's failure notification and the service's reminder: taps and keys
// check its radio buttons, follow its links, press its soft keys (which
// take the menu bar's place) and pick from a soft key's menu, and the
// choice reaches the sink window with what the user picked.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "aygshell.h"
#include "bubbles.h"
#include "device_res.h"
#include "device_screen.h"
#include "device_tray.h"
#include "device_user.h"
#include "message_pump.h"
#include "temp_device.h"
#include "winbase.h"
#include "winscreen.h"

namespace {

using device::screen::BubbleTarget;
using device::screen::Key;
using device::screen::Stylus;

const CLSID kClass = {0x3c9a1f60, 0x2b7e, 0x4d15, {0x9a, 0x0c, 0x5e, 0x61, 0xb8, 0xd2, 0xf4, 0x07}};

// One log for each window of interest; the tests compare its entries as whole strings.
struct Seen {
    std::vector<std::string> log;
};

// Serves the front window, the menu bar and the sink alike. The log hangs on the window's user
// data, so a window without one, such as the front window or any window still being created, gets
// default handling only.
LRESULT CALLBACK SinkProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* s = reinterpret_cast<Seen*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (s != nullptr) {
        if (msg == WM_NOTIFY) {
            auto* nm = reinterpret_cast<NMSHN*>(lp);
            // Of the notifications only a followed link is logged. The others are swallowed
            // without an entry, so they do not disturb the counts in the tests.
            if (nm->hdr.code == static_cast<UINT>(SHNN_LINKSEL))
                s->log.push_back("link " + device::ToUtf8(nm->pszLink != nullptr ? nm->pszLink : L""));
            return 0;
        }
        if (msg == WM_COMMAND) {
            s->log.push_back("command " + std::to_string(LOWORD(wp)));
            return 0;
        }
        if (msg == WM_LBUTTONDOWN) s->log.push_back("bar down");
    }
    return DefWindowProcW(h, msg, wp, lp);
}

class BubbleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Window classes belong to the process and not to a test, so a second registration under
        // the same name would fail.
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = SinkProc;
            wc.lpszClassName = L"BubbleTestWindow";
            ASSERT_NE(RegisterClassW(&wc), 0);
            wc.lpszClassName = L"MenuBar";  // as far as the keys look at it
            ASSERT_NE(RegisterClassW(&wc), 0);
            registered = true;
        }
        namespace fs = std::filesystem;
        for (const char* f : {"fixora/Fixora.0409.xml", "corvel/Corvel.0409.xml"})
            fs::copy_file(fs::path(RESOURCES_DIR) / f, fs::path(device::FsDir()) / "Windows" / fs::path(f).filename());
        // Loading comes after the copy above, because the path is one inside the device.
        fixora_ = device::res::LoadModule(L"\\Windows\\Fixora.0409.xml");
        corvel_ = device::res::LoadModule(L"\\Windows\\Corvel.0409.xml");
        ASSERT_NE(fixora_, nullptr);
        ASSERT_NE(corvel_, nullptr);
        // The program in front, with its menu bar, and the sink.
        front_ = CreateWindowExW(0, L"BubbleTestWindow", L"", WS_VISIBLE | WS_POPUP, 0, 0, 240, 320, nullptr, nullptr,
                                 nullptr, nullptr);
        // Covers y 294 to 320, the strip where the bubble's soft keys are later expected.
        bar_ = CreateWindowExW(0, L"MenuBar", L"", WS_VISIBLE | WS_CHILD, 0, 294, 240, 26, front_,
                               reinterpret_cast<HMENU>(intptr_t(0xE800)), nullptr, nullptr);
        sink_ = CreateWindowExW(0, L"BubbleTestWindow", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(sink_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&sink));
        SetWindowLongPtrW(bar_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&bar));
        // Keys go by the window in front, so this one has to be there before a test presses any.
        SetForegroundWindow(front_);
        PumpPending();
    }
    void TearDown() override {
        // The logs are members of this fixture. Detaching them first keeps messages sent during
        // destruction from reaching them, and the check covers a SetUp that stopped before the
        // windows were made.
        for (HWND h : {sink_, bar_})
            if (IsWindow(h)) SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        DestroyWindow(sink_);
        // Takes the menu bar with it, as its child.
        DestroyWindow(front_);
        PumpPending();
    }

    std::wstring String(HINSTANCE module, UINT id) {
        const wchar_t* p = nullptr;
        // With a buffer size of 0, LoadStringW stores a pointer to the resource text instead of
        // copying it. That text need not end in a null, so the string is built from the returned
        // length; a missing id gives an empty string.
        int n = LoadStringW(module, id, reinterpret_cast<LPWSTR>(&p), 0);
        return n > 0 ? std::wstring(p, size_t(n)) : std::wstring();
    }

    // The program's failure notification, as the view raises it.
    void RaiseFailure(DWORD id) {
        // The text is kept in members, so the pointers in the notification data stay good after
        // this function returns, until the next bubble is raised.
        html_ = String(fixora_, 144);
        title_ = String(fixora_, 149);
        SHNOTIFICATIONDATA nd{};
        nd.cbStruct = sizeof nd;
        nd.dwID = id;
        nd.npPriority = SHNP_INFORM;
        nd.csDuration = 20;
        nd.clsid = kClass;
        nd.hwndSink = sink_;
        nd.pszHTML = html_.c_str();
        nd.pszTitle = title_.c_str();
        nd.rgskn[0].pszTitle = L"OK";
        // The two keys end differently: OK submits the form, which reaches the sink as a link,
        // while Dismiss sends its number as a command.
        nd.rgskn[0].skc = {1289, NOTIF_SOFTKEY_FLAGS_SUBMIT_FORM};
        nd.rgskn[1].pszTitle = L"Dismiss";
        nd.rgskn[1].skc = {1290, NOTIF_SOFTKEY_FLAGS_DISMISS};
        ASSERT_EQ(SHNotificationAdd(&nd), ERROR_SUCCESS);
    }

    // The service's reminder, as it raises it.
    void RaiseReminder(DWORD id) {
        html_ = String(corvel_, 107);
        title_ = String(corvel_, 106);
        HMENU menu = LoadMenuW(corvel_, MAKEINTRESOURCEW(102));
        ASSERT_NE(menu, nullptr);
        // Marks command 100 alone as one that leaves the bubble up.
        SOFTKEYCMD stay = {100, NOTIF_SOFTKEY_FLAGS_STAYOPEN};
        SHNOTIFICATIONDATA nd{};
        nd.cbStruct = sizeof nd;
        nd.dwID = id;
        nd.npPriority = SHNP_INFORM;
        nd.csDuration = 20;
        // Selects the menu in skm as the source of the soft keys, in place of the pair
        // RaiseFailure fills in.
        nd.grfFlags = SHNF_HASMENU;
        nd.clsid = kClass;
        nd.hwndSink = sink_;
        nd.pszHTML = html_.c_str();
        nd.pszTitle = title_.c_str();
        nd.skm.hMenu = menu;
        nd.skm.prgskc = &stay;
        nd.skm.cskc = 1;
        ASSERT_EQ(SHNotificationAdd(&nd), ERROR_SUCCESS);
        // The tests open this menu only later, so they depend on the notification not needing the
        // handle or the local stay any more.
        DestroyMenu(menu);
    }

    // Asks for the targets afresh on every call. The returned copies do not follow later changes,
    // so tests call it again after each tap or key.
    static std::vector<BubbleTarget> Of(BubbleTarget::Kind kind) {
        std::vector<BubbleTarget> out;
        for (const auto& t : device::screen::BubbleTargets())
            if (t.kind == kind) out.push_back(t);
        return out;
    }
    // Matches part of the value or the whole label, and takes the first hit. A miss marks the test
    // as failed but does not stop it, and the caller goes on with an empty target.
    static BubbleTarget Find(BubbleTarget::Kind kind, const std::wstring& valueOrLabel) {
        for (const auto& t : Of(kind))
            if (t.value.find(valueOrLabel) != std::wstring::npos || t.label == valueOrLabel) return t;
        ADD_FAILURE() << "no target " << device::ToUtf8(valueOrLabel);
        return {};
    }
    // Taps the middle of the rectangle and then pumps, so that messages caused by the tap have
    // been handled before the caller looks at the result.
    static void Tap(const RECT& r) {
        POINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        device::screen::StylusLocal(Stylus::Press, c);
        device::screen::StylusLocal(Stylus::Release, c);
        PumpPending();
    }
    static void Press(Key k) {
        std::string error;
        ASSERT_TRUE(device::screen::KeySend(k, &error)) << error;
        PumpPending();
    }
    // Joins the values of all checked radios. If two were checked at once the text would match no
    // single marker, so comparing with one marker also proves that the others are off.
    static std::wstring Checked() {
        std::wstring v;
        for (const auto& t : Of(BubbleTarget::Radio))
            if (t.checked) v += t.value;
        return v;
    }
    // Dark pixels at the left of a radio's row, where its circle is.
    static int DarkAtMark(const gdi::Surface& s, const RECT& r) {
        int n = 0;
        // Scans a square as wide as the row is high: a row 20 high is searched over its leftmost
        // 20 columns, cut off at the right edge of the row.
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.left + r.bottom - r.top && x < r.right; ++x) {
                uint32_t p = s.At(x, y);
                // Dark means that red, green and blue add up to less than 240, an average below
                // 80.
                if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 0x50) ++n;
            }
        return n;
    }

    TempDevice dev_;
    HINSTANCE fixora_ = nullptr, corvel_ = nullptr;
    HWND front_ = nullptr, bar_ = nullptr, sink_ = nullptr;
    std::wstring html_, title_;
    Seen sink, bar;
};

TEST_F(BubbleTest, EachFailureChoiceReachesTheSinkWithItsMarker) {
    // The radios run 1987, 1988, 1989 from top to bottom, with the first one checked. Down, Down,
    // Up therefore goes 1988, 1989, 1988, and a further Down or Right at 1989 stays there.
    struct Case {
        const char* name;
        const wchar_t* marker;
        std::vector<const wchar_t*> taps;  // radios tapped, in order
        std::vector<Key> keys;             // then keys pressed
    };
    const Case cases[] = {
        {"the default", L"1987", {}, {}},
        {"a tap on the second", L"1988", {L"1988"}, {}},
        {"a tap on the third", L"1989", {L"1989"}, {}},
        {"a tap away and back", L"1987", {L"1989", L"1987"}, {}},
        {"the keys down twice and space", L"1989", {}, {Key::Down, Key::Down, Key::Space}},
        {"the keys down, down, up and enter", L"1988", {}, {Key::Down, Key::Down, Key::Up, Key::Enter}},
        {"the keys stop at the last", L"1989", {}, {Key::Down, Key::Down, Key::Down, Key::Right, Key::Enter}},
    };
    // Raised by one after every case, so each bubble is a new notification.
    DWORD id = 6501;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sink.log.clear();
        bar.log.clear();
        RaiseFailure(id);
        auto radios = Of(BubbleTarget::Radio);
        ASSERT_EQ(radios.size(), 3u);
        EXPECT_EQ(Checked(), L"1987");
        // The target is looked up again for each tap, as its state and place may have changed with
        // the tap before.
        for (const wchar_t* t : c.taps) Tap(Find(BubbleTarget::Radio, t).rect);
        for (Key k : c.keys) Press(k);
        EXPECT_EQ(Checked(), c.marker);
        for (const auto& t : Of(BubbleTarget::Radio))
            EXPECT_EQ(t.focused, t.checked) << "the keys' mark is on the choice they took";

        // The screen shows the checked one marked, and the bubble's keys.
        gdi::Surface shot;
        std::string error;
        ASSERT_TRUE(device::screen::Capture(&shot, &error)) << error;
        for (const auto& t : Of(BubbleTarget::Radio)) {
            int dark = DarkAtMark(shot, t.rect);
            for (const auto& u : Of(BubbleTarget::Radio)) {
                if (t.checked && !u.checked) {
                    // The margin of 10 pixels keeps small differences in drawing, such as smoothed
                    // edges, from passing as a mark.
                    EXPECT_GT(dark, DarkAtMark(shot, u.rect) + 10);
                }
            }
        }
        auto keys = Of(BubbleTarget::SoftKey);
        ASSERT_EQ(keys.size(), 2u);
        EXPECT_EQ(keys[0].label, L"OK");
        EXPECT_EQ(keys[0].rect.bottom, 320) << "the soft keys take the menu bar's place";

        Press(Key::SoftKey1);
        ASSERT_EQ(sink.log.size(), 1u);
        std::string got = sink.log[0];
        // The search may match only at position 0, so this tests for a prefix.
        EXPECT_EQ(got.rfind("link choice?", 0), 0u) << got;
        // The chosen marker must be in the link and the other two must not, so a form that sent
        // every radio would fail.
        for (const char* m : {"1987", "1988", "1989"})
            EXPECT_EQ(got.find(m) != std::string::npos, device::ToUtf8(c.marker) == m) << got;
        EXPECT_TRUE(bar.log.empty()) << "the program's menu bar took the key";
        EXPECT_TRUE(device::screen::BubbleTargets().empty()) << "the submitted bubble is still up";
        ++id;
    }

    // Dismiss sends its command and takes the bubble down; then the soft
    // keys are the program's again.
    sink.log.clear();
    RaiseFailure(id);
    Tap(Find(BubbleTarget::SoftKey, L"Dismiss").rect);
    EXPECT_EQ(sink.log, std::vector<std::string>{"command 1290"});
    EXPECT_TRUE(device::screen::BubbleTargets().empty());
    // With no bubble up, the same key goes to the menu bar as a press. This also shows that the
    // empty bar log in the cases above meant something, because the bar does log a key that
    // reaches it.
    Press(Key::SoftKey1);
    EXPECT_EQ(bar.log, std::vector<std::string>{"bar down"});
}

TEST_F(BubbleTest, ReminderLinkAndMenuReachTheService) {
    RaiseReminder(6000);
    auto links = Of(BubbleTarget::Link);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].label, L"Update now");
    // This link arrives as a command and not as a link notification. The bubble stays up
    // afterwards, since the menu below is opened without raising it again.
    Tap(links[0].rect);
    EXPECT_EQ(sink.log, std::vector<std::string>{"command 40000"});

    // The menu key opens its menu; a tap off it closes it and does nothing.
    sink.log.clear();
    Tap(Find(BubbleTarget::SoftKey, L"Menu").rect);
    auto items = Of(BubbleTarget::MenuItem);
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[2].label, L"Remind me in 15 minutes");
    // The tap lands at (5, 45), outside the open menu. It must close the menu without sending
    // anything, and leave the bubble up for the next tap on Menu.
    Tap({0, 40, 10, 50});
    EXPECT_TRUE(Of(BubbleTarget::MenuItem).empty());
    EXPECT_TRUE(sink.log.empty());
    Tap(Find(BubbleTarget::SoftKey, L"Menu").rect);
    Tap(Find(BubbleTarget::MenuItem, L"Remind me in 15 minutes").rect);
    EXPECT_EQ(sink.log, std::vector<std::string>{"command 32771"});

    // By the keys: the menu key, down to the second item, enter.
    sink.log.clear();
    // The command chosen above took the bubble down, so a new one is raised under the next id.
    RaiseReminder(6001);
    Press(Key::SoftKey2);
    // Opening the menu by key selects nothing, so the first Down lands on the first item and the
    // second Down on the second.
    Press(Key::Down);
    Press(Key::Down);
    Press(Key::Enter);
    EXPECT_EQ(sink.log, std::vector<std::string>{"command 32775"});
    // A chosen command takes the bubble down; the left key dismisses.
    EXPECT_TRUE(device::screen::BubbleTargets().empty());
    sink.log.clear();
    RaiseReminder(6002);
    Press(Key::SoftKey1);
    EXPECT_EQ(sink.log, std::vector<std::string>{"command 32774"});
    EXPECT_TRUE(bar.log.empty());
}

// On every screen the device supports, each choice of both bubbles lies
// on the screen, inside its bubble, clear of the others, and is at least
// as tall as a menu row for the stylus.
TEST_F(BubbleTest, ChoicesFitAndAreBigEnoughOnEverySize) {
    const device::screen::Size sizes[] = {{240, 320}, {320, 240}, {480, 640}, {640, 480}, {240, 240}, {480, 800}};
    for (const auto& size : sizes) {
        std::string error;
        ASSERT_TRUE(device::screen::SetSize(size, &error)) << error;
        // Twenty pixels at 96 dpi, scaled in whole numbers: 192 dpi gives 40, and 131 dpi gives 27
        // because the fraction is dropped.
        int minHeight = 20 * device::screen::Dpi() / 96;
        for (int which = 0; which < 2; ++which) {
            SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                         (which == 0 ? " failure" : " reminder"));
            // Both ids are used again on every size, so the last bubble has to be gone before the
            // next is raised.
            device::tray::Clear();
            if (which == 0) {
                RaiseFailure(6501);
            } else {
                RaiseReminder(6000);
                Press(Key::SoftKey2);  // its menu open too
            }
            auto all = device::screen::BubbleTargets();
            // The failure has three radios and two soft keys. The reminder has one link, two soft
            // keys and the five items of its open menu.
            ASSERT_EQ(all.size(), which == 0 ? 5u : 8u);
            for (size_t i = 0; i < all.size(); ++i) {
                const RECT& r = all[i].rect;
                SCOPED_TRACE(device::ToUtf8(all[i].label));
                EXPECT_GE(r.left, 0);
                EXPECT_GE(r.top, 0);
                EXPECT_LE(r.right, size.width);
                EXPECT_LE(r.bottom, size.height);
                EXPECT_GE(r.bottom - r.top, minHeight);
                EXPECT_GE(r.right - r.left, minHeight);
                // Starting after i compares each pair once.
                for (size_t j = i + 1; j < all.size(); ++j) {
                    const RECT& o = all[j].rect;
                    // The comparisons are strict, so rectangles that only share an edge do not
                    // count as overlapping.
                    bool overlap = r.left < o.right && o.left < r.right && r.top < o.bottom && o.top < r.bottom;
                    // An open menu may lie over the link in the body. This is checked in one
                    // direction only, so it relies on the link coming before the menu items in the
                    // list.
                    bool menuOverBody = all[j].kind == BubbleTarget::MenuItem && all[i].kind == BubbleTarget::Link;
                    EXPECT_TRUE(!overlap || menuOverBody) << "overlaps " << device::ToUtf8(all[j].label);
                }
            }
        }
    }
}

// The box's edge never cuts through a window under it: a control, a text
// a view paints in a hidden control's place, or one the box reaches only
// once it has grown for another. A window that reaches the soft keys is
// left as it is, and the box never goes below them.
TEST_F(BubbleTest, BoxCoversTheWindowsUnderItWholeOrNotAtAll) {
    std::string error;
    ASSERT_TRUE(device::screen::SetSize({240, 320}, &error)) << error;
    RaiseFailure(6601);
    const RECT natural = device::screen::LayoutBubbles(240, 320).box;
    // The cases add windows down to 20 pixels below this edge. With 40 pixels free above the bar
    // at 294, the box can grow that far without meeting the soft keys.
    ASSERT_LT(natural.bottom, 294 - 40);
    const int edge = int(natural.bottom);
    struct Child {
        int top, bottom;
        DWORD shown;
    };
    // Windows are placed relative to the box's own edge. In "reached once grown" the second window
    // starts 4 below the edge and is not cut at first; growing by 8 to clear the first window cuts
    // it, so the box has to grow again, to 20. The last window ends at 300, below the bar's top at
    // 294, and the box keeps its size.
    const struct {
        const char* name;
        std::vector<Child> children;
        int wantBottom;
    } cases[] = {
        {"nothing under the edge", {{edge + 2, edge + 20, WS_VISIBLE}}, edge},
        {"a control cut", {{edge - 6, edge + 8, WS_VISIBLE}}, edge + 8},
        {"a hidden control's text cut", {{edge - 6, edge + 8, 0}}, edge + 8},
        {"reached once grown", {{edge - 6, edge + 8, WS_VISIBLE}, {edge + 4, edge + 20, WS_VISIBLE}}, edge + 20},
        {"reaching the soft keys", {{edge - 6, 300, WS_VISIBLE}}, edge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<HWND> made;
        for (const auto& k : c.children)
            made.push_back(CreateWindowExW(0, L"BubbleTestWindow", L"", WS_CHILD | k.shown, 20, k.top, 100,
                                           k.bottom - k.top, front_, nullptr, nullptr, nullptr));
        // The layout is worked out anew with the case's windows in place, while the bubble itself
        // stays the one raised at the start.
        const RECT box = device::screen::LayoutBubbles(240, 320).box;
        EXPECT_EQ(box.bottom, c.wantBottom);
        EXPECT_LE(box.bottom, 294 - 4);
        // Removed before the next case, whose result would otherwise depend on these windows as
        // well.
        for (HWND h : made) DestroyWindow(h);
    }
}

}  // namespace
