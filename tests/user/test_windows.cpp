// Window classes, text, geometry, window data, dialog items, painting
// state and finding windows within one process.
#include <gtest/gtest.h>

#include <thread>

#include "device_user.h"
#include "temp_device.h"
#include "user_support.h"

using usertest::Watchdog;

namespace {

int g_paints = 0;
std::vector<UINT> g_subclassed;

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_PAINT) ++g_paints;
    return DefWindowProcW(h, m, w, l);
}

WNDPROC g_old = nullptr;
LRESULT SubclassProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // Only private messages are kept, so system messages do not upset the exact comparison in the
    // test.
    if (m >= WM_USER) g_subclassed.push_back(m);
    return CallWindowProcW(g_old, h, m, w, l);
}

class Windows : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = PlainProc;
        // Sixteen extra bytes give offsets 0 to 15: two pointer-sized slots at 0 and 8, with 12
        // the last place for a 32-bit value.
        wc.cbWndExtra = 16;
        wc.lpszClassName = L"PlainWindow";
        // The result is ignored because TearDown leaves the class registered, and a later test in
        // this process may find it there.
        RegisterClassW(&wc);
    }
    // Creates a window and notes it for TearDown. id travels in the menu parameter, which for a
    // child window is its control id.
    HWND Make(LPCWSTR title, DWORD style, int x, int y, int w, int h, HWND parent = nullptr, int id = 0) {
        HWND hw = CreateWindowExW(0, L"PlainWindow", title, style, x, y, w, h, parent,
                                  reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        made_.push_back(hw);
        return hw;
    }
    void TearDown() override {
        // Tests destroy some windows themselves, and children go with their parent, so each handle
        // is checked first.
        for (HWND h : made_)
            if (IsWindow(h)) DestroyWindow(h);
    }
    TempDevice device_;
    std::vector<HWND> made_;
};

}  // namespace

