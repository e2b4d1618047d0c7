// The update's three dialogs inside one process: the progress dialog's
// cancel with and without a worker that ends, both dialogs keeping their
// template's place, help, and the options dialog's boxes, title, separator
// and activation flag.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "afxwin.h"
#include "app/resource.h"
#include "common/fetchinfo.h"
#include "common/messages.h"
#include "config/optiondlg.h"
#include "device.h"
#include "device_res.h"
#include "device_screen.h"
#include "message_pump.h"
#include "net/networkconnection.h"
#include "net/winhttptransport.h"
#include "temp_device.h"
#include "ui/conectfaildlg.h"
#include "ui/downloadprogressdlg.h"
#include "ui/fixoraview.h"
#include "ui/helplaunch.h"
#include "update/fetchee.h"
#include "watchdog.h"

namespace {

// MFC expects one application object, constructed before any window is used; its m_pMainWnd is set
// for each test.
CWinApp g_app(L"ViewTest");

// The anchors the dialogs ask the help viewer for, in its place.
std::vector<std::wstring> g_helpAnchors;
void RecordHelp(LPCWSTR anchor) { g_helpAnchors.emplace_back(anchor); }

// Positions are in dialog units, not pixels. The ids must match those the dialogs look up, and the
// places of dialogs 139 and 147 are repeated in the template test, so they must change together.
// No template has an IDOK or IDCANCEL control, which the tests below rely on.
const char* kResources = R"(<resources>
  <string id="57344">ViewTest</string>
  <dialog id="131" x="0" y="0" cx="160" cy="140" style="WS_POPUP|DS_SETFONT" font="Tahoma" size="8">
    <control id="204" class="STATIC" text="Options" x="4" y="2" cx="150" cy="20" style="SS_LEFT"/>
    <control id="1013" class="STATIC" text="" x="0" y="30" cx="160" cy="1" style="SS_BLACKRECT|WS_VISIBLE"/>
    <control id="1001" class="BUTTON" text="Remind me" x="8" y="40" cx="140" cy="14" style="BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE"/>
    <control id="1002" class="BUTTON" text="Update by itself" x="8" y="58" cx="140" cy="14" style="BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE"/>
    <control id="1015" class="BUTTON" text="Update when cradled" x="8" y="76" cx="140" cy="14" style="BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE"/>
  </dialog>
  <dialog id="139" x="10" y="60" cx="140" cy="60" style="WS_POPUP|WS_BORDER|DS_SETFONT" font="Tahoma" size="8">
    <control id="1007" class="STATIC" text="" x="6" y="4" cx="100" cy="10" style="SS_LEFT|WS_VISIBLE"/>
    <control id="1006" class="msctls_progress32" text="" x="6" y="18" cx="126" cy="10" style="WS_VISIBLE"/>
    <control id="1000" class="BUTTON" text="Cancel" x="40" y="36" cx="60" cy="14" style="BS_PUSHBUTTON|WS_VISIBLE|WS_TABSTOP"/>
  </dialog>
  <dialog id="147" x="10" y="50" cx="140" cy="70" style="WS_POPUP|WS_BORDER|DS_SETFONT" font="Tahoma" size="8">
    <control id="1010" class="STATIC" text="No connection" x="6" y="4" cx="120" cy="30" style="SS_LEFT|WS_VISIBLE"/>
    <control id="1000" class="BUTTON" text="Close" x="40" y="46" cx="60" cy="14" style="BS_PUSHBUTTON|WS_VISIBLE|WS_TABSTOP"/>
  </dialog>
</resources>
)";

