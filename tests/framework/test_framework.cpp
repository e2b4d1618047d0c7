// The framework inside one process: message maps and their order, dialogs
// and data exchange, control colours, frames with views and the menu bar,
// rotation, threads and exceptions.
#include <algorithm>
#include <string>
#include <vector>

#include "afxcmn.h"
#include "afxext.h"
#include "fw_fixture.h"
#include "aygshell.h"
#include "shmenubar.h"

namespace {

// The one application object of the process, shared by all tests here. Its m_pMainWnd is state
// that outlives a test: the modal dialog test sets it by hand and clears it again, and the frame
// test gets it from the framework when a document opens.
CWinApp g_app(L"FwTest");

using Log = std::vector<std::string>;

// Gives the position of the first equal entry, or log.size() when there is none. So "less than
// size" means logged, "equal to size" means not logged, and a missing entry sorts behind every
// present one in the order checks.
size_t IndexOf(const Log& log, const std::string& what) {
    return size_t(std::find(log.begin(), log.end(), what) - log.begin());
}

// --- Message maps ---

Log* g_procLog = nullptr;

// Records only while a test has set g_procLog, and passes every message on, so the window behaves
// the same with or without a log.
LRESULT CALLBACK LoggingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (g_procLog != nullptr && msg == WM_SIZE) g_procLog->push_back("proc size");
    if (g_procLog != nullptr && msg == WM_COMMAND) g_procLog->push_back("proc command " + std::to_string(LOWORD(wp)));
    return DefWindowProcW(h, msg, wp, lp);
}

class CBaseWnd : public CWnd {
public:
    Log log;

protected:
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        log.push_back("base create");
        return CWnd::OnCreate(cs);
    }
    afx_msg void OnTimer(UINT_PTR id) { log.push_back("base timer " + std::to_string(id)); }
    // The sum shows that both parameters reach the handler and that its result travels back to the
    // sender: 40 and 2 must come back from SendMessage as 42.
    afx_msg LRESULT OnAdd(WPARAM w, LPARAM l) { return LRESULT(w) + l; }
    afx_msg LRESULT OnThrow(WPARAM, LPARAM) { AfxThrowResourceException(); }
    afx_msg void OnOne() { log.push_back("base 1"); }
    afx_msg void OnTwo() { log.push_back("base 2"); }
    DECLARE_MESSAGE_MAP()
};

// Commands 1 and 2 both have entries here, while the derived map repeats only 2. Command 1
// therefore shows the chaining to this map and command 2 the override.
BEGIN_MESSAGE_MAP(CBaseWnd, CWnd)
ON_WM_CREATE()
ON_WM_TIMER()
ON_MESSAGE(WM_APP + 1, &CBaseWnd::OnAdd)
ON_MESSAGE(WM_APP + 2, &CBaseWnd::OnThrow)
ON_COMMAND(1, &CBaseWnd::OnOne)
ON_COMMAND(2, &CBaseWnd::OnTwo)
END_MESSAGE_MAP()

