// The update button inside one process: the pictures it loads for each
// stylus path and screen, what reaches its parent, capture and focus, and
// the caption.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "afxwin.h"
#include "device.h"
#include "device_res.h"
#include "device_screen.h"
#include "gdisurface.h"
#include "gpsbutton.h"
#include "message_pump.h"
#include "messages.h"
#include "temp_device.h"
#include "watchdog.h"

namespace {

namespace fs = std::filesystem;

// Runs a CGPSButton inside the test process, attached to control 206 of a small dialog whose
// resources and pictures SetUpDevice writes to a temporary device. Tests inject stylus events, let
// the queued messages run, and then look at three things: the composed screen, the messages the
// parent recorded, and the debug log. The log only grows, so a test calls Mark before the action,
// and Since, Loaded and Count look at what came after it.
CWinApp g_app(L"ButtonTest");

// Which picture a colour of the button's body comes from: the normal
// blue, the pressed dark blue, or neither.
constexpr char kNormal = 'N', kPressed = 'P';
char PictureOf(COLORREF c) {
    if (GetRValue(c) < 60 && GetBValue(c) >= 160) return kNormal;
    if (GetRValue(c) < 30 && GetGValue(c) < 80 && GetBValue(c) >= 70 && GetBValue(c) < 150) return kPressed;
    return '?';
}

// The control's own text is empty, so the caption has to come from string 129; without it the
// button has none.
std::string Resources(bool caption) {
    std::string xml = "<resources>\n";
    if (caption) xml += "  <string id=\"129\">Update now</string>\n";
    xml += R"(  <dialog id="101" x="0" y="0" cx="130" cy="120" style="WS_POPUP|DS_SETFONT" font="Tahoma" size="8">
    <control id="206" class="BUTTON" text="" x="10" y="40" cx="110" cy="26" style="BS_PUSHBUTTON|WS_VISIBLE"/>
  </dialog>
</resources>
)";
    return xml;
}

// Stands in for the view: records what the button hands on.
class CParent : public CDialog {
public:
    CParent() : CDialog(101) {}
    // Points as they arrive in the messages, which is in the parent's client coordinates.
    std::vector<POINT> downs, moves;
    int fetches = 0;

protected:
    afx_msg void OnLButtonDown(UINT, CPoint p) { downs.push_back(p); }
    afx_msg void OnMouseMove(UINT, CPoint p) { moves.push_back(p); }
    // Counts only messages with both parameters zero, so a request posted with other values shows
    // up as a missing fetch.
    afx_msg LRESULT OnStartFetch(WPARAM w, LPARAM l) {
        if (w == 0 && l == 0) ++fetches;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CParent, CDialog)
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_MESSAGE(WM_USER_START_FETCH, &CParent::OnStartFetch)
END_MESSAGE_MAP()

class ButtonTest : public ::testing::Test {
protected:
    void SetUpDevice(device::screen::Size size, bool caption = true, const std::vector<std::wstring>& leaveOut = {}) {
        // The flag belongs to the process: what an earlier test left in it
        // must not decide this one.
        g_bLoadingButtonImage = FALSE;
        std::string error;
        ASSERT_TRUE(device::screen::SetSize(size, &error)) << error;
        device::screen::Current();
        std::string host;
        // One file per content: the platform keeps a module once loaded.
        const wchar_t* file = caption ? L"\\Windows\\ButtonTest.xml" : L"\\Windows\\ButtonTestBare.xml";
        ASSERT_TRUE(device::MapPath(file, &host));
        std::ofstream(host) << Resources(caption);
        HINSTANCE module = device::res::LoadModule(file);
        ASSERT_NE(module, nullptr);
        AfxSetResourceHandle(module);
        for (const char* name : {"FXR_BUT_P.bmp", "FXR_BUT_P2.bmp", "FXR_BUT_L.bmp", "FXR_BUT_L2.bmp"}) {
            std::wstring device = L"\\Windows\\" + std::wstring(name, name + std::strlen(name));
            if (std::find(leaveOut.begin(), leaveOut.end(), device) != leaveOut.end()) continue;
            ASSERT_TRUE(device::MapPath(device, &host));
            fs::copy_file(std::string(FIXORA_BITMAPS) + "/" + name, host, fs::copy_options::overwrite_existing);
        }
        ASSERT_TRUE(parent_.Create(101, nullptr));
        parent_.MoveWindow(0, 0, size.width, size.height);
        ASSERT_TRUE(button_.SubclassDlgItem(206, &parent_));
        parent_.ShowWindow(SW_SHOW);
        size_t from = dev_.DebugLog().size();
        PumpUntil([&] { return dev_.DebugLog().find("CGPSButton::OnPaint()", from) != std::string::npos; }, 2000);
        PumpPending();
    }
    void TearDown() override {
        PumpPending();
        if (parent_.m_hWnd != nullptr) parent_.DestroyWindow();
        AfxSetResourceHandle(nullptr);
    }