TEST_F(Windows, ClassesAreMatchedWithoutCaseAndOnce) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = L"plainwindow";
    EXPECT_EQ(RegisterClassW(&wc), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    HWND h = CreateWindowExW(0, L"PLAINWINDOW", L"x", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    made_.push_back(h);
    WCHAR name[32];
    // The name comes back as it was registered, not as the creating call spelled it; its 11
    // characters exclude the terminator.
    EXPECT_EQ(GetClassNameW(h, name, 32), 11);
    EXPECT_STREQ(name, L"PlainWindow");
    EXPECT_FALSE(UnregisterClassW(L"PlainWindow", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    EXPECT_EQ(CreateWindowExW(0, L"NoSuchClass", L"", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    EXPECT_EQ(CreateWindowExW(0, L"PlainWindow", L"", WS_CHILD, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr)
        << "a child needs a parent";
}

TEST_F(Windows, DialogItemsAndText) {
    HWND dlg = Make(L"Dialog", 0, 0, 0, 200, 200);
    HWND a = Make(L"first", WS_CHILD, 0, 0, 10, 10, dlg, 205);
    HWND b = Make(L"second", WS_CHILD, 0, 0, 10, 10, dlg, 206);
    EXPECT_EQ(GetDlgItem(dlg, 205), a);
    EXPECT_EQ(GetDlgItem(dlg, 206), b);
    EXPECT_EQ(GetDlgItem(dlg, 999), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CONTROL_ID_NOT_FOUND));
    EXPECT_EQ(GetDlgCtrlID(b), 206);
    EXPECT_EQ(GetParent(b), dlg);
    EXPECT_TRUE(IsChild(dlg, b));

    EXPECT_TRUE(SetDlgItemTextW(dlg, 206, L"Expires in 3 days"));
    WCHAR buf[64];
    EXPECT_EQ(GetDlgItemTextW(dlg, 206, buf, 64), 17u);
    EXPECT_STREQ(buf, L"Expires in 3 days");
    EXPECT_EQ(GetWindowTextW(b, buf, 5), 4) << "cut to the buffer, terminated";
    EXPECT_STREQ(buf, L"Expi");
    EXPECT_EQ(GetWindowTextLengthW(b), 17);
    // Another thread reads the text without asking the window's thread.
    std::wstring seen;
    // This thread waits in join and pumps no messages, so a text fetched by a message to the
    // window's owner would hang here. The join also makes seen ready to read.
    std::thread([&] {
        WCHAR t[64];
        GetWindowTextW(b, t, 64);
        seen = t;
    }).join();
    EXPECT_EQ(seen, L"Expires in 3 days");
}

TEST_F(Windows, GeometryInScreenAndClientCoordinates) {
    HWND p = Make(L"P", WS_BORDER, 10, 20, 100, 200);
    HWND c = Make(L"C", WS_CHILD, 5, 5, 50, 20, p, 1);
    RECT r;
    ASSERT_TRUE(GetWindowRect(c, &r));
    EXPECT_EQ(r.left, 16);  // 10 + border 1 + 5
    EXPECT_EQ(r.top, 26);
    EXPECT_EQ(r.right, 66);
    EXPECT_EQ(r.bottom, 46);
    // The border takes one pixel on each side: 100 - 2 = 98 and 200 - 2 = 198.
    ASSERT_TRUE(GetClientRect(p, &r));
    EXPECT_EQ(r.right, 98);
    EXPECT_EQ(r.bottom, 198);
    // The child has no border, so its client origin is its corner at (16, 26), which gives (19,
    // 30). The parent's client origin is (11, 21), which leads back to (8, 9).
    POINT pt{3, 4};
    ClientToScreen(c, &pt);
    EXPECT_EQ(pt.x, 19);
    EXPECT_EQ(pt.y, 30);
    ScreenToClient(p, &pt);
    EXPECT_EQ(pt.x, 8);
    EXPECT_EQ(pt.y, 9);
    MoveWindow(p, 0, 0, 100, 200, TRUE);
    ASSERT_TRUE(GetWindowRect(c, &r));
    EXPECT_EQ(r.left, 6) << "children follow their parent";
    // The child covers 5 to 55 across and 5 to 25 down in the parent's client area. A point in no
    // child returns the parent itself and not null.
    EXPECT_EQ(ChildWindowFromPoint(p, POINT{10, 10}), c);
    EXPECT_EQ(ChildWindowFromPoint(p, POINT{80, 150}), p);

    HWND def = CreateWindowExW(0, L"PlainWindow", L"", 0, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                               nullptr, nullptr, nullptr, nullptr);
    made_.push_back(def);
    RECT area = device::user::GetWorkArea();
    ASSERT_TRUE(GetWindowRect(def, &r));
    EXPECT_EQ(r.right - r.left, area.right - area.left);
    EXPECT_EQ(r.bottom - r.top, area.bottom - area.top);
}

TEST_F(Windows, WindowDataAndSubclassing) {
    HWND h = Make(L"W", 0, 0, 0, 10, 10);
    // The setter returns the previous value, 0 at first. The new one needs more than 32 bits, so a
    // shortened store would show.
    EXPECT_EQ(SetWindowLongPtrW(h, GWLP_USERDATA, 0x1234567890LL), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0x1234567890LL);
    EXPECT_EQ(SetWindowLongPtrW(h, 8, 77), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, 8), 77);
    // The upper half of the 8-byte value at offset 8, which is 0 for 77 in little-endian order.
    EXPECT_EQ(GetWindowLongW(h, 12), 0);
    EXPECT_EQ(GetWindowLongPtrW(h, 16), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << "past the class's extra bytes";
    EXPECT_EQ(GetWindowLongW(h, GWL_WNDPROC), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_INDEX)) << "an address does not fit";
    SetWindowLongW(h, GWL_STYLE, WS_DISABLED);
    EXPECT_FALSE(IsWindowEnabled(h));

    g_subclassed.clear();
    // The previous procedure comes back from the call and must be kept, as SubclassProc passes
    // every message on to it.
    g_old = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc)));
    EXPECT_EQ(g_old, &PlainProc);
    // Sent within one thread, the message runs the procedure before SendMessageW returns, so the
    // list can be checked at once.
    SendMessageW(h, WM_USER + 4, 0, 0);
    EXPECT_EQ(g_subclassed, std::vector<UINT>{WM_USER + 4});
}

TEST_F(Windows, BadHandlesFail) {
    HWND bogus = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7fff0004));
    EXPECT_FALSE(IsWindow(bogus));
    EXPECT_FALSE(PostMessageW(bogus, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // 0 is also a possible answer of a window procedure, so only the last error shows the failure;
    // it is cleared first.
    SetLastError(0);
    EXPECT_EQ(SendMessageW(bogus, WM_USER, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    HWND h = Make(L"W", 0, 0, 0, 10, 10);
    BOOL destroyed = TRUE;
    DWORD error = 0;
    // The last error belongs to a thread, so it is read inside the one that made the failing call.
    std::thread([&] {
        destroyed = DestroyWindow(h);
        error = GetLastError();
    }).join();
    EXPECT_FALSE(destroyed) << "only the window's own thread destroys it";
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(DestroyWindow(h));
    EXPECT_FALSE(IsWindow(h));
    EXPECT_FALSE(PostMessageW(h, WM_USER, 0, 0)) << "a destroyed window";
}

TEST_F(Windows, FindWindowByClassTitleOrBoth) {
    HWND a = Make(L"Corvel", 0, 0, 0, 10, 10);
    HWND b = Make(L"Other", 0, 0, 0, 10, 10);
    Make(L"Corvel", WS_CHILD, 0, 0, 1, 1, b, 3);  // children are never found
    EXPECT_EQ(FindWindowW(L"PlainWindow", L"Corvel"), a);
    EXPECT_EQ(FindWindowW(nullptr, L"corvel"), a);
    EXPECT_EQ(FindWindowW(nullptr, L"Other"), b);
    EXPECT_EQ(FindWindowW(L"PlainWindow", L"Nobody"), nullptr);
    EXPECT_EQ(FindWindowW(L"NoClass", nullptr), nullptr);
    HWND top = FindWindowW(L"PlainWindow", nullptr);
    EXPECT_TRUE(top == a || top == b);
    SetWindowTextW(a, L"Renamed");
    EXPECT_EQ(FindWindowW(nullptr, L"Renamed"), a);
    EXPECT_EQ(FindWindowW(nullptr, L"Corvel"), nullptr);
}

TEST_F(Windows, PaintStateFollowsInvalidation) {
    Watchdog dog;
    HWND h = Make(L"W", WS_VISIBLE, 0, 0, 100, 100);
    HWND hidden = Make(L"H", 0, 0, 0, 100, 100);
    usertest::PumpFor(30);
    g_paints = 0;
    RECT r;
    EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
    // The update area is the rectangle around both: left min(10, 30), top min(10, 5), right
    // max(20, 40), bottom max(20, 15).
    RECT a{10, 10, 20, 20}, b{30, 5, 40, 15};
    InvalidateRect(h, &a, FALSE);
    InvalidateRect(h, &b, TRUE);
    InvalidateRect(hidden, nullptr, FALSE);
    ASSERT_TRUE(GetUpdateRect(h, &r, FALSE));
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.right, 40);
    EXPECT_EQ(r.bottom, 20);
    usertest::PumpFor(30);
    EXPECT_EQ(g_paints, 1) << "one WM_PAINT, validated by the default procedure; none for the hidden window";
    EXPECT_FALSE(GetUpdateRect(h, &r, FALSE));
    InvalidateRect(h, nullptr, TRUE);
    bool erase = false;
    // TakeUpdate reports the area and the erase flag and clears them, so the second call finds
    // nothing. The flag comes from the TRUE passed above.
    ASSERT_TRUE(device::user::TakeUpdate(h, &r, &erase));
    EXPECT_TRUE(erase);
    EXPECT_EQ(r.right, 100);
    EXPECT_FALSE(device::user::TakeUpdate(h, &r, &erase));
}

// A top-level window that goes, hidden or destroyed, leaves what it covered
// of the windows beneath to be painted again (and only that); a window it
// did not cover, or a hidden one, is left alone.
TEST_F(Windows, WhatAClosedWindowUncoveredIsPaintedAgain) {
    Watchdog dog;
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "hidden");
        HWND below = Make(L"Below", WS_VISIBLE, 0, 0, 240, 320);
        HWND child = Make(L"Child", WS_CHILD | WS_VISIBLE, 0, 200, 240, 40, below, 7);
        // Starts at y 300, below the dialog's end at 250; the child at 200 to 240 lies in the
        // dialog's range.
        HWND aside = Make(L"Aside", WS_VISIBLE, 0, 300, 240, 20);
        HWND hidden = Make(L"Hidden", 0, 0, 0, 240, 320);
        HWND dialog = Make(L"Dialog", WS_VISIBLE, 20, 100, 200, 150);
        usertest::PumpFor(30);
        RECT r;
        // Clears areas left from creation, so what is found afterwards comes from the dialog going
        // away.
        for (HWND h : {below, child, aside, hidden, dialog}) ValidateRect(h, nullptr);
        if (destroy)
            DestroyWindow(dialog);
        else
            ShowWindow(dialog, SW_HIDE);
        ASSERT_TRUE(GetUpdateRect(below, &r, FALSE)) << "the window beneath was not asked to paint";
        // Exactly the dialog's rectangle: 20 + 200 = 220 and 100 + 150 = 250.
        EXPECT_EQ(r.left, 20);
        EXPECT_EQ(r.top, 100);
        EXPECT_EQ(r.right, 220);
        EXPECT_EQ(r.bottom, 250);
        EXPECT_TRUE(GetUpdateRect(child, &r, FALSE)) << "its child paints with it";
        EXPECT_FALSE(GetUpdateRect(aside, &r, FALSE)) << "a window it did not cover";
        EXPECT_FALSE(GetUpdateRect(hidden, &r, FALSE)) << "a hidden window";
        usertest::PumpFor(30);
        // Removed within the loop, so the second round does not start with these windows on the
        // screen. child goes with below.
        for (HWND h : {below, aside, hidden, dialog})
            if (IsWindow(h)) DestroyWindow(h);
    }
}

