// A small program on the framework, so that the framework is tried the way
// a real program uses it: application and single-document template, frame
// with the shell menu bar, form view with a background picture, coloured
// and painted texts and an image button, a worker thread with a modal
// progress dialog, an options dialog with data exchange, help and
// rotation. It reports what happens as "sample: ..." lines on the debug
// output.
#include <cwchar>

#include "afxcmn.h"
#include "afxext.h"
#include "afxwin.h"
#include "shmenubar.h"

namespace {

// A run goes round through these messages. The button posts START to the view, which starts the
// worker and opens the modal dialog; the worker posts PROGRESS with the percentage in wParam and
// ends with one DONE, wParam 1 for finished and 0 for cancelled. The dialog's modal loop
// dispatches them to the view.
constexpr UINT WM_SAMPLE_START = WM_APP + 1;
constexpr UINT WM_SAMPLE_PROGRESS = WM_APP + 2;
constexpr UINT WM_SAMPLE_DONE = WM_APP + 3;

void Trace(const CString& text) {
    CString line = L"sample: " + text;
    OutputDebugStringW(line);
}

// Equal sides count as portrait.
bool Landscape() { return GetSystemMetrics(SM_CXSCREEN) > GetSystemMetrics(SM_CYSCREEN); }

// A copy of a picture file as a bitmap of the same format, the way the
// image button keeps its pictures.
bool LoadPicture(const wchar_t* path, CBitmap* into) {
    HBITMAP loaded = SHLoadDIBitmap(path);
    // The target is still untouched here, so a missing file leaves the earlier picture in place.
    if (loaded == nullptr) return false;
    BITMAP bm{};
    ::GetObjectW(loaded, sizeof bm, &bm);
    into->DeleteObject();
    // CreateBitmap copies the pixels, so the loaded bitmap can be deleted right after, but not
    // before.
    BOOL ok = into->CreateBitmap(bm.bmWidth, bm.bmHeight, bm.bmPlanes, bm.bmBitsPixel, bm.bmBits);
    ::DeleteObject(loaded);
    return ok != FALSE;
}

// --- The worker ---

struct Job {
    // A plain handle, since the worker just posts to the window and must not use the view object
    // from its own thread.
    HWND view;
    // Points at the view's m_cancel, so the view must outlive the worker.
    volatile LONG* cancel;
};

// Posts and never sends: while OnCancelButton waits for this thread, the window's thread handles
// no posted messages, and a sent one would block both until the wait runs out.
UINT Work(LPVOID p) {
    // From here the worker owns the job: it copies it and frees it at once, so no later return has
    // to. OnStart frees it if no thread was started.
    Job job = *static_cast<Job*>(p);
    delete static_cast<Job*>(p);
    for (int percent = 10; percent <= 100; percent += 10) {
        // Looked at before each step, so a cancel is seen after about 30 ms. One set during the
        // last sleep comes too late, and the run still reports finished.
        if (*job.cancel) {
            ::PostMessageW(job.view, WM_SAMPLE_DONE, 0, 0);
            return 2;
        }
        Sleep(30);
        ::PostMessageW(job.view, WM_SAMPLE_PROGRESS, WPARAM(percent), 0);
    }
    ::PostMessageW(job.view, WM_SAMPLE_DONE, 1, 0);
    return 99;
}

// --- Dialogs ---

class CProgressDlg : public CDialog {
public:
    CProgressDlg() : CDialog(139) { m_bFullScreen = FALSE; }
    // Lent by OnStart; the dialog waits on it but does not close it.
    HANDLE m_hWorker = nullptr;
    volatile LONG* m_cancel = nullptr;

protected:
    BOOL OnInitDialog() override {
        // Set ahead of the base call, so that the dialog is not stretched to the full screen
        // there.
        m_bFullScreen = FALSE;
        CDialog::OnInitDialog();
        // With 0 to 100 as the range, OnProgress can pass the percentage on as the position.
        SendDlgItemMessage(1006, PBM_SETRANGE32, 0, 100);
        return TRUE;
    }
    // Sets the flag first and then holds the window's thread for up to 3 seconds. The worker's
    // DONE stays queued meanwhile and reaches the view later. OnDone also ends the dialog with 1,
    // so the result does not tell a cancel from a finish; the traces do.
    afx_msg void OnCancelButton() {
        if (m_cancel != nullptr) *m_cancel = 1;
        DWORD r = WaitForSingleObject(m_hWorker, 3000);
        Trace(r == WAIT_OBJECT_0 ? L"cancel: worker ended" : L"cancel: worker still running");
        EndDialog(1);
    }
    // Takes the message and does nothing, so the base class handler does not run for this dialog.
    afx_msg void OnSettingChange(UINT, LPCTSTR) {}
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CProgressDlg, CDialog)
ON_BN_CLICKED(1000, &CProgressDlg::OnCancelButton)
ON_WM_SETTINGCHANGE()
END_MESSAGE_MAP()

class COptionsDlg : public CDialog {
public:
    COptionsDlg() : CDialog(131) {}
    int m_remind = 0, m_auto = 0, m_sync = 0;

protected:
    // Works both ways: members to boxes when the dialog opens, boxes to members when it is
    // confirmed. After a cancel the members keep what OnOptions put in.
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Check(pDX, 1001, m_remind);
        DDX_Check(pDX, 1002, m_auto);
        DDX_Check(pDX, 1015, m_sync);
    }
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // These are pixels, not dialog units, and the width follows the screen as it is when the
        // dialog opens.
        if (CWnd* line = GetDlgItem(1013)) line->MoveWindow(0, 24, GetSystemMetrics(SM_CXSCREEN), 1, TRUE);
        return TRUE;
    }
    afx_msg void OnPaint() {
        // Made before the early return below, because it validates the window; without it WM_PAINT
        // would come again and again.
        CPaintDC dc(this);
        CWnd* title = GetDlgItem(204);
        // The hidden control lends its text and place to the bold title. If it is visible it draws
        // itself, and painting here would double the text.
        if (title == nullptr || title->IsWindowVisible()) return;
        CFont font;
        font.CreateFont(14, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
        CFont* old = dc.SelectObject(&font);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(GetSysColor(COLOR_HIGHLIGHT | SYS_COLOR_INDEX_FLAG));
        CString text;
        title->GetWindowText(text);
        CRect r;
        title->GetWindowRect(&r);
        // GetWindowRect gives screen coordinates, but the text is drawn in client coordinates.
        ScreenToClient(&r);
        dc.DrawText(text, &r, DT_WORDBREAK);
        // The font goes out of scope before the dc, and a font must not be deleted while it is
        // selected.
        dc.SelectObject(old);
    }
    afx_msg BOOL OnHelpInfo(HELPINFO*) {
        Trace(L"help in options");
        // TRUE marks the help request as handled here; the frame's own handler traces a different
        // line.
        return TRUE;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(COptionsDlg, CDialog)
ON_WM_PAINT()
ON_WM_HELPINFO()
END_MESSAGE_MAP()

// --- The image button ---

class CImageButton : public CButton {
public:
    ~CImageButton() override { m_picture.DeleteObject(); }

protected:
    // Keeps one picture and reloads it when the wanted state differs from the loaded one. If
    // loading fails, m_pressedPicture stays as it was, so the next call tries again. Mouse
    // handlers call this outside of painting, hence the client dc.
    void Draw(bool pressed) {
        const wchar_t* file = pressed ? L"\\Windows\\SampleBtn2.bmp" : L"\\Windows\\SampleBtn.bmp";
        if (m_pressedPicture != int(pressed)) {
            if (LoadPicture(file, &m_picture)) {
                m_pressedPicture = int(pressed);
                CString t;
                t.Format(L"button picture %s", file);
                Trace(t);
            }
        }
        // Without a picture the caption is left out too.
        if (m_picture.m_hObject == nullptr) return;
        CClientDC dc(this);
        CRect clip;
        dc.GetClipBox(&clip);
        CDC mem;
        mem.CreateCompatibleDC(&dc);
        CBitmap* old = mem.SelectObject(&m_picture);
        // Source and target use the same coordinates: the picture starts at the button's top left
        // corner and is not scaled.
        dc.BitBlt(clip.left, clip.top, clip.Width(), clip.Height(), &mem, clip.left, clip.top, SRCCOPY);
        mem.SelectObject(old);
        CString caption;
        caption.LoadString(129);
        CRect r;
        GetClientRect(&r);
        dc.SetTextColor(RGB(255, 255, 255));
        dc.SetBkMode(TRANSPARENT);
        dc.DrawText(caption, &r, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
    }
    // The button is drawn while erasing; OnPaint merely validates the window.
    afx_msg BOOL OnEraseBkgnd(CDC*) {
        Draw(m_pressed);
        return TRUE;
    }
    afx_msg void OnPaint() { CPaintDC dc(this); }
    afx_msg void OnLButtonDown(UINT, CPoint p) {
        m_pressed = true;
        m_last = p;
        Draw(true);
        // Keeps moves and the release coming here when the stylus leaves the button.
        SetCapture();
    }
    afx_msg void OnMouseMove(UINT, CPoint p) {
        CRect r;
        GetClientRect(&r);
        // Redraws just when the stylus crosses the edge. On a button 100 wide, a move from x 99 to
        // x 100 goes outside, as the right edge is exclusive, and shows the released picture.
        if (r.PtInRect(p) != r.PtInRect(m_last) && m_pressed) Draw(r.PtInRect(p) != FALSE);
        m_last = p;
    }
    afx_msg void OnLButtonUp(UINT, CPoint p) {
        m_pressed = false;
        CRect r;
        GetClientRect(&r);
        // Posted, so that the capture is released and the button redrawn before the modal dialog
        // opens. A sent message would not return until the dialog had ended.
        if (r.PtInRect(p)) GetParent()->PostMessage(WM_SAMPLE_START);
        if (GetCapture() != nullptr) {
            ReleaseCapture();
            Draw(false);
        }
    }
    DECLARE_MESSAGE_MAP()

    CBitmap m_picture;
    // -1 matches neither state, so the first Draw loads a picture.
    int m_pressedPicture = -1;
    bool m_pressed = false;
    CPoint m_last;
};

BEGIN_MESSAGE_MAP(CImageButton, CButton)
ON_WM_ERASEBKGND()
ON_WM_PAINT()
ON_WM_LBUTTONDOWN()
ON_WM_MOUSEMOVE()
ON_WM_LBUTTONUP()
END_MESSAGE_MAP()

// --- Document, view, frame ---

class CSampleDoc : public CDocument {
    DECLARE_DYNCREATE(CSampleDoc)
};
IMPLEMENT_DYNCREATE(CSampleDoc, CDocument)

class CSampleView : public CFormView {
    DECLARE_DYNCREATE(CSampleView)
public:
    CSampleView() : CFormView(101) {}
    ~CSampleView() override {
        if (m_background != nullptr) ::DeleteObject(m_background);
    }

protected:
    void OnInitialUpdate() override {
        CFormView::OnInitialUpdate();
        // The control exists once the form is built; from here on its messages go to CImageButton.
        m_button.SubclassDlgItem(206, this);
        LoadBackground();
        Trace(L"initial update");
    }
    void LoadBackground() {
        // The old bitmap is freed first, as this also runs after each setting change. If the load
        // fails the handle is null, and OnEraseBkgnd reports the background as not erased.
        if (m_background != nullptr) ::DeleteObject(m_background);
        m_background = SHLoadDIBitmap(Landscape() ? L"\\Windows\\SampleBgL.bmp" : L"\\Windows\\SampleBg.bmp");
        if (m_background == nullptr) Trace(L"no background");
    }
    afx_msg BOOL OnEraseBkgnd(CDC* pDC) {
        if (m_background == nullptr) return FALSE;
        CRect clip;
        pDC->GetClipBox(&clip);
        CDC mem;
        if (!mem.CreateCompatibleDC(pDC)) return FALSE;
        HGDIOBJ old = mem.SelectObject(m_background);
        CPoint scroll = GetScrollPosition();
        // The scroll position is added to the source, so the picture moves with the form: clip top
        // 10 at scroll 40 copies from row 50.
        pDC->BitBlt(clip.left, clip.top, clip.Width(), clip.Height(), &mem, clip.left + scroll.x, clip.top + scroll.y,
                    SRCCOPY);
        mem.SelectObject(old);
        return TRUE;
    }
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT kind) {
        if (kind == CTLCOLOR_STATIC) {
            if (pWnd->GetDlgCtrlID() == 211) pDC->SetTextColor(RGB(255, 0, 0));
            pDC->SetBkMode(TRANSPARENT);
            // With a hollow brush and transparent text the background picture shows through the
            // labels. It is a stock object, so nobody has to delete it.
            return static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
        }
        return CFormView::OnCtlColor(pDC, pWnd, kind);
    }
    afx_msg void OnPaint() {
        CPaintDC dc(this);
        CWnd* label = GetDlgItem(205);
        if (label == nullptr || label->IsWindowVisible()) return;
        // Made at the first paint that needs it and kept for later ones.
        if (m_bold.m_hObject == nullptr) m_bold.CreateFont(14, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
        CFont* old = dc.SelectObject(&m_bold);
        dc.SetBkMode(TRANSPARENT);
        CString text;
        text.LoadString(132);
        CRect r;
        label->GetWindowRect(&r);
        ScreenToClient(&r);
        dc.DrawText(text, &r, DT_LEFT | DT_WORDBREAK);
        dc.SelectObject(old);
    }
    afx_msg void OnSize(UINT type, int cx, int cy) {
        CScrollView::OnSize(type, cx, cy);
        CString t;
        t.Format(L"view size %dx%d", cx, cy);
        Trace(t);
    }
    afx_msg void OnSettingChange(UINT flags, LPCTSTR) {
        CString t;
        t.Format(L"settingchange %u %dx%d", flags, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        Trace(t);
        // A rotation arrives as a setting change, so the picture is chosen anew by the current
        // screen size.
        LoadBackground();
        Invalidate();
    }
    afx_msg LRESULT OnStart(WPARAM, LPARAM) {
        Trace(L"start");
        // Must come before the thread starts: a 1 left from an earlier cancel would end this run
        // at its first step.
        m_cancel = 0;
        auto* job = new Job{m_hWnd, &m_cancel};
        CWinThread* worker = AfxBeginThread(Work, job);
        if (worker == nullptr) {
            delete job;
            return 0;
        }
        CProgressDlg dlg;
        dlg.m_hWorker = worker->m_hThread;
        dlg.m_cancel = &m_cancel;
        m_progress = &dlg;
        // Runs a nested message loop: OnProgress and OnDone are called while this method is still
        // waiting here.
        INT_PTR r = dlg.DoModal();
        // The dialog is a local, so the pointer must be cleared before it goes; messages still
        // queued then find null.
        m_progress = nullptr;
        CString t;
        t.Format(L"progress dialog ended %d", int(r));
        Trace(t);
        return 0;
    }
    afx_msg LRESULT OnProgress(WPARAM percent, LPARAM) {
        // Null after the run's dialog has closed; the window handle is null while the dialog is
        // not yet created.
        if (m_progress == nullptr || m_progress->m_hWnd == nullptr) return 0;
        m_progress->SendDlgItemMessage(1006, PBM_SETPOS, percent);
        CString fmt, text;
        fmt.LoadString(137);
        // The loaded string is the format, so it must take exactly one int.
        text.Format(fmt, int(percent));
        m_progress->SetDlgItemText(1007, text);
        return 0;
    }
    afx_msg LRESULT OnDone(WPARAM ok, LPARAM) {
        Trace(ok ? L"finished" : L"cancelled");
        // After a cancel the dialog may be gone already; then the trace is all that happens.
        if (m_progress != nullptr && m_progress->m_hWnd != nullptr) m_progress->EndDialog(1);
        return 0;
    }
    afx_msg void OnOptions() {
        COptionsDlg dlg;
        CWinApp* app = AfxGetApp();
        dlg.m_remind = int(app->GetProfileInt(L"Options", L"remind", 1));
        dlg.m_auto = int(app->GetProfileInt(L"Options", L"auto", 0));
        dlg.m_sync = int(app->GetProfileInt(L"Options", L"sync", 0));
        INT_PTR r = dlg.DoModal();
        // Written whatever the result: after a cancel this stores the values just read, or the
        // defaults 1, 0, 0 if there were none.
        app->WriteProfileInt(L"Options", L"remind", dlg.m_remind);
        app->WriteProfileInt(L"Options", L"auto", dlg.m_auto);
        app->WriteProfileInt(L"Options", L"sync", dlg.m_sync);
        CString t;
        t.Format(L"options %d %d %d result %d", dlg.m_remind, dlg.m_auto, dlg.m_sync, int(r));
        Trace(t);
    }
    afx_msg void OnAbout() { Trace(L"about"); }
    DECLARE_MESSAGE_MAP()

    CImageButton m_button;
    HBITMAP m_background = nullptr;
    CFont m_bold;
    CProgressDlg* m_progress = nullptr;
    // A member, not a local of OnStart, because the worker may still read it if the wait in
    // OnCancelButton ran out.
    volatile LONG m_cancel = 0;
};
IMPLEMENT_DYNCREATE(CSampleView, CFormView)

BEGIN_MESSAGE_MAP(CSampleView, CFormView)
ON_WM_ERASEBKGND()
ON_WM_CTLCOLOR()
ON_WM_PAINT()
ON_WM_SIZE()
ON_WM_SETTINGCHANGE()
ON_MESSAGE(WM_SAMPLE_START, &CSampleView::OnStart)
ON_MESSAGE(WM_SAMPLE_PROGRESS, &CSampleView::OnProgress)
ON_MESSAGE(WM_SAMPLE_DONE, &CSampleView::OnDone)
ON_COMMAND(32771, &CSampleView::OnOptions)
ON_COMMAND(32772, &CSampleView::OnAbout)
END_MESSAGE_MAP()

class CSampleFrame : public CFrameWnd {
    DECLARE_DYNCREATE(CSampleFrame)

protected:
    afx_msg int OnCreate(LPCREATESTRUCT cs) {
        // Returning -1 makes the creation of the window fail, here and for a missing menu bar
        // below.
        if (CFrameWnd::OnCreate(cs) == -1) return -1;
        SHMENUBARINFO mbi{};
        mbi.cbSize = sizeof mbi;
        mbi.hwndParent = m_hWnd;
        mbi.dwFlags = SHCMBF_HIDESIPBUTTON;
        mbi.nToolBarId = 128;
        mbi.hInstRes = AfxGetResourceHandle();
        if (!SHCreateMenuBar(&mbi)) {
            Trace(L"no menu bar");
            return -1;
        }
        return 0;
    }
    afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized) {
        CString t;
        t.Format(L"activate %u", state);
        Trace(t);
        CFrameWnd::OnActivate(state, other, minimized);
    }
    afx_msg BOOL OnHelpInfo(HELPINFO*) {
        Trace(L"help");
        return TRUE;
    }
    // Taken at the frame, so the command just traces and makes no new document.
    afx_msg void OnNew() { Trace(L"new"); }
    DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(CSampleFrame, CFrameWnd)

BEGIN_MESSAGE_MAP(CSampleFrame, CFrameWnd)
ON_WM_CREATE()
ON_WM_ACTIVATE()
ON_WM_HELPINFO()
ON_COMMAND(ID_FILE_NEW, &CSampleFrame::OnNew)
END_MESSAGE_MAP()

// The frame is made hidden; the application shows it.
class CSampleTemplate : public CSingleDocTemplate {
public:
    using CSingleDocTemplate::CSingleDocTemplate;
    CDocument* OpenDocumentFile(LPCTSTR path, BOOL) override {
        // FALSE replaces the caller's wish to show the frame; InitInstance shows or hides it once.
        return CSingleDocTemplate::OpenDocumentFile(path, FALSE);
    }
};

class CSampleApp : public CWinApp {
public:
    BOOL InitApplication() override {
        Trace(L"init application");
        return CWinApp::InitApplication();
    }
    BOOL InitInstance() override {
        SHInitExtraControls();
        // Comes before any profile access, since OnOptions reads and writes its values under this
        // key.
        SetRegistryKey(L"FwSampleKey");
        AddDocTemplate(new CSampleTemplate(128, RUNTIME_CLASS(CSampleDoc), RUNTIME_CLASS(CSampleFrame),
                                           RUNTIME_CLASS(CSampleView)));
        CCommandLineInfo info;
        ParseCommandLine(info);
        // Needs the template added above: it creates document, frame and view, and with them
        // m_pMainWnd used below.
        if (!ProcessShellCommand(info)) return FALSE;
        // A plain argument is parsed as the file name; the word "hidden" serves as a switch here.
        bool hidden = info.m_strFileName == L"hidden";
        m_pMainWnd->ShowWindow(hidden ? SW_HIDE : SW_SHOW);
        m_pMainWnd->UpdateWindow();
        Trace(hidden ? L"started hidden" : L"started visible");
        return TRUE;
    }
    int ExitInstance() override {
        Trace(L"exit");
        return CWinApp::ExitInstance();
    }
};

// The constructor registers the application before the program's entry point runs, and the
// framework finds it that way.
CSampleApp theApp;

}  // namespace