    // The log from here on.
    void Mark() { mark_ = dev_.DebugLog().size(); }
    std::string Since() { return dev_.DebugLog().substr(mark_); }
    // The pictures taken since the mark, as "2 1".
    std::string Loaded() {
        // Keeps what follows the key on each matching line: a line ending in BUTTON_ID2 and then
        // one ending in BUTTON_ID1 give "2 1". No match gives an empty string.
        std::istringstream in(Since());
        std::string line, out;
        const std::string key = "m_buttonImgID = BUTTON_ID";
        while (std::getline(in, line)) {
            size_t p = line.find(key);
            if (p != std::string::npos) out += (out.empty() ? "" : " ") + line.substr(p + key.size());
        }
        return out;
    }
    // Takes one copy of the log, then restarts the search one character after each hit.
    int Count(const std::string& text) {
        std::string log = Since();
        int n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }

    RECT Rect() {
        RECT r;
        button_.GetWindowRect(&r);
        return r;
    }
    POINT Inside(int dx = 0) {
        RECT r = Rect();
        return {(r.left + r.right) / 2 + dx, (r.top + r.bottom) / 2};
    }
    POINT Outside() {
        RECT r = Rect();
        return {r.left + 2, r.bottom + 20};
    }
    // A new screen size, and the erase that follows it.
    void Rotate(device::screen::Size size) {
        std::string error;
        ASSERT_TRUE(device::screen::SetSize(size, &error)) << error;
        device::screen::Current();
        button_.Invalidate(TRUE);
        PumpPending();
    }
    void Stylus(device::screen::Stylus kind, POINT p) {
        device::screen::StylusLocal(kind, p);
        PumpPending();
    }
    // The button's body left of its caption, inside its rounded end.
    char Picture() {
        gdi::Surface s;
        device::screen::ComposeLocal(&s);
        RECT r = Rect();
        return PictureOf(gdi::ToColorRef(s.At(r.left + (r.right - r.left) / 6, (r.top + r.bottom) / 2)));
    }
    int CaptionPixels() {
        gdi::Surface s;
        device::screen::ComposeLocal(&s);
        RECT r = Rect();
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (gdi::ToColorRef(s.At(x, y)) == RGB(255, 255, 255)) ++n;
        return n;
    }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(100)};
    TempDevice dev_;
    CParent parent_;
    CGPSButton button_;
    size_t mark_ = 0;
};

using device::screen::Stylus;

// In is the centre and In2 ten pixels to its right; Out lies below the button and Out2 a little
// further right and down. The pairs allow moves that do not cross the edge.
enum Where { In, In2, Out, Out2 };
struct Step {
    Stylus kind;
    Where where;
};