// The program's main window: it counts the cancel messages posted to it.
class CHost : public CWnd {
public:
    // A plain int is enough: the handler runs on the thread that pumps messages, which is also the
    // thread that reads it.
    int cancels = 0;

protected:
    afx_msg LRESULT OnMenuCancel(WPARAM, LPARAM) {
        ++cancels;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(CHost, CWnd)
ON_MESSAGE(WM_USER_MENU_CANCEL, &CHost::OnMenuCancel)
END_MESSAGE_MAP()

// A transport whose close releases the stuck worker, as a closed
// connection fails the worker's blocked call.
class CountingTransport : public WinHTTPTransport {
public:
    CountingTransport() : WinHTTPTransport(nullptr) {}
    int closeHTTPConnection() override {
        ++closes;
        // The flag is copied at the moment of the close, before the event lets the worker go on,
        // so the test can check the order of the two.
        cancelAtClose = g_bCancelFetch;
        if (release != nullptr) SetEvent(release);
        return 0;
    }
    std::atomic<int> closes{0};
    // -1 means the connection was never closed, distinct from either value of the flag.
    LONG cancelAtClose = -1;
    // Belongs to the test, which creates and closes it; null means there is no worker to release.
    HANDLE release = nullptr;
};

// In the WM_APP range, apart from the system's messages and those numbered from WM_USER.
constexpr UINT WM_TEST_SHOWN = WM_APP + 20;

// Calls `shown` once the dialog is up, from inside its modal loop.
template <class Base>
class CDriven : public Base {
public:
    // Must bring about the end of the dialog, or DoModal never returns and the test hangs.
    std::function<void(CDriven*)> shown;

protected:
    BOOL OnInitDialog() override {
        BOOL r = Base::OnInitDialog();
        // Posted, because a direct call would run before the dialog is shown and its loop
        // dispatches messages. The base class has finished its own initialisation by then. The
        // call needs this-> since Base is a template parameter.
        this->PostMessage(WM_TEST_SHOWN);
        return r;
    }
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) override {
        // Taken before the base class sees it; returning TRUE tells MFC that the message has been
        // handled.
        if (message == WM_TEST_SHOWN) {
            if (shown) shown(this);
            *pResult = 0;
            return TRUE;
        }
        return Base::OnWndMsg(message, wParam, lParam, pResult);
    }
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string host;
        ASSERT_TRUE(device::MapPath(L"\\Windows\\ViewTest.xml", &host));
        std::ofstream(host) << kResources;
        module_ = device::res::LoadModule(L"\\Windows\\ViewTest.xml");
        ASSERT_NE(module_, nullptr);
        AfxSetResourceHandle(module_);
        device::screen::Current();
        ASSERT_TRUE(host_.CreateEx(0, nullptr, L"host", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr));
        g_app.m_pMainWnd = &host_;
        g_helpAnchors.clear();
        setHelpLauncher(RecordHelp);
        g_fetch.pTransport = nullptr;
    }
    void TearDown() override {
        setHelpLauncher(nullptr);
        g_fetch.pTransport = nullptr;
        PumpPending();
        g_app.m_pMainWnd = nullptr;
        host_.DestroyWindow();
        AfxSetResourceHandle(nullptr);
    }
    void SetScale(double scale) {
        device::ClockSettings clock = device::LoadClockSettings();
        clock.scale = scale;
        std::string error;
        ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    }
    static POINT Center(HWND h) {
        RECT r{};
        GetWindowRect(h, &r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    static void Tap(HWND h) {
        POINT p = Center(h);
        device::screen::StylusLocal(device::screen::Stylus::Press, p);
        device::screen::StylusLocal(device::screen::Stylus::Release, p);
    }
    static RECT TemplateRect(int x, int y, int cx, int cy) {
        RECT r{x, y, x + cx, y + cy};
        MapDialogRect(nullptr, &r);
        return r;
    }
    // The template's band, trimmed to the screen as the dialogs open.
    static RECT ScreenWide(RECT r) {
        r.left = 0;
        r.right = GetSystemMetrics(SM_CXSCREEN);
        return r;
    }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(100)};
    TempDevice dev_;
    HINSTANCE module_ = nullptr;
    CHost host_;
};

// The worker that ends by itself, without needing the connection closed.
DWORD WINAPI EndsSoon(LPVOID) {
    Sleep(20);
    return 0;
}
// Ends only when the event is set, either by the transport's close or by the test's clean-up.
DWORD WINAPI WaitsForClose(LPVOID event) {
    WaitForSingleObject(static_cast<HANDLE>(event), INFINITE);
    return 0;
}

TEST_F(DialogTest, CancelClosesTheConnectionOnlyUnderAWorkerThatDoesNotEnd) {
    SetScale(10);  // the dialog's 3000 ms are 300 here
    struct Case {
        const char* name;
        LPTHREAD_START_ROUTINE worker;  // null: no worker handle
        int closes;
        long minMs, maxMs;
    } cases[] = {
        {"worker ends within the wait", EndsSoon, 0, 0, 250},
        {"worker stuck in the network", WaitsForClose, 1, 280, 2000},
        {"no worker handle", nullptr, 1, 0, 250},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountingTransport transport;
        transport.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_fetch.pTransport = &transport;
        g_bCancelFetch = 0;
        HANDLE worker = c.worker ? CreateThread(nullptr, 0, c.worker, transport.release, 0, nullptr) : nullptr;
        host_.cancels = 0;

        CDriven<CDownloadProgressDlg> dlg;
        dlg.m_hWorkerThread = worker;
        std::chrono::steady_clock::time_point tapped;
        dlg.shown = [&](CDriven<CDownloadProgressDlg>* d) {
            tapped = std::chrono::steady_clock::now();
            Tap(d->GetDlgItem(IDC_PROGRESS_CANCEL)->m_hWnd);
        };
        INT_PTR result = dlg.DoModal();
        long ms = long(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - tapped).count());
        g_fetch.pTransport = nullptr;
        EXPECT_EQ(result, 1);
        EXPECT_EQ(transport.closes.load(), c.closes);
        // A closed run must end as cancelled: the flag is up before the close.
        if (c.closes > 0) {
            EXPECT_EQ(transport.cancelAtClose, 1);
        }
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, c.maxMs);
        // The cancel reaches the main window after the dialog's wait.
        EXPECT_EQ(host_.cancels, 0);
        EXPECT_TRUE(PumpUntil([&] { return host_.cancels == 1; }, 2000));
        if (worker != nullptr) {
            SetEvent(transport.release);
            EXPECT_EQ(WaitForSingleObject(worker, 5000), WAIT_OBJECT_0);
            CloseHandle(worker);
        }
        CloseHandle(transport.release);
    }
    SetScale(1);
}