class CDerivedWnd : public CBaseWnd {
protected:
    // Logs before it calls the base handler, so "derived create" stands directly in front of "base
    // create". The test relies on the two being neighbours.
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        log.push_back("derived create");
        return CBaseWnd::OnCreate(cs);
    }
    // The log entry carries the new client size. The call to CWnd::OnSize must stay: it leads on
    // to the window's own procedure, whose "proc size" entry the test looks for.
    afx_msg void OnSize(UINT, int cx, int cy) {
        log.push_back("size " + std::to_string(cx) + "x" + std::to_string(cy));
        CWnd::OnSize(0, cx, cy);
    }
    // Fills the client area with the blue that the test later reads from the screen, and returns
    // TRUE to say that the background needs no further erasing.
    afx_msg BOOL OnEraseBkgnd(CDC* dc) {
        log.push_back("erase");
        CRect rc;
        GetClientRect(&rc);
        dc->FillSolidRect(&rc, RGB(0, 0, 255));
        return TRUE;
    }
    afx_msg void OnPaint() {
        // Made before the log entry on purpose: beginning to paint is what sends a pending erase
        // message, so "erase" lands in front of "paint". The object also validates the update
        // region; without it the paint message would keep coming back.
        CPaintDC dc(this);
        log.push_back("paint");
    }
    // The state goes into the text as a number; "activate 1" is WA_ACTIVE, an activation by other
    // means than a click.
    afx_msg void OnActivate(UINT state, CWnd*, BOOL) { log.push_back("activate " + std::to_string(state)); }
    afx_msg void OnTwo() { log.push_back("derived 2"); }
    // One handler serves the ids 10 to 12, both ends included, and learns from its argument which
    // one was sent.
    afx_msg void OnRange(UINT id) { log.push_back("range " + std::to_string(id)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CDerivedWnd, CBaseWnd)
ON_WM_CREATE()
ON_WM_SIZE()
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_ACTIVATE()
ON_COMMAND(2, &CDerivedWnd::OnTwo)
ON_COMMAND_RANGE(10, 12, &CDerivedWnd::OnRange)
END_MESSAGE_MAP()

TEST_F(FrameworkTest, MessageMapsRunInOrderAndChainToTheBase) {
    // The window needs a class of its own, because messages that no map entry takes end in the
    // procedure of the class. With LoggingProc there, the test can see them arrive.
    WNDCLASSW wc{};
    wc.lpfnWndProc = LoggingProc;
    wc.lpszClassName = L"FwLogging";
    RegisterClassW(&wc);
    Log procLog;
    // Set before the window is made, so that messages sent during creation are recorded too.
    g_procLog = &procLog;
    CDerivedWnd w;
    ASSERT_TRUE(w.CreateEx(0, L"FwLogging", L"maps", WS_POPUP, 0, 0, 240, 320, nullptr, nullptr));
    // The object is in the permanent map as soon as its window exists, which is how later messages
    // find their way to w.
    EXPECT_EQ(CWnd::FromHandlePermanent(w.m_hWnd), &w);
    w.ShowWindow(SW_SHOW);
    w.SetActiveWindow();
    w.UpdateWindow();
    Pump();
    // A reference, not a copy: the commands and the timer further down add entries that must be
    // visible through it.
    const Log& log = w.log;
    // Creation goes through the derived handler to the base one, and the
    // size, erase and paint follow in that order.
    ASSERT_LT(IndexOf(log, "base create"), log.size());
    // Since "base create" is known to be present, this also proves that "derived create" is, with
    // nothing logged between them.
    EXPECT_EQ(IndexOf(log, "derived create") + 1, IndexOf(log, "base create"));
    EXPECT_LT(IndexOf(log, "base create"), IndexOf(log, "size 240x320"));
    EXPECT_LT(IndexOf(log, "size 240x320"), IndexOf(log, "erase"));
    EXPECT_LT(IndexOf(log, "erase"), IndexOf(log, "paint"));
    EXPECT_LT(IndexOf(log, "activate 1"), log.size());
    // The base handler's Default reached the window's own procedure.
    EXPECT_LT(IndexOf(procLog, "proc size"), procLog.size());
    EXPECT_EQ(At(Shot(), 100, 100), RGB(0, 0, 255));

    // Commands: the derived entry wins, the base one serves the rest, a
    // range passes its id, an unknown id goes to the window's procedure.
    w.SendMessage(WM_COMMAND, 1);
    w.SendMessage(WM_COMMAND, 2);
    w.SendMessage(WM_COMMAND, 11);
    // Neither map has an entry for 99, so the command falls through both and must show up in
    // procLog, not in log.
    w.SendMessage(WM_COMMAND, 99);
    EXPECT_LT(IndexOf(log, "base 1"), log.size());
    EXPECT_LT(IndexOf(log, "derived 2"), log.size());
    // Equal to the size means absent: the derived entry for command 2 ended the search before the
    // base map was reached.
    EXPECT_EQ(IndexOf(log, "base 2"), log.size());
    EXPECT_LT(IndexOf(log, "range 11"), log.size());
    EXPECT_LT(IndexOf(procLog, "proc command 99"), procLog.size());
    EXPECT_EQ(w.SendMessage(WM_APP + 1, 40, 2), 42);

    // A timer reaches the base handler through the message loop.
    w.SetTimer(7, 10);
    // Timer messages are delivered by a message loop only, so the test has to pump until the entry
    // appears.
    EXPECT_TRUE(PumpUntil([&] { return IndexOf(log, "base timer 7") < log.size(); }));
    w.KillTimer(7);

    // A framework exception out of a handler is caught and traced.
    EXPECT_EQ(w.SendMessage(WM_APP + 2), 0);
    // The send came back with 0 instead of letting the exception out, and the debug log names the
    // class that was thrown.
    EXPECT_NE(dev_.DebugLog().find("CResourceException"), std::string::npos);

    // Kept aside because destroying the window clears m_hWnd, and the lookup afterwards needs the
    // old value.
    HWND h = w.m_hWnd;
    w.DestroyWindow();
    EXPECT_EQ(w.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    // procLog is local to this test. With the pointer left set, a later window of this class would
    // write into a vector that no longer exists.
    g_procLog = nullptr;
}

// Compares the two ways an object can stand for a window: a temporary one made on lookup, and a
// permanent one attached by Create or by subclassing. Control 5 is made through the framework,
// control 6 is not.
TEST_F(FrameworkTest, TemporaryObjectsAndSubclassing) {
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, nullptr, L"p", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr));
    CButton button;
    ASSERT_TRUE(button.Create(L"b", WS_VISIBLE | BS_PUSHBUTTON, CRect(0, 0, 50, 20), &parent, 5));
    // Made with the bare system call, so no framework object belongs to it at this point.
    HWND plain = CreateWindowExW(0, L"STATIC", L"s", WS_CHILD | WS_VISIBLE, 0, 30, 50, 20, parent.m_hWnd,
                                 reinterpret_cast<HMENU>(6), nullptr, nullptr);
    // A window the framework does not hold gets one temporary object.
    CWnd* t1 = parent.GetDlgItem(6);
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->m_hWnd, plain);
    // The second lookup must give the same temporary object, not a new one for each call.
    EXPECT_EQ(parent.GetDlgItem(6), t1);
    // The temporary object does not count as permanent, which is what leaves the window open to
    // the subclassing below.
    EXPECT_EQ(CWnd::FromHandlePermanent(plain), nullptr);
    EXPECT_EQ(parent.GetDlgItem(5), &button);
    EXPECT_EQ(parent.GetDlgItem(77), nullptr);

    // Subclassing takes the window over; again on the same window changes
    // nothing; another object cannot take it.
    CStatic st;
    EXPECT_TRUE(st.SubclassDlgItem(6, &parent));
    EXPECT_TRUE(st.SubclassDlgItem(6, &parent));
    CStatic other;
    EXPECT_FALSE(other.SubclassDlgItem(6, &parent));
    // Both sides are taken here: st already holds control 6, and control 5 belongs to button.
    EXPECT_FALSE(st.SubclassDlgItem(5, &parent));
    // From now on the lookup gives the permanent object in place of the earlier temporary one.
    EXPECT_EQ(parent.GetDlgItem(6), &st);
    st.SetWindowText(L"changed");
    CString text;
    st.GetWindowText(text);
    EXPECT_EQ(text, L"changed");
    // Destroying the parent takes its children along, and their objects must notice it: each
    // m_hWnd becomes null although st and button still exist.
    parent.DestroyWindow();
    EXPECT_EQ(st.m_hWnd, nullptr);
    EXPECT_EQ(button.m_hWnd, nullptr);
}