TEST_F(Windows, MenusBuiltByHand) {
    HMENU bar = CreateMenu();
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 32771, L"Options");
    AppendMenuW(sub, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(sub, MF_STRING | MF_GRAYED, 32772, L"About");
    // Inserted at position 0, it moves the others down: First, Options, the separator, About.
    InsertMenuW(sub, 0, MF_BYPOSITION | MF_STRING, 32770, L"First");
    // From here the bar owns sub, so destroying bar is enough and sub must not be destroyed on its
    // own.
    AppendMenuW(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Menu");
    EXPECT_EQ(GetMenuItemCount(bar), 1);
    EXPECT_EQ(GetMenuItemID(bar, 0), static_cast<UINT>(-1)) << "a sub-menu has no id";
    EXPECT_EQ(GetSubMenu(bar, 0), sub);
    EXPECT_EQ(GetMenuItemCount(sub), 4);
    EXPECT_EQ(GetMenuItemID(sub, 0), 32770u);
    EXPECT_EQ(GetMenuItemID(sub, 2), 0u) << "a separator";
    EXPECT_EQ(GetMenuState(bar, 32772, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED))
        << "found through the sub-menu";
    WCHAR text[16];
    EXPECT_EQ(GetMenuStringW(bar, 32771, text, 16, MF_BYCOMMAND), 7);
    EXPECT_STREQ(text, L"Options");
    EXPECT_TRUE(DeleteMenu(sub, 32770, MF_BYCOMMAND));
    EXPECT_EQ(GetMenuItemCount(sub), 3);
    EXPECT_TRUE(DestroyMenu(bar));
    EXPECT_FALSE(IsMenu(sub)) << "sub-menus go with their menu";
    EXPECT_FALSE(DestroyMenu(bar));
}