TEST_F(ButtonTest, StylusPathsLoadPicturesAndPostATapOnlyWhenLiftedInside) {
    struct Case {
        const char* name;
        device::screen::Size screen;
        std::vector<Step> steps;
        const char* shown;   // the first picture, before the stylus
        const char* loaded;  // pictures taken along the path
        int fetches;
    } cases[] = {
        {"tap inside", {240, 320}, {{Stylus::Press, In}, {Stylus::Release, In}}, "1", "2 1", 1},
        {"out and release outside",
         {240, 320},
         {{Stylus::Press, In}, {Stylus::Move, Out}, {Stylus::Release, Out}},
         "1",
         "2 1",
         0},
        {"out and back in",
         {240, 320},
         {{Stylus::Press, In}, {Stylus::Move, Out}, {Stylus::Move, In}, {Stylus::Release, In}},
         "1",
         "2 1 2 1",
         1},
        {"moves that stay inside or outside",
         {240, 320},
         {{Stylus::Press, In},
          {Stylus::Move, In2},
          {Stylus::Move, In},
          {Stylus::Move, Out},
          {Stylus::Move, Out2},
          {Stylus::Release, Out2}},
         "1",
         "2 1",
         0},
        {"landscape tap", {320, 240}, {{Stylus::Press, In}, {Stylus::Release, In}}, "3", "4 3", 1},
        {"square tap", {240, 240}, {{Stylus::Press, In}, {Stylus::Release, In}}, "1", "4 1", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Mark();
        SetUpDevice(c.screen);
        EXPECT_EQ(Loaded(), c.shown);
        EXPECT_EQ(Picture(), kNormal);
        EXPECT_GT(CaptionPixels(), 20);
        Mark();
        for (const Step& s : c.steps) {
            POINT p = s.where == In    ? Inside()
                      : s.where == In2 ? Inside(10)
                      : s.where == Out ? Outside()
                                       : POINT{Outside().x + 15, Outside().y + 5};
            Stylus(s.kind, p);
            if (s.kind == Stylus::Press) {
                EXPECT_EQ(GetCapture(), button_.m_hWnd);
                EXPECT_EQ(Picture(), kPressed);
                // Posted to the parent in its own coordinates.
                ASSERT_EQ(parent_.downs.size(), 1u);
                POINT client = p;
                parent_.ScreenToClient(&client);
                EXPECT_EQ(parent_.downs[0].x, client.x);
                EXPECT_EQ(parent_.downs[0].y, client.y);
            }
            if (s.kind == Stylus::Move) {
                ASSERT_FALSE(parent_.moves.empty());
                POINT client = p;
                parent_.ScreenToClient(&client);
                EXPECT_EQ(parent_.moves.back().x, client.x);
                EXPECT_EQ(parent_.moves.back().y, client.y);
                EXPECT_EQ(Picture(), s.where == In || s.where == In2 ? kPressed : kNormal);
            }
        }
        PumpPending();
        EXPECT_EQ(Loaded(), c.loaded);
        // Every load is one of those pictures: moves that stay load nothing.
        EXPECT_EQ(Count("CGPSButton::LoadBKImageFile() ok"),
                  int(std::count(c.loaded, c.loaded + std::strlen(c.loaded), ' ')) + 1);
        EXPECT_EQ(parent_.fetches, c.fetches);
        EXPECT_EQ(GetCapture(), nullptr);
        EXPECT_EQ(GetFocus(), button_.m_hWnd);
        EXPECT_EQ(Picture(), kNormal);
        EXPECT_EQ(button_.m_bPressed, FALSE);
        TearDown();
        parent_.downs.clear();
        parent_.moves.clear();
        parent_.fetches = 0;
        button_.m_buttonImgID = 0;
        button_.m_buttonImg.DeleteObject();
    }
}

TEST_F(ButtonTest, RotationWhileIdleTakesTheOtherPictureAtTheNextErase) {
    SetUpDevice({240, 320});
    Mark();
    Rotate({320, 240});
    EXPECT_EQ(Loaded(), "3");
    EXPECT_EQ(Count("CGPSButton: delete old"), 1);
}

// The picture is scaled to the button, whatever the screen: both rounded
// ends are whole, and the body shows next to each of them; also for the
// landscape pressed picture that a square screen shows.
TEST_F(ButtonTest, ThePictureFitsTheButtonWithBothEndsWhole) {
    struct Case {
        device::screen::Size size;
        bool pressed;
    } cases[] = {{{240, 320}, false}, {{480, 640}, false}, {{320, 240}, false}, {{240, 240}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size.width);
        SetUpDevice(c.size);
        if (c.pressed) Stylus(Stylus::Press, Inside());
        gdi::Surface s;
        device::screen::ComposeLocal(&s);
        RECT r = Rect();
        const int h = r.bottom - r.top, mid = (r.top + r.bottom) / 2;
        auto at = [&](int x, int y) { return PictureOf(gdi::ToColorRef(s.At(x, y))); };
        const char body = c.pressed ? kPressed : kNormal;
        EXPECT_EQ(at(r.left, r.top), '?');
        EXPECT_EQ(at(r.right - 1, r.bottom - 1), '?');
        EXPECT_EQ(at(r.right - 1, r.top), '?');
        EXPECT_EQ(at(r.left + h / 4, mid), body);
        EXPECT_EQ(at(r.right - 1 - h / 4, mid), body);
        // The ends are half circles, not squeezed into half ellipses: a
        // point near the curve inside a circle of half the height.
        EXPECT_EQ(at(r.left + h / 4, r.top + h / 7), body);
        EXPECT_EQ(at(r.right - 1 - h / 4, r.bottom - 1 - h / 7), body);
        if (c.pressed) Stylus(Stylus::Release, Inside());
        TearDown();
    }
}

TEST_F(ButtonTest, MissingPressedPictureKeepsTheNormalOneAndStillTaps) {
    SetUpDevice({240, 320}, true, {L"\\Windows\\FXR_BUT_P2.bmp"});
    Mark();
    Stylus(Stylus::Press, Inside());
    EXPECT_EQ(Picture(), kNormal);
    EXPECT_EQ(button_.m_buttonImgID, 1);
    EXPECT_EQ(Count("Can't load button image \\Windows\\FXR_BUT_P2.bmp"), 1);
    // The line is the platform's debug output as it stands: no time, no tag.
    EXPECT_EQ(Count(":(Fixora) Can't load button image"), 0);
    EXPECT_NE(button_.m_buttonImg.m_hObject, nullptr);
    Stylus(Stylus::Release, Inside());
    EXPECT_EQ(Loaded(), "");
    EXPECT_EQ(parent_.fetches, 1);
    EXPECT_EQ(GetCapture(), nullptr);
    // The failed load leaves the button able to load the next picture.
    Rotate({320, 240});
    EXPECT_EQ(Loaded(), "3");
}

TEST_F(ButtonTest, NoPictureAtAllDrawsNothingButTheCaption) {
    SetUpDevice({240, 320}, true,
                {L"\\Windows\\FXR_BUT_P.bmp", L"\\Windows\\FXR_BUT_P2.bmp", L"\\Windows\\FXR_BUT_L.bmp",
                 L"\\Windows\\FXR_BUT_L2.bmp"});
    EXPECT_EQ(button_.m_buttonImgID, 0);
    Mark();
    Stylus(Stylus::Press, Inside());
    Stylus(Stylus::Release, Inside());
    EXPECT_GE(Count("m_buttonImg.m_hObject == NULL"), 2);
    EXPECT_EQ(parent_.fetches, 1);
    // A picture that appears later is taken at the next erase.
    std::string host;
    ASSERT_TRUE(device::MapPath(L"\\Windows\\FXR_BUT_P.bmp", &host));
    fs::copy_file(std::string(FIXORA_BITMAPS) + "/FXR_BUT_P.bmp", host);
    Mark();
    button_.Invalidate(TRUE);
    PumpPending();
    EXPECT_EQ(Loaded(), "1");
    EXPECT_EQ(Picture(), kNormal);
}

TEST_F(ButtonTest, MissingCaptionDrawsNoTextAndTheButtonStillWorks) {
    SetUpDevice({240, 320}, false);
    EXPECT_EQ(Picture(), kNormal);
    // Zero also relies on the normal picture having no pure white of its own.
    EXPECT_EQ(CaptionPixels(), 0);
    EXPECT_EQ(button_.m_szCaption[0], L'\0');
    Stylus(Stylus::Press, Inside());
    Stylus(Stylus::Release, Inside());
    EXPECT_EQ(parent_.fetches, 1);
}

TEST_F(ButtonTest, ANestedLoadFailsAtOnceWithoutATrace) {
    SetUpDevice({240, 320});
    Mark();
    // Set by hand to look like a load in progress. It is global, so it has to be cleared again or
    // later loads would be refused too.
    g_bLoadingButtonImage = TRUE;
    EXPECT_FALSE(button_.LoadBKImageFile(L"\\Windows\\FXR_BUT_P2.bmp"));
    g_bLoadingButtonImage = FALSE;
    // The refusal comes before the first log line of the function, and the picture in use stays as
    // it was.
    EXPECT_EQ(Count("LoadBKImageFile"), 0);
    EXPECT_EQ(button_.m_buttonImgID, 1);
    EXPECT_TRUE(button_.LoadBKImageFile(L"\\Windows\\FXR_BUT_P2.bmp"));
    // A finished load has to release the flag itself, or it would be the last one to succeed.
    EXPECT_FALSE(g_bLoadingButtonImage);
}

}  // namespace