// --- Dialogs ---

class COptions : public CDialog {
public:
    // Template 131 holds the three check boxes 1001, 1002 and 1015 that the data exchange below
    // works on.
    COptions() : CDialog(131) {}
    int m_remind = 0, m_auto = 0, m_sync = 0;
    std::function<void(COptions*)> onInit;   // in OnInitDialog
    std::function<void(COptions*)> onShown;  // once the dialog is up
    // What the boxes showed in OnInitDialog. A check state is 0, 1 or 2, so a 9 left over tells
    // that the dialog never got that far.
    UINT checked[3] = {9, 9, 9};
    // Starts as TRUE, the value the test rejects, so a callback that did not run cannot pass for a
    // disabled owner.
    BOOL ownerEnabledInside = TRUE;

protected:
    // Runs in both directions, and pDX says which. At the start it sets the boxes from the
    // members, on OK it reads them back, and on Cancel it is not run again, so the members keep
    // their values. A member of 5 is no check state: the box shows as unchecked and the member
    // stays 5.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Check(pDX, 1001, m_remind);
        DDX_Check(pDX, 1002, m_auto);
        DDX_Check(pDX, 1015, m_sync);
    }
    BOOL OnInitDialog() override {
        // Has to come first: the base call runs the data exchange that fills the boxes, and the
        // lines below read them.
        CDialog::OnInitDialog();
        checked[0] = IsDlgButtonChecked(1001);
        checked[1] = IsDlgButtonChecked(1002);
        checked[2] = IsDlgButtonChecked(1015);
        SetTimer(99, 5000);  // the test's watchdog
        if (onInit) onInit(this);
        // Posted, not sent: the message waits until this function has returned and a loop
        // dispatches it, so OnShown finds the dialog complete.
        PostMessage(WM_APP + 9);
        return TRUE;
    }
    // Reached only when the 5 seconds of the watchdog timer run out. A stuck dialog then ends with
    // IDABORT and fails its result check instead of hanging the test.
    afx_msg void OnTimer(UINT_PTR) { EndDialog(IDABORT); }
    afx_msg LRESULT OnShown(WPARAM, LPARAM) {
        if (onShown) onShown(this);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COptions, CDialog)
ON_WM_TIMER()
ON_MESSAGE(WM_APP + 9, &COptions::OnShown)
END_MESSAGE_MAP()

