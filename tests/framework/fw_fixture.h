// A fresh device with the tests' resource module, and helpers to pump
// messages, compose the screen and probe its pixels.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>

#include "afxwin.h"
#include "device.h"
#include "device_res.h"
#include "device_screen.h"
#include "message_pump.h"
#include "temp_device.h"
#include "watchdog.h"

// The resource module the framework tests use: strings, the menu bar, an
// options dialog (131), a form (101), a small dialog (139) and one with a
// default button (150).
inline const char* kTestResources = R"(<resources>
  <string id="57344">FwTest</string>
  <string id="301">New</string>
  <string id="302">Menu</string>
  <menu id="128">
    <popup text="Menu">
      <item id="32771" text="Options"/>
      <separator/>
      <item id="32772" text="About"/>
      <item id="32773" text="Later" flags="grayed"/>
    </popup>
  </menu>
  <menubar id="128" menu="128">
    <button command="57600" label="301"/>
    <button command="402" label="302" submenu="0"/>
  </menubar>
  <dialog id="131" x="0" y="0" cx="150" cy="120" style="WS_POPUP|DS_SETFONT" font="Tahoma" size="8">
    <control id="204" class="STATIC" text="Options" x="4" y="2" cx="120" cy="10" style="SS_LEFT"/>
    <control id="1013" class="STATIC" text="" x="0" y="14" cx="150" cy="1" style="0x10|WS_VISIBLE"/>
    <control id="1001" class="BUTTON" text="Remind me" x="8" y="20" cx="130" cy="12" style="BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE"/>
    <control id="1002" class="BUTTON" text="Update by itself" x="8" y="36" cx="130" cy="12" style="BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE"/>
    <control id="1015" class="BUTTON" text="Update when cradled" x="8" y="52" cx="130" cy="12" style="BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE"/>
  </dialog>
  <dialog id="139" x="10" y="40" cx="120" cy="60" style="WS_POPUP|WS_BORDER|DS_SETFONT" font="Tahoma" size="8">
    <control id="1007" class="STATIC" text="0 %" x="6" y="4" cx="100" cy="10" style="SS_LEFT|WS_VISIBLE"/>
    <control id="1006" class="msctls_progress32" text="" x="6" y="18" cx="100" cy="10" style="WS_VISIBLE"/>
    <control id="1000" class="BUTTON" text="Cancel" x="30" y="36" cx="60" cy="14" style="BS_PUSHBUTTON|WS_VISIBLE|WS_TABSTOP"/>
  </dialog>
  <dialog id="150" x="10" y="40" cx="120" cy="60" style="WS_POPUP|WS_BORDER|DS_SETFONT" font="Tahoma" size="8">
    <control id="1001" class="BUTTON" text="Box" x="6" y="4" cx="100" cy="12" style="BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE"/>
    <control id="1003" class="BUTTON" text="Go" x="6" y="20" cx="50" cy="14" style="BS_DEFPUSHBUTTON|WS_TABSTOP|WS_VISIBLE"/>
    <control id="1004" class="BUTTON" text="Other" x="60" y="20" cx="50" cy="14" style="BS_PUSHBUTTON|WS_TABSTOP|WS_VISIBLE"/>
  </dialog>
  <dialog id="101" x="0" y="0" cx="160" cy="200" style="WS_CHILD|DS_SETFONT" font="Tahoma" size="8">
    <control id="205" class="STATIC" text="hidden label" x="4" y="4" cx="100" cy="10" style="SS_LEFT"/>
    <control id="209" class="STATIC" text="Plain text" x="4" y="20" cx="100" cy="12" style="SS_LEFT|WS_VISIBLE"/>
    <control id="211" class="STATIC" text="Red text" x="4" y="36" cx="100" cy="12" style="SS_LEFT|WS_VISIBLE"/>
    <control id="206" class="BUTTON" text="Update" x="20" y="60" cx="100" cy="30" style="BS_PUSHBUTTON|WS_VISIBLE"/>
    <control id="1006" class="msctls_progress32" text="" x="4" y="100" cx="120" cy="10" style="WS_VISIBLE"/>
    <control id="300" class="NoSuchClass" text="" x="4" y="120" cx="20" cy="10" style="WS_VISIBLE"/>
  </dialog>