TEST_F(DialogTest, BothDialogsSpanTheScreenAtTheirTemplatePlaceAndOpenTheHelp) {
    struct Case {
        const char* name;
        std::function<CDialog*()> make;
        RECT place;
    } cases[] = {
        {"progress", [] { return new CDriven<CDownloadProgressDlg>; }, ScreenWide(TemplateRect(10, 60, 140, 60))},
        {"connection failure", [] { return new CDriven<CConectFailDlg>; }, ScreenWide(TemplateRect(10, 50, 140, 70))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_helpAnchors.clear();
        CDialog* dlg = c.make();
        RECT before{}, after{};
        bool done = false;
        auto drive = [&](CDialog* d) {
            d->GetWindowRect(&before);
            EXPECT_EQ(::GetDlgItem(d->m_hWnd, IDOK), nullptr) << "no Done button";
            // A rotation's setting change moves nothing.
            d->SendMessage(WM_SETTINGCHANGE, 0x3002, 0);
            d->GetWindowRect(&after);
            EXPECT_EQ(d->SendMessage(WM_HELP, 0, 0), TRUE);
            done = true;
            Tap(d->GetDlgItem(1000)->m_hWnd);
        };
        if (auto* p = dynamic_cast<CDriven<CDownloadProgressDlg>*>(dlg))
            p->shown = [&](CDriven<CDownloadProgressDlg>* d) { drive(d); };
        else if (auto* f = dynamic_cast<CDriven<CConectFailDlg>*>(dlg))
            f->shown = [&](CDriven<CConectFailDlg>* d) { drive(d); };
        EXPECT_EQ(dlg->DoModal(), 1);
        EXPECT_TRUE(done);
        EXPECT_EQ(before.left, c.place.left);
        EXPECT_EQ(before.top, c.place.top);
        EXPECT_EQ(before.right, c.place.right);
        EXPECT_EQ(before.bottom, c.place.bottom);
        EXPECT_TRUE(EqualRect(&before, &after));
        ASSERT_EQ(g_helpAnchors.size(), 1u);
        EXPECT_EQ(g_helpAnchors[0], L"useGPS");
        delete dlg;
        PumpPending();
    }
}

TEST_F(DialogTest, OptionsShowTheTicksAndCancelReturnsWhatWasHandedIn) {
    // In the first two rows the tap turns the middle box on. Cancel must still hand back {1, 0,
    // 1}, while OK returns {1, 1, 1}. The shown values are read before the tap and so equal the
    // input in each row.
    struct Case {
        const char* name;
        BOOL in[3];
        bool tapAuto;
        UINT end;
        INT_PTR result;
        UINT shown[3];
        BOOL out[3];
    } cases[] = {
        {"Cancel after a change", {1, 0, 1}, true, IDCANCEL, IDCANCEL, {1, 0, 1}, {1, 0, 1}},
        {"OK after a change", {1, 0, 1}, true, IDOK, IDOK, {1, 0, 1}, {1, 1, 1}},
        {"all off, unchanged", {0, 0, 0}, false, IDOK, IDOK, {0, 0, 0}, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDriven<CFixoraOptionDlg> dlg;
        dlg.m_remind = c.in[0];
        dlg.m_auto = c.in[1];
        dlg.m_actSync = c.in[2];
        // 9 is no check state, so a box that was never read fails the comparison.
        UINT shown[3] = {9, 9, 9};
        dlg.shown = [&](CDriven<CFixoraOptionDlg>* d) {
            shown[0] = d->IsDlgButtonChecked(IDC_OPT_REMIND);
            shown[1] = d->IsDlgButtonChecked(IDC_OPT_AUTO);
            shown[2] = d->IsDlgButtonChecked(IDC_OPT_CRADLE);
            if (c.tapAuto) Tap(d->GetDlgItem(IDC_OPT_AUTO)->m_hWnd);
            // The template has no button for either ending: IDOK is found as a child of the
            // running dialog, and cancel is posted as a command.
            if (c.end == IDOK)
                Tap(::GetDlgItem(d->m_hWnd, IDOK));  // the shell's Done button
            else
                d->PostMessage(WM_COMMAND, IDCANCEL);
        };
        EXPECT_EQ(dlg.DoModal(), c.result);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(shown[i], c.shown[i]) << "box " << i;
        EXPECT_EQ(dlg.m_remind, c.out[0]);
        EXPECT_EQ(dlg.m_auto, c.out[1]);
        EXPECT_EQ(dlg.m_actSync, c.out[2]);
        PumpPending();
    }
}

// An exact match with the current highlight colour; pixels blended at the edge of a letter do not
// count.
bool TitleColour(COLORREF c) { return c == GetSysColor(COLOR_HIGHLIGHT); }

TEST_F(DialogTest, OptionsTitleAndSeparatorFollowTheScreenSize) {
    struct Case {
        // The second row doubles the screen, the font height and the separator's position. The
        // title's rows are given as a range, since a letter's painted height is less exact than
        // its font height.
        device::screen::Size size;
        int fontHeight;
        int lineY;
        int minRows, maxRows;  // rows the painted title covers
    } cases[] = {
        {{240, 320}, 14, 24, 6, 14},
        {{480, 640}, 28, 48, 15, 28},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.size.width) + "x" + std::to_string(c.size.height));
        std::string error;
        // The screen and the header font height are set before the dialog exists, so it is laid
        // out for them from the start.
        ASSERT_TRUE(device::screen::SetSize(c.size, &error)) << error;
        g_nHeaderFontHeight = c.fontHeight;
        CDriven<CFixoraOptionDlg> dlg;
        RECT line{}, title{};
        int rows = 0;
        dlg.shown = [&](CDriven<CFixoraOptionDlg>* d) {
            d->GetDlgItem(IDC_OPT_LINE)->GetWindowRect(&line);
            d->GetDlgItem(IDC_OPT_TITLE)->GetWindowRect(&title);
            // Paints at once; a paint still waiting in the queue would be absent from the picture
            // composed next.
            d->UpdateWindow();
            gdi::Surface s;
            device::screen::ComposeLocal(&s);
            // Counts the rows holding at least one title pixel; the inner loop stops at the first
            // hit. Both loops are cut to the surface, as the control may reach beyond the screen.
            for (int y = title.top; y < std::min<int>(title.bottom, s.height); ++y) {
                bool any = false;
                for (int x = title.left; x < std::min<int>(title.right, s.width) && !any; ++x)
                    any = TitleColour(gdi::ToColorRef(s.At(x, y)));
                rows += any ? 1 : 0;
            }
            d->PostMessage(WM_COMMAND, IDCANCEL);
        };
        dlg.DoModal();
        EXPECT_EQ(line.left, 0);
        EXPECT_EQ(line.top, c.lineY);
        // The line stays one pixel thick at both sizes, though its position and width scale.
        EXPECT_EQ(line.bottom - line.top, 1);
        EXPECT_EQ(line.right, c.size.width);
        EXPECT_GE(rows, c.minRows);
        EXPECT_LE(rows, c.maxRows);
        PumpPending();
    }
    // Turned while open: the full-screen dialog follows, and its separator
    // with it.
    std::string error;
    // The last case left the screen at 480 by 640, so the smaller size has to be set again before
    // the turn is tried.
    ASSERT_TRUE(device::screen::SetSize({240, 320}, &error)) << error;
    g_nHeaderFontHeight = 14;
    CDriven<CFixoraOptionDlg> dlg;
    RECT line{};
    dlg.shown = [&](CDriven<CFixoraOptionDlg>* d) {
        std::string e;
        device::screen::SetSize({320, 240}, &e);
        // Sent, so the dialog has dealt with the new size before the separator is measured. Its
        // top stays at 24 and its right edge moves from 240 to 320.
        d->SendMessage(WM_SETTINGCHANGE, 0x3002, 0);
        d->GetDlgItem(IDC_OPT_LINE)->GetWindowRect(&line);
        d->PostMessage(WM_COMMAND, IDCANCEL);
    };
    dlg.DoModal();
    EXPECT_EQ(line.top, 24);
    EXPECT_EQ(line.right, 320);
    device::screen::SetSize({240, 320}, &error);
}