class CHost : public CWnd {
public:
    COptions* dialog = nullptr;
    INT_PTR result = 0;
    bool done = false;
    bool pinged = false;

protected:
    // Opens the dialog from within a message handler, so that its modal loop runs nested in the
    // test's own. The flag done is set only after DoModal has returned, and result is valid from
    // then on.
    afx_msg LRESULT OnOpen(WPARAM, LPARAM) {
        result = dialog->DoModal();
        done = true;
        return 0;
    }
    // The ping is answered while OnOpen is still waiting in DoModal, which shows that the nested
    // loop serves windows other than the dialog.
    afx_msg LRESULT OnPing(WPARAM, LPARAM) {
        pinged = true;
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CHost, CWnd)
ON_MESSAGE(WM_APP + 5, &CHost::OnOpen)
ON_MESSAGE(WM_APP + 6, &CHost::OnPing)
END_MESSAGE_MAP()

TEST_F(FrameworkTest, ModalDialogInsideAHandlerExchangesData) {
    CHost host;
    ASSERT_TRUE(host.CreateEx(0, nullptr, L"host", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr));
    // The dialogs below are made without a parent, so the main window serves as their owner.
    // Without this line the host would not be the window that gets disabled.
    g_app.m_pMainWnd = &host;

    // The arrays follow the order remind, auto, sync: shown is what the boxes had in OnInitDialog,
    // after is what the members hold at the end. In the first row auto starts at 0, the tap checks
    // its box and OK copies it back, so {1, 0, 1} becomes {1, 1, 1}. The second row makes the same
    // tap, but Cancel leaves {1, 0, 1}.
    struct Case {
        const char* name;
        int remind, autoUpdate, sync;
        bool clickAuto;
        UINT end;
        INT_PTR result;
        UINT shown[3];
        int after[3];
    } cases[] = {
        {"OK takes the boxes", 1, 0, 1, true, IDOK, IDOK, {1, 0, 1}, {1, 1, 1}},
        {"Cancel leaves the members", 1, 0, 1, true, IDCANCEL, IDCANCEL, {1, 0, 1}, {1, 0, 1}},
        {"out of range shows unchecked", 5, 1, 0, false, IDCANCEL, IDCANCEL, {0, 1, 0}, {5, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        COptions dlg;
        dlg.m_remind = c.remind;
        dlg.m_auto = c.autoUpdate;
        dlg.m_sync = c.sync;
        // Read during the dialog's initialisation, so the owner must be disabled before the dialog
        // has finished opening.
        dlg.onInit = [&](COptions* d) { d->ownerEnabledInside = host.IsWindowEnabled(); };
        dlg.onShown = [&](COptions* d) {
            if (c.clickAuto) Tap(Center(d->GetDlgItem(1002)->m_hWnd));
            // Posted ahead of the command that closes the dialog, so it is the dialog's loop that
            // has to deliver it.
            host.PostMessage(WM_APP + 6);
            d->PostMessage(WM_COMMAND, c.end);
        };
        host.dialog = &dlg;
        // The flags are reset for each row before the opening message is posted; otherwise the
        // wait below would end at once on the result of the row before.
        host.done = host.pinged = false;
        host.PostMessage(WM_APP + 5);
        ASSERT_TRUE(PumpUntil([&] { return host.done; }));
        EXPECT_EQ(host.result, c.result);
        EXPECT_EQ(dlg.checked[0], c.shown[0]);
        EXPECT_EQ(dlg.checked[1], c.shown[1]);
        EXPECT_EQ(dlg.checked[2], c.shown[2]);
        EXPECT_EQ(dlg.m_remind, c.after[0]);
        EXPECT_EQ(dlg.m_auto, c.after[1]);
        EXPECT_EQ(dlg.m_sync, c.after[2]);
        // The nested loop served other windows; the owner was disabled.
        EXPECT_TRUE(host.pinged);
        EXPECT_FALSE(dlg.ownerEnabledInside);
        EXPECT_TRUE(host.IsWindowEnabled());
        EXPECT_EQ(dlg.m_hWnd, nullptr);
    }
    // The host is a local object and g_app outlives it, so the pointer must not stay behind.
    g_app.m_pMainWnd = nullptr;
    host.DestroyWindow();
}

// The same template runs twice, as full screen and at its own size. The IDOK button exists only in
// the first case, so it comes from the full screen mode and not from the template.
TEST_F(FrameworkTest, FullScreenDialogCarriesTheDoneButton) {
    for (BOOL full : {TRUE, FALSE}) {
        SCOPED_TRACE(full ? "full screen" : "template size");
        COptions dlg;
        // Must be set before DoModal, because size and button are settled while the dialog is
        // being made.
        dlg.m_bFullScreen = full;
        dlg.m_remind = 1;
        // The rectangle and the handle are collected while the dialog is up, since its window is
        // gone when DoModal returns.
        RECT rect{};
        HWND done = nullptr;
        dlg.onShown = [&](COptions* d) {
            d->GetWindowRect(&rect);
            done = ::GetDlgItem(d->m_hWnd, IDOK);
            // Tapping Done is OK: the boxes are read back.
            if (done != nullptr) {
                // The box is tapped before Done, so m_sync goes from 0 to 1 only if Done really
                // reads the boxes back.
                Tap(Center(d->GetDlgItem(1015)->m_hWnd));
                Tap(Center(done));
            } else {
                // There is no button to tap at template size, so the OK command is posted
                // directly.
                d->PostMessage(WM_COMMAND, IDOK);
            }
        };
        INT_PTR r = dlg.DoModal();
        EXPECT_EQ(r, IDOK);
        if (full) {
            EXPECT_EQ(rect.left, 0);
            EXPECT_EQ(rect.top, 0);
            EXPECT_EQ(rect.right, 240);
            EXPECT_EQ(rect.bottom, 320);
            EXPECT_NE(done, nullptr);
            EXPECT_EQ(dlg.m_sync, 1);
        } else {
            // The template is 150 by 120 dialog units. Converting them at run time keeps the
            // expected pixels in step with the font. The comparison uses the whole window, so a
            // border or caption may add nothing to it.
            RECT dlu{0, 0, 150, 120};
            MapDialogRect(nullptr, &dlu);
            EXPECT_EQ(rect.right - rect.left, dlu.right);
            EXPECT_EQ(rect.bottom - rect.top, dlu.bottom);
            EXPECT_EQ(done, nullptr);
        }
        EXPECT_EQ(dlg.m_remind, 1);
    }
    // A template that is not there: -1.
    CDialog missing(9999);
    EXPECT_EQ(missing.DoModal(), -1);
}

// The dialog manager's Enter: the focused push button, else the default
// push button, else OK when the dialog has it, else nothing.
class CKeys : public CDialog {
public:
    // Each row of the test gives its template id here and sets the public members before DoModal,
    // as they are read once the dialog is up.
    explicit CKeys(UINT id) : CDialog(id) {}
    std::vector<UINT> commands;
    int focusId = 0;  // the control to focus before Enter; 0: as made
    bool disableDefault = false;

protected:
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        SetTimer(99, 5000);  // the test's watchdog
        PostMessage(WM_APP + 9);
        return TRUE;
    }
    // Notes the id before the base class acts on it, so a command that closes the dialog is
    // recorded as well. Only IDOK ends the dialog in these cases; after any other id it stays up
    // until OnAfter.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        commands.push_back(LOWORD(wParam));
        return CDialog::OnCommand(wParam, lParam);
    }
    afx_msg void OnTimer(UINT_PTR) { EndDialog(IDABORT); }
    afx_msg LRESULT OnShown(WPARAM, LPARAM) {
        // Focus and disabling must be in place before the key is sent, because they decide which
        // button Enter picks.
        if (focusId != 0) ::SetFocus(::GetDlgItem(m_hWnd, focusId));
        // 1003 is the default push button of template 150, as the rows of the test show.
        if (disableDefault) ::EnableWindow(::GetDlgItem(m_hWnd, 1003), FALSE);
        device::screen::KeyLocal(device::screen::Key::Enter, m_hWnd);
        PostMessage(WM_APP + 10);  // after the key's messages
        return 0;
    }
    // The result 77 says that Enter itself did not end the dialog; when it means OK, DoModal
    // returns IDOK instead.
    afx_msg LRESULT OnAfter(WPARAM, LPARAM) {
        EndDialog(77);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CKeys, CDialog)
ON_WM_TIMER()
ON_MESSAGE(WM_APP + 9, &CKeys::OnShown)
ON_MESSAGE(WM_APP + 10, &CKeys::OnAfter)
END_MESSAGE_MAP()

TEST_F(FrameworkTest, EnterPressesTheFocusedButtonElseTheDefaultElseOK) {
    // Focus 0 leaves the focus where the dialog put it. The last two rows differ only in
    // fullScreen: with it, template 131 has the Done button, so Enter gives {IDOK} and ends the
    // dialog. Without it there is no button to press, so the list stays empty and the result is
    // 77. In the row before them the disabled default button leaves the list empty too.
    struct Case {
        const char* name;
        UINT dialog;
        BOOL fullScreen;
        int focus;
        bool disableDefault;
        std::vector<UINT> commands;
        INT_PTR result;
    } cases[] = {
        {"the focused push button, not OK", 139, FALSE, 0, false, {1000}, 77},
        {"a focused push button over the default", 150, FALSE, 1004, false, {1004}, 77},
        {"a box focused: the default button", 150, FALSE, 1001, false, {1003}, 77},
        {"a disabled default takes nothing", 150, FALSE, 1001, true, {}, 77},
        {"no push button: OK, which the dialog has", 131, TRUE, 1001, false, {IDOK}, IDOK},
        {"no push button and no OK: nothing", 131, FALSE, 1001, false, {}, 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CKeys dlg(c.dialog);
        dlg.m_bFullScreen = c.fullScreen;
        dlg.focusId = c.focus;
        dlg.disableDefault = c.disableDefault;
        EXPECT_EQ(dlg.DoModal(), c.result);
        EXPECT_EQ(dlg.commands, c.commands);
    }
}

// --- Control colours ---

class CColours : public CDialog {
public:
    // Full screen is turned off because the test places the window itself.
    CColours() : CDialog(101) { m_bFullScreen = FALSE; }

protected:
    afx_msg BOOL OnEraseBkgnd(CDC* dc) {
        CRect rc;
        GetClientRect(&rc);
        dc->FillSolidRect(&rc, RGB(0, 0, 255));
        return TRUE;
    }
    // Singles out the static control 211: red text, no text background, and a hollow brush that
    // paints nothing, so the parent's blue stays visible behind the letters. Everything else gets
    // the base class's answer. The brush is a stock object, so nobody has to delete it.
    afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT kind) {
        if (kind == CTLCOLOR_STATIC && wnd->GetDlgCtrlID() == 211) {
            dc->SetTextColor(RGB(255, 0, 0));
            dc->SetBkMode(TRANSPARENT);
            return static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
        }
        return CDialog::OnCtlColor(dc, wnd, kind);
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CColours, CDialog)
ON_WM_ERASEBKGND()
ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

TEST_F(FrameworkTest, ControlsTakeTheirColoursFromTheParent) {
    CColours dlg;
    // A modeless dialog: it has no loop of its own and stays until the test destroys it.
    ASSERT_TRUE(dlg.Create(101, nullptr));
    // A control of an unknown class is left out; the rest are there.
    EXPECT_EQ(dlg.GetDlgItem(300), nullptr);
    // The control that could not be made does not stop the dialog, but its class name is left in
    // the debug log.
    EXPECT_NE(dev_.DebugLog().find("NoSuchClass"), std::string::npos);
    dlg.MoveWindow(0, 0, 240, 320);
    dlg.ShowWindow(SW_SHOW);
    CProgressCtrl progress;
    // Attaches a typed object to the bar that the template made, so the position can be set by
    // message and read by method.
    ASSERT_TRUE(progress.SubclassDlgItem(1006, &dlg));
    CProgressCtrl* bar = &progress;
    dlg.SendDlgItemMessage(1006, PBM_SETRANGE32, 0, 200);
    // The message answers with the position before the change: first 0, then 100 when 500 is sent.
    // The 500 itself is cut to the upper end of the range, 200.
    EXPECT_EQ(dlg.SendDlgItemMessage(1006, PBM_SETPOS, 100), 0);
    EXPECT_EQ(bar->GetPos(), 100);
    EXPECT_EQ(dlg.SendDlgItemMessage(1006, PBM_SETPOS, 500), 100);
    EXPECT_EQ(bar->GetPos(), 200);  // clamped to the range
    // 100 of 200 fills half the bar, which the two colour probes below depend on.
    dlg.SendDlgItemMessage(1006, PBM_SETPOS, 100);
    gdi::Surface s = Shot();

    RECT red = ScreenRect(dlg.GetDlgItem(211)->m_hWnd);
    EXPECT_GT(Count(s, red, Reddish), 10);  // red text where red was asked
    EXPECT_GT(Count(s, red, Blue), 100);    // the hollow brush shows the parent
    EXPECT_EQ(Count(s, red, White), 0);
    RECT plain = ScreenRect(dlg.GetDlgItem(209)->m_hWnd);
    EXPECT_GT(Count(s, plain, White), 100);  // the default: its own background
    EXPECT_GT(Count(s, plain, Dark), 10);
    EXPECT_EQ(Count(s, plain, Reddish), 0);
    RECT hidden = ScreenRect(dlg.GetDlgItem(205)->m_hWnd);
    EXPECT_EQ(Count(s, hidden, Dark), 0);  // a hidden control is not drawn
    // Each pixel of the hidden control's area must be the parent's blue, hence the full width
    // times height.
    EXPECT_EQ(Count(s, hidden, Blue), (hidden.right - hidden.left) * (hidden.bottom - hidden.top));

    // The bar is half full: highlight at a quarter, background at three quarters.
    RECT pr = ScreenRect(bar->m_hWnd);
    int midY = (pr.top + pr.bottom) / 2, w = pr.right - pr.left;
    // With the bar filled up to w / 2, the point at w / 4 is inside the filled part and the one at
    // 3 * w / 4 beyond it.
    EXPECT_EQ(At(s, pr.left + w / 4, midY), GetSysColor(COLOR_HIGHLIGHT));
    EXPECT_EQ(At(s, pr.left + 3 * w / 4, midY), GetSysColor(COLOR_WINDOW));

    // A new text repaints the control over its old one.
    dlg.SetDlgItemText(211, L"");
    s = Shot();
    // The hollow brush cannot cover the old letters, so they vanish only if the parent's
    // background is drawn again underneath.
    EXPECT_EQ(Count(s, red, Reddish), 0);
    dlg.DestroyWindow();
}

// --- Documents, frames, views and the menu bar ---

Log g_viewLog;

// Has no content of its own. It needs the dynamic creation macros because the document template
// makes its objects from their runtime classes, as it does with the view and the frame.
class CTestDoc : public CDocument {
    DECLARE_DYNCREATE(CTestDoc)
};
IMPLEMENT_DYNCREATE(CTestDoc, CDocument)

class CTestView : public CFormView {
    DECLARE_DYNCREATE(CTestView)
public:
    // Uses the same template 101 as the colours dialog, so the controls 206 and 211 exist here
    // too.
    CTestView() : CFormView(101) {}

protected:
    void OnInitialUpdate() override {
        g_viewLog.push_back("initial update");
        CFormView::OnInitialUpdate();
    }
    // Logs after the base class has dealt with the size, and puts width and height in the text so
    // that the test can tell the sizes before and after the rotation apart.
    afx_msg void OnSize(UINT t, int cx, int cy) {
        CScrollView::OnSize(t, cx, cy);
        g_viewLog.push_back("size " + std::to_string(cx) + "x" + std::to_string(cy));
    }
    // Adds the screen width read at this moment. An entry with 320 proves that the new size was
    // already in force when the message came.
    afx_msg void OnSettingChange(UINT flags, LPCTSTR) {
        g_viewLog.push_back("settingchange " + std::to_string(flags) + " " +
                            std::to_string(GetSystemMetrics(SM_CXSCREEN)));
    }
    afx_msg void OnOptions() { g_viewLog.push_back("options"); }
    afx_msg void OnButton() { g_viewLog.push_back("button"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CTestView, CFormView)
BEGIN_MESSAGE_MAP(CTestView, CFormView)
ON_WM_SIZE()
ON_WM_SETTINGCHANGE()
ON_COMMAND(32771, &CTestView::OnOptions)
ON_BN_CLICKED(206, &CTestView::OnButton)
END_MESSAGE_MAP()

class CTestFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CTestFrame)
public:
    Log log;

protected:
    // The base call comes first, since it builds the frame's contents, and its failure is passed
    // on. A menu bar that cannot be made also returns -1, which makes the creation of the whole
    // frame fail.
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        if (CFrameWnd::OnCreate(cs) == -1) return -1;
        SHMENUBARINFO mbi{};
        mbi.cbSize = 36;
        mbi.hwndParent = m_hWnd;
        mbi.dwFlags = SHCMBF_HIDESIPBUTTON;
        mbi.nToolBarId = 128;
        mbi.hInstRes = AfxGetResourceHandle();
        if (!SHCreateMenuBar(&mbi)) return -1;
        return 0;
    }
    // Writes to the same log as the view, so the test can wait on one list for commands of both
    // windows.
    afx_msg void OnNew() { g_viewLog.push_back("new"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CTestFrame, CFrameWnd)
BEGIN_MESSAGE_MAP(CTestFrame, CFrameWnd)
ON_WM_CREATE()
ON_COMMAND(ID_FILE_NEW, &CTestFrame::OnNew)
END_MESSAGE_MAP()

class HiddenTemplate : public CSingleDocTemplate {
public:
    using CSingleDocTemplate::CSingleDocTemplate;
    // Drops the caller's wish for visibility and passes FALSE on. The test asks with TRUE and must
    // still get a hidden frame.
    CDocument* OpenDocumentFile(LPCTSTR path, BOOL) override {
        return CSingleDocTemplate::OpenDocumentFile(path, FALSE);
    }
};

TEST_F(FrameworkTest, SingleDocumentFrameWithViewMenuBarAndRotation) {
    // The log is global, so entries from an earlier run must not count here.
    g_viewLog.clear();
    HiddenTemplate tpl(128, RUNTIME_CLASS(CTestDoc), RUNTIME_CLASS(CTestFrame), RUNTIME_CLASS(CTestView));
    CDocument* doc = tpl.OpenDocumentFile(nullptr, TRUE);
    ASSERT_NE(doc, nullptr);
    auto* frame = static_cast<CTestFrame*>(g_app.m_pMainWnd);
    ASSERT_NE(frame, nullptr);
    EXPECT_FALSE(frame->IsWindowVisible());  // the make-visible argument said no
    CString title;
    frame->GetWindowText(title);
    EXPECT_EQ(title, L"FwTest");
    CView* view = frame->GetActiveView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDocument(), doc);
    // The frame finds and lays out its view by this id.
    EXPECT_EQ(view->GetDlgCtrlID(), AFX_IDW_PANE_FIRST);
    EXPECT_LT(IndexOf(g_viewLog, "initial update"), g_viewLog.size());
    // The form's controls came from its template; its scroll size is the template's.
    EXPECT_NE(view->GetDlgItem(211), nullptr);
    // The template measures 160 by 200 dialog units, and the scroll view must report the same size
    // in pixels.
    RECT tplSize{0, 0, 160, 200};
    MapDialogRect(nullptr, &tplSize);
    EXPECT_EQ(static_cast<CScrollView*>(view)->GetTotalSize(), CSize(tplSize.right, tplSize.bottom));

    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    Pump();
    // The menu bar lies along the bottom, the view above it.
    HWND bar = ::GetDlgItem(frame->m_hWnd, SHMENUBAR_ID);
    ASSERT_NE(bar, nullptr);
    RECT br = ScreenRect(bar), vr = ScreenRect(view->m_hWnd);
    int mb = GetSystemMetrics(SM_CYMENU);
    EXPECT_EQ(br.bottom, 320);
    EXPECT_EQ(br.top, 320 - mb);
    EXPECT_EQ(vr.bottom, br.top);
    EXPECT_EQ(vr.right - vr.left, 240);
    gdi::Surface s = Shot();
    EXPECT_EQ(At(s, 2, 320 - mb / 2), GetSysColor(COLOR_ACTIVECAPTION));

    // Left soft key: its command reaches the frame. The button's click
    // reaches the view as its command.
    Tap({br.left + 20, (br.top + br.bottom) / 2});
    // Waits instead of checking once, as the command need not have arrived when the tap returns.
    EXPECT_TRUE(PumpUntil([] { return IndexOf(g_viewLog, "new") < g_viewLog.size(); }));
    Tap(Center(view->GetDlgItem(206)->m_hWnd));
    EXPECT_LT(IndexOf(g_viewLog, "button"), g_viewLog.size());

    // Right soft key: the menu opens above the bar; a grayed item keeps it
    // up; Options goes through the frame to the view.
    Tap({br.right - 20, (br.top + br.bottom) / 2});
    Pump();
    HWND popup = FindWindowW(L"MenuPopup", nullptr);
    ASSERT_NE(popup, nullptr);
    RECT pr = ScreenRect(popup);
    EXPECT_EQ(pr.bottom, br.top);
    EXPECT_EQ(pr.right, 240);
    int row = 20;  // rows of the 96-dpi screen: Options, separator, About, Later
    // Counts down to the middle of the fourth row: 1 for the border, 20 for Options, 5 for the
    // separator, 20 for About and 10 into Later, so 56 below the top. Later is the grayed item, so
    // the popup must survive the tap.
    Tap({pr.left + 10, pr.top + 1 + row + 5 + row + row / 2});
    EXPECT_TRUE(IsWindow(popup));
    // 11 below the top, the middle of the first row, which is Options.
    Tap({pr.left + 10, pr.top + 1 + row / 2});
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_TRUE(PumpUntil([] { return IndexOf(g_viewLog, "options") < g_viewLog.size(); }));
    // A tap outside closes it without a command.
    Tap({br.right - 20, (br.top + br.bottom) / 2});
    Pump();
    popup = FindWindowW(L"MenuPopup", nullptr);
    ASSERT_NE(popup, nullptr);
    // Remembered so that a command caused by the closing tap would show up as an added entry.
    size_t before = g_viewLog.size();
    Tap({10, 10});
    Pump();
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_EQ(g_viewLog.size(), before);

    // Rotation: the view hears of it through the frame, which then follows
    // the screen; the menu bar moves to the new bottom.
    g_viewLog.clear();
    std::string error;
    // Changing the size and telling the windows are two steps. The broadcast comes second, so
    // whoever handles it already reads the new metrics.
    ASSERT_TRUE(device::screen::SetSize({320, 240}, &error));
    device::screen::Broadcast(5000);
    Pump();
    EXPECT_LT(IndexOf(g_viewLog, "settingchange 12290 320"), g_viewLog.size());
    EXPECT_LT(IndexOf(g_viewLog, "size 320x" + std::to_string(240 - mb)), g_viewLog.size());
    // The view must hear of the change before it is resized, so a handler can still act ahead of
    // the new layout.
    EXPECT_LT(IndexOf(g_viewLog, "settingchange 12290 320"),
              IndexOf(g_viewLog, "size 320x" + std::to_string(240 - mb)));
    EXPECT_EQ(ScreenRect(bar).bottom, 240);
    EXPECT_EQ(ScreenRect(bar).right, 320);
    s = Shot();
    EXPECT_EQ(s.width, 320);

    frame->DestroyWindow();
    EXPECT_EQ(g_app.m_pMainWnd, nullptr);
    EXPECT_EQ(tpl.GetOnlyDocument(), nullptr);  // the document went with its view
    MSG quit;
    // The destroyed main window leaves a quit message in the queue. Taking it out is more than a
    // check: left there, it would end the next message loop run on this thread.
    EXPECT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));  // the main window's end ends the loop
}

// --- Notification bubbles ---

TEST_F(FrameworkTest, BubblesShowOverTheWindowsForTheirDuration) {
    // Loaded first, so that only the scale differs from the device's settings when they are saved
    // again.
    device::ClockSettings clock = device::LoadClockSettings();
    clock.scale = 20;  // 4 s of bubble in 0.2 s
    std::string error;
    ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    CWnd back;
    ASSERT_TRUE(back.CreateEx(0, L"AfxFrame", L"back", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr));
    const CLSID cls = {0x12345678, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    // The calls differ only in id and flags. The class id and dwID together name a notification,
    // and the removal at the end uses the same pair.
    auto add = [&](DWORD id, DWORD flags) {
        SHNOTIFICATIONDATA nd{};
        nd.cbStruct = sizeof nd;
        nd.dwID = id;
        nd.npPriority = SHNP_INFORM;
        nd.csDuration = 4;
        nd.grfFlags = flags;
        nd.clsid = cls;
        nd.hwndSink = back.m_hWnd;
        nd.pszHTML = L"<p>The update <b>failed</b>.</p>";
        nd.pszTitle = L"Update";
        nd.rgskn[0].pszTitle = L"OK";
        nd.rgskn[0].skc.wpCmd = 1289;
        nd.rgskn[1].pszTitle = L"Dismiss";
        nd.rgskn[1].skc.wpCmd = 1290;
        return SHNotificationAdd(&nd);
    };
    // Straight to the tray: no bubble.
    ASSERT_EQ(add(1, SHNF_STRAIGHTTOTRAY), ERROR_SUCCESS);
    gdi::Surface s = Shot();
    // The colour of the window behind at this point means that no bubble covers it.
    EXPECT_EQ(At(s, 10, 40), GetSysColor(COLOR_WINDOW));
    ASSERT_EQ(add(2, 0), ERROR_SUCCESS);
    s = Shot();
    EXPECT_EQ(At(s, 10, 6), GetSysColor(COLOR_ACTIVECAPTION));  // its title bar
    // The box is as tall as its one line of text.
    EXPECT_EQ(At(s, 6, 40), GetSysColor(COLOR_INFOBK));
    // The box covers y = 40 but not y = 60, which pins its height to the single line.
    EXPECT_EQ(At(s, 6, 60), GetSysColor(COLOR_WINDOW));
    EXPECT_GT(Count(s, {4, 4, 236, 120}, Dark), 20);  // its text
    // Takes a new picture on each try until the window shows again. The limit of 3000 ms is far
    // above the expected 200, so a slow machine does not fail the test.
    EXPECT_TRUE(PumpUntil([&] { return At(Shot(), 6, 40) == GetSysColor(COLOR_WINDOW); }, 3000));
    // Both are removed by hand: the end of a bubble's duration is not taken for the end of its
    // notification, and the first one never had a bubble.
    SHNotificationRemove(&cls, 1);
    SHNotificationRemove(&cls, 2);
    back.DestroyWindow();
}

// --- Threads ---

UINT Worker(LPVOID p) {
    Sleep(50);
    return *static_cast<UINT*>(p);
}

TEST_F(FrameworkTest, SelfDeletingThreadsStayWaitable) {
    UINT code = 7;
    CWinThread* t = AfxBeginThread(Worker, &code);
    ASSERT_NE(t, nullptr);
    // Copied at once, because the thread object deletes itself when the thread ends. After the
    // wait below t must not be used any more, only h.
    HANDLE h = t->m_hThread;
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    DWORD exit = 0;
    EXPECT_TRUE(GetExitCodeThread(h, &exit));
    EXPECT_EQ(exit, 7u);
    // Waiting again after the end still reports it.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);

    // Created suspended, so Worker has not begun. The wait of 100 ms is twice its pause of 50 ms
    // and would succeed if the thread were running.
    CWinThread* suspended = AfxBeginThread(Worker, &code, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    ASSERT_NE(suspended, nullptr);
    HANDLE hs = suspended->m_hThread;
    EXPECT_EQ(WaitForSingleObject(hs, 100), WAIT_TIMEOUT);
    suspended->ResumeThread();
    EXPECT_EQ(WaitForSingleObject(hs, 5000), WAIT_OBJECT_0);
}

TEST_F(FrameworkTest, DrawingObjectsAndExceptions) {
    CWnd w;
    ASSERT_TRUE(w.CreateEx(0, nullptr, L"dc", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr));
    {
        // Lives in an inner block, so the DC is released before the window is destroyed.
        CClientDC dc(&w);
        CFont font;
        ASSERT_TRUE(font.CreateFont(14, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma"));
        CFont* old = dc.SelectObject(&font);
        ASSERT_NE(old, nullptr);
        // Selecting gives back the object selected before. It must be the very CFont made above,
        // not a temporary stand for its handle.
        EXPECT_EQ(dc.SelectObject(old), &font);  // the permanent object comes back
        TEXTMETRICW tm{};
        dc.SelectObject(&font);
        dc.GetTextMetrics(&tm);
        // A positive height asks for the height of the whole character cell, so the metrics must
        // report exactly 14.
        EXPECT_EQ(tm.tmHeight, 14);
        EXPECT_EQ(tm.tmWeight, 700);
        // The font has to be out of the DC before its object goes out of scope and deletes it.
        dc.SelectObject(old);
        CBitmap bmp;
        ASSERT_TRUE(bmp.CreateBitmap(4, 4, 1, 32, nullptr));
        EXPECT_EQ(bmp.GetBitmapDimension(), CSize(4, 4));
        EXPECT_TRUE(bmp.DeleteObject());
        EXPECT_EQ(bmp.m_hObject, nullptr);
    }
    // A window DC that cannot be had throws the framework's exception.
    bool thrown = false;
    try {
        CWnd gone;
        // A handle that belongs to no window, so getting a DC for it fails in the constructor.
        gone.m_hWnd = reinterpret_cast<HWND>(0x1234);
        CClientDC dc(&gone);
    } catch (CResourceException* e) {
        thrown = true;
        // Framework exceptions are caught by pointer, and the catcher has to release them through
        // Delete.
        e->Delete();
    }
    EXPECT_TRUE(thrown);
    w.DestroyWindow();
}

TEST(FrameworkString, FormatTakesThePlatformsWideSpecifiers) {
    CString s;
    // In a wide format %s and %c take wide arguments, and a doubled percent sign gives one.
    s.Format(L"%d%% of %s, %c", 50, L"file", L'x');
    EXPECT_EQ(s, L"50% of file, x");
    // The capital %S switches to a narrow string, while %ls stays wide.
    s.Format(L"%S and %ls", "narrow", L"wide");
    EXPECT_EQ(s, L"narrow and wide");
    CString t(L"  Hello World  ");
    t.Trim();
    EXPECT_EQ(t, L"Hello World");
    EXPECT_EQ(t.Find(L"World"), 6);
    EXPECT_EQ(t.Left(5), L"Hello");
    // Asks for more than there is: of the 11 characters 5 remain from index 6, and the count of
    // 100 is cut down to them.
    EXPECT_EQ(t.Mid(6, 100), L"World");
    EXPECT_EQ(t.Right(3), L"rld");
    EXPECT_EQ(t.CompareNoCase(L"hello world"), 0);
}

}  // namespace