</resources>
)";

// SetUp writes the resource text above into the fresh device, loads it as a module and makes it
// the resource handle, so dialogs and strings are found there by number. A test then taps, pumps
// the messages, takes a Shot and counts pixels in a window's rectangle with one of the colour
// predicates below. Taps and shots pump nothing themselves, so the test has to pump in between.
class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string host;
        // The stream below opens files of the host, so the device path must be mapped first.
        ASSERT_TRUE(device::MapPath(L"\\Windows\\FwTest.xml", &host));
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // LoadModule reads the file.
        std::ofstream(host) << kTestResources;
        module_ = device::res::LoadModule(L"\\Windows\\FwTest.xml");
        ASSERT_NE(module_, nullptr);
        AfxSetResourceHandle(module_);
        device::screen::Current();
    }
    // Runs even when an assertion in SetUp failed. Messages still waiting are dispatched first,
    // while their handlers can still load resources from the module.
    void TearDown() override {
        Pump();
        AfxSetResourceHandle(nullptr);
    }

    // Dispatches messages until pred() holds, at most timeoutMs.
    static bool PumpUntil(const std::function<bool()>& pred, int timeoutMs = 5000) {
        // The leading :: picks the free function; without it this member would call itself without
        // end.
        return ::PumpUntil(pred, timeoutMs);
    }
    static void Pump() { PumpPending(); }
    static gdi::Surface Shot() {
        gdi::Surface s;
        device::screen::ComposeLocal(&s);
        return s;
    }
    // Does no range check of its own; Count cuts its rectangle to the surface before it calls
    // this.
    static COLORREF At(const gdi::Surface& s, int x, int y) { return gdi::ToColorRef(s.At(x, y)); }
    // Pixels of r (screen coordinates) for which pred holds.
    static int Count(const gdi::Surface& s, RECT r, bool (*pred)(COLORREF)) {
        int n = 0;
        // Right and bottom are exclusive, and parts off the surface are skipped. A rectangle from
        // (-5, 0) to (10, 2) tests x 0 to 9 and y 0 to 1, so at most 20 pixels count. A rectangle
        // wholly outside gives 0.
        for (int y = std::max<LONG>(0, r.top); y < std::min<LONG>(s.height, r.bottom); ++y)
            for (int x = std::max<LONG>(0, r.left); x < std::min<LONG>(s.width, r.right); ++x)
                if (pred(At(s, x, y))) ++n;
        return n;
    }
    static RECT ScreenRect(HWND h) {
        // Zeroed first, so a failed call yields an empty rectangle, in which Count finds nothing.
        RECT r{};
        GetWindowRect(h, &r);
        return r;
    }
    static POINT Center(HWND h) {
        RECT r = ScreenRect(h);
        // Whole-number division: left 20 and right 121 give x 70.
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    static void Tap(POINT p) {
        device::screen::StylusLocal(device::screen::Stylus::Press, p);
        device::screen::StylusLocal(device::screen::Stylus::Release, p);
    }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(100)};
    // Members are built in this order and destroyed in reverse, so the watchdog also covers making
    // and removing the device. The device exists before SetUp, which needs it to map paths.
    TempDevice dev_;
    HINSTANCE module_ = nullptr;
};

// A range rather than one value, so blended edges of red text count too: (200, 90, 90) passes,
// (180, 0, 0) does not.
inline bool Reddish(COLORREF c) { return GetRValue(c) > 180 && GetGValue(c) < 100 && GetBValue(c) < 100; }
inline bool Dark(COLORREF c) { return GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90; }
// Exact match, for plain filled areas; a blended or rounded colour fails.
inline bool Blue(COLORREF c) { return c == RGB(0, 0, 255); }
inline bool White(COLORREF c) { return c == RGB(255, 255, 255); }