TEST_F(DialogTest, OptionsActivationSetsTheFlagOnlyForTheSystemsActivation) {
    CDriven<CFixoraOptionDlg> dlg;
    std::vector<BOOL> flags;
    dlg.shown = [&](CDriven<CFixoraOptionDlg>* d) {
        for (UINT state : {WA_ACTIVE, WA_CLICKACTIVE, WA_ACTIVE, WA_INACTIVE}) {
            // The flag starts as the opposite of what is expected, so a handler that left it alone
            // would be caught: WA_ACTIVE must turn FALSE into TRUE, the other two must turn TRUE
            // into FALSE.
            g_bAppActive = state == WA_ACTIVE ? FALSE : TRUE;
            d->SendMessage(WM_ACTIVATE, MAKEWPARAM(state, 0), 0);
            flags.push_back(g_bAppActive);
        }
        EXPECT_EQ(d->SendMessage(WM_HELP, 0, 0), TRUE);
        // Another window in front, then a tap on the dialog: activated by
        // a click, which clears the flag.
        CWnd other;
        // Covers only the rows from 200 to 299, which leaves the dialog under the tap at (120,
        // 150).
        other.CreateEx(0, nullptr, L"other", WS_POPUP | WS_VISIBLE, 0, 200, 240, 100, nullptr, nullptr);
        other.SetForegroundWindow();
        other.SetActiveWindow();
        PumpPending();
        g_bAppActive = TRUE;
        device::screen::StylusLocal(device::screen::Stylus::Press, {120, 150});
        device::screen::StylusLocal(device::screen::Stylus::Release, {120, 150});
        // The tap takes effect through the message loop, so the flag is read only once the dialog
        // is active again or 2 seconds have passed.
        PumpUntil([&] { return GetActiveWindow() == d->m_hWnd; }, 2000);
        flags.push_back(g_bAppActive);
        // A local object of the callback, so its window goes before the callback returns.
        other.DestroyWindow();
        d->PostMessage(WM_COMMAND, IDCANCEL);
    };
    dlg.DoModal();
    // Four values come from the messages sent in the loop, the fifth from the real tap.
    EXPECT_EQ(flags, (std::vector<BOOL>{TRUE, FALSE, TRUE, FALSE, FALSE}));
    std::string log = dev_.DebugLog();
    // The log shows the state as a number: 2 is WA_CLICKACTIVE, 1 WA_ACTIVE and 0 WA_INACTIVE.
    EXPECT_NE(log.find("(Fixora) option::OnActivate(2)\n"), std::string::npos);
    EXPECT_NE(log.find("(Fixora) option::OnActivate(1)\n"), std::string::npos);
    EXPECT_NE(log.find("(Fixora) option::OnActivate(0)\n"), std::string::npos);
    // The single anchor comes from WM_HELP; none of the activations may open the help.
    ASSERT_EQ(g_helpAnchors.size(), 1u);
    EXPECT_EQ(g_helpAnchors[0], L"useGPS");
}

}  // namespace
