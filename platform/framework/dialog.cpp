// Dialogs: windows from the templates of a resource module, the dialog
// procedure, CDialog with its modal loop, and data exchange.
#include <mutex>
#include <string>
#include <unordered_map>

#include "afxcore.h"
#include "afxwin.h"
#include "device_res.h"
#include "device_screen.h"

namespace {

// Mutex and map are made on first use and not freed, so a window destroyed while the program's
// static objects go down can still reach them.
std::mutex& FontMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Holds the font each dialog owns. FontMutex() must be held while the map is used.
std::unordered_map<HWND, HFONT>& Fonts() {
    static auto* m = new std::unordered_map<HWND, HFONT>;
    return *m;
}

/***********************************************************************
 * The dialog procedure: the background through WM_CTLCOLORDLG, the dialog
 * font, and closing as Cancel.
 */
LRESULT CALLBACK DialogProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_ERASEBKGND: {
            // Sent to the dialog itself, so its class can supply the brush and colours. Without a
            // brush the reply 0 says that the background was not erased.
            auto br = reinterpret_cast<HBRUSH>(SendMessageW(h, WM_CTLCOLORDLG, wp, reinterpret_cast<LPARAM>(h)));
            if (br == nullptr) return 0;
            RECT rc;
            GetClientRect(h, &rc);
            FillRect(reinterpret_cast<HDC>(wp), &rc, br);
            return 1;
        }
        // Posted, so that it arrives like a press of the Cancel button and ends in OnCancel once
        // the current message is finished.
        case WM_CLOSE: PostMessageW(h, WM_COMMAND, IDCANCEL, 0); return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(afx::DialogFont(h));
        case WM_SETFONT: {
            std::lock_guard<std::mutex> g(FontMutex());
            auto& f = Fonts()[h];
            // The dialog takes over the font it is given and deletes the one before, unless the
            // same handle is set again. A font shared with others must not be passed here.
            if (f != nullptr && f != reinterpret_cast<HFONT>(wp)) DeleteObject(f);
            f = reinterpret_cast<HFONT>(wp);
            return 0;
        }
        case WM_INITDIALOG: return TRUE;
        case WM_NCDESTROY: {
            std::lock_guard<std::mutex> g(FontMutex());
            // The child controls, which draw with the same font, are already destroyed at this
            // point, so it can be deleted now.
            auto it = Fonts().find(h);
            if (it != Fonts().end()) {
                if (it->second != nullptr) DeleteObject(it->second);
                Fonts().erase(it);
            }
            return DefWindowProcW(h, msg, wp, lp);
        }
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

std::once_flag g_classesOnce;

constexpr LONG_PTR kDoneMarker = 0x444F4E45;  // the Done button's user data

LRESULT CALLBACK PlainProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) { return DefWindowProcW(h, msg, wp, lp); }

}  // namespace

void afx::EnsureClasses() {
    std::call_once(g_classesOnce, [] {
        // The templates name their controls by window class, so those classes have to exist before
        // a dialog is made.
        afx::RegisterControlClasses();
        struct {
            const wchar_t* name;
            WNDPROC proc;
            HBRUSH brush;
        } classes[] = {
            {kWndClass, PlainProc, nullptr},
            {kFrameClass, PlainProc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)},
            {kViewClass, PlainProc, reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1)},
            {kDialogClass, DialogProc, nullptr},
        };
        for (const auto& c : classes) {
            WNDCLASSW wc{};
            if (GetClassInfoW(nullptr, c.name, &wc)) continue;
            wc.lpfnWndProc = c.proc;
            wc.hbrBackground = c.brush;
            wc.lpszClassName = c.name;
            // Room for the values the platform's dialog manager keeps in each dialog window.
            if (c.proc == DialogProc) wc.cbWndExtra = DLGWINDOWEXTRA;
            RegisterClassW(&wc);
        }
    });
}

HFONT afx::DialogFont(HWND dialog) {
    // Takes the lock itself, so it must not be called with FontMutex() held. Null means the dialog
    // has been given no font.
    std::lock_guard<std::mutex> g(FontMutex());
    auto it = Fonts().find(dialog);
    return it == Fonts().end() ? nullptr : it->second;
}

/***********************************************************************
 * Making a dialog window from its template. Positions and sizes are dialog
 * units of the device's dialog font; a control whose class is unknown is
 * left out and reported on the debug output.
 */
HWND afx::CreateDialogWindow(HINSTANCE module, UINT templateId, HWND parentOrOwner, bool child, CWnd* attach,
                             LPARAM initParam) {
    EnsureClasses();
    device::res::DialogTemplate t;
    if (!device::res::FindDialog(module, templateId, &t)) {
        std::wstring line = L"framework: dialog template " + std::to_wstring(templateId) + L" not found";
        OutputDebugStringW(line.c_str());
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    RECT r{t.x, t.y, t.x + t.cx, t.y + t.cy};
    MapDialogRect(nullptr, &r);
    // The dialog stays hidden until its controls exist and WM_INITDIALOG has been handled; the
    // template's own WS_VISIBLE is looked at again at the end.
    DWORD style = t.style & ~WS_VISIBLE;
    if (child)
        style = (style & ~(WS_POPUP | WS_CAPTION | WS_BORDER | WS_DLGFRAME | WS_THICKFRAME | WS_SYSMENU)) | WS_CHILD;
    else
        style = (style & ~WS_CHILD) | WS_POPUP;
    if (!child && (t.style & DS_CENTER)) {
        RECT area = device::user::GetWorkArea();
        // Moves the rectangle by the difference between the centred and the present position: a
        // dialog 200 wide in a work area from 0 to 480 gets its left edge at (480 - 200) / 2 =
        // 140.
        OffsetRect(&r, area.left + (area.right - area.left - (r.right - r.left)) / 2 - r.left,
                   area.top + (area.bottom - area.top - (r.bottom - r.top)) / 2 - r.top);
    }
    // Set around this one creation call only and cleared right after it, so that the controls made
    // below are not tied to the dialog's object.
    SetWindowInit(attach);
    HWND h = CreateWindowExW(
        t.exStyle, kDialogClass, t.caption.c_str(), style, r.left, r.top, r.right - r.left, r.bottom - r.top,
        parentOrOwner, child ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(templateId)) : nullptr, module, nullptr);
    SetWindowInit(nullptr);
    if (h == nullptr) return nullptr;

    int dpi = device::screen::Dpi();
    // Points to pixels, where adding 36 rounds to the nearest: 8 points at 96 dpi give (768 + 36)
    // / 72 = 11. The minus sign asks for a character height rather than a cell height.
    HFONT font = CreateFontW(-((t.FontPoints() * dpi + 36) / 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0,
                             t.FontFace().c_str());
    // From here on the dialog owns the font; the controls below only borrow it.
    SendMessageW(h, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

    HWND first = nullptr;
    for (const auto& item : t.items) {
        RECT cr{item.x, item.y, item.x + item.cx, item.y + item.cy};
        MapDialogRect(h, &cr);
        DWORD cstyle = (item.style | WS_CHILD) & ~WS_POPUP;
        HWND c = CreateWindowExW(item.exStyle, item.className.c_str(), item.text.c_str(), cstyle, cr.left, cr.top,
                                 cr.right - cr.left, cr.bottom - cr.top, h,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(item.id)), module, nullptr);
        if (c == nullptr) {
            std::wstring line = L"framework: dialog " + std::to_wstring(templateId) + L": control " +
                                std::to_wstring(item.id) + L" of class " + item.className + L" not made";
            OutputDebugStringW(line.c_str());
            continue;
        }
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        // Remembers the first control that can take the focus, in template order, and passes it on
        // with WM_INITDIALOG.
        if (first == nullptr && (cstyle & WS_TABSTOP) && !(cstyle & WS_DISABLED)) first = c;
    }
    // Sent once the controls are complete. A zero reply means the handler has set the focus
    // itself, and it is then left alone.
    LRESULT focus = SendMessageW(h, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), initParam);
    // The handler may have destroyed the dialog.
    if (!IsWindow(h)) return nullptr;
    if (focus && first != nullptr) SetFocus(first);
    if (t.style & WS_VISIBLE) ShowWindow(h, SW_SHOW);
    return h;
}

void afx::ApplyFullScreen(HWND dialog) {
    RECT area = device::user::GetWorkArea();
    MoveWindow(dialog, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    RECT client;
    GetClientRect(dialog, &client);
    // 28 by 18 pixels at 96 dpi, so 56 by 36 at 192.
    int w = 28 * device::screen::Dpi() / 96, h = 18 * device::screen::Dpi() / 96;
    HWND done = GetDlgItem(dialog, kDoneButtonId);
    // A template's own OK button keeps its place; the shell's Done button
    // is made once and follows the corner.
    if (done != nullptr && GetWindowLongPtrW(done, GWLP_USERDATA) != kDoneMarker) return;
    if (done == nullptr) {
        done = CreateWindowExW(0, L"BUTTON", L"ok", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, w, h, dialog,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kDoneButtonId)), nullptr, nullptr);
        if (done == nullptr) return;
        // The mark by which the next call knows this button as its own and moves it instead of
        // leaving it in place.
        SetWindowLongPtrW(done, GWLP_USERDATA, kDoneMarker);
        SendMessageW(done, WM_SETFONT, reinterpret_cast<WPARAM>(DialogFont(dialog)), FALSE);
    }
    // Two pixels from the top and right edges, in front of the other controls. It runs on each
    // call, so the button follows a change of screen size.
    SetWindowPos(done, HWND_TOP, client.right - w - 2, 2, w, h, 0);
}

// --- CDialog ---

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
ON_MESSAGE(WM_INITDIALOG, &CDialog::HandleInitDialog)
ON_MESSAGE(WM_SETTINGCHANGE, &CDialog::HandleSettingChange)
END_MESSAGE_MAP()

CDialog::CDialog() = default;

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
    // IsWindow covers a handle whose window is already gone.
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) ::DestroyWindow(m_hWnd);
}

// The result travels back to CreateDialogWindow, where FALSE keeps it from moving the focus.
LRESULT CDialog::HandleInitDialog(WPARAM, LPARAM) { return OnInitDialog(); }

LRESULT CDialog::HandleSettingChange(WPARAM, LPARAM) {
    // A full-screen dialog follows the screen.
    if (m_bFullScreen && !(GetStyle() & WS_CHILD)) afx::ApplyFullScreen(m_hWnd);
    return Default();
}

BOOL CDialog::OnInitDialog() {
    // Copies the variables to the controls. The resize after it applies only to dialogs that are
    // not child windows.
    UpdateData(FALSE);
    if (m_bFullScreen && !(GetStyle() & WS_CHILD)) afx::ApplyFullScreen(m_hWnd);
    return TRUE;
}

void CDialog::OnOK() {
    // If the values cannot be taken over, the dialog stays open.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::EndDialog(int nResult) {
    // Does not destroy the window. A modal loop sees the flag and DoModal destroys the dialog
    // afterwards; a modeless dialog is only hidden and still exists.
    m_nModalResult = nResult;
    m_bModalEnded = true;
    if (m_bInModal) {
        // Wakes the modal loop if this came from outside a message.
        if (m_hWnd != nullptr) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
    } else if (m_hWnd != nullptr) {
        ::ShowWindow(m_hWnd, SW_HIDE);
    }
}

void CDialog::GotoDlgCtrl(CWnd* pWndCtrl) {
    if (pWndCtrl != nullptr) ::SetFocus(pWndCtrl->m_hWnd);
}

// Lets the platform handle the Tab, Enter and Escape keys. TRUE means the message is used up and
// must not be dispatched again.
BOOL CDialog::PreTranslateMessage(MSG* pMsg) { return ::IsDialogMessageW(m_hWnd, pMsg); }

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDTemplate = nIDTemplate;
    m_pParentWnd = pParentWnd;
    // Returns as soon as the dialog is made, without a loop of its own; the caller's message loop
    // serves it.
    HWND owner = afx::HwndOf(pParentWnd);
    return afx::CreateDialogWindow(AfxGetResourceHandle(), nIDTemplate, owner, false, this, 0) != nullptr;
}

INT_PTR CDialog::DoModal() {
    HWND owner = afx::HwndOf(m_pParentWnd);
    // Without a parent the main window is the owner. From a child window the loop below climbs to
    // its top-level window, since disabling the child alone would leave the rest usable.
    if (owner == nullptr) {
        CWnd* main = AfxGetMainWnd();
        owner = main != nullptr ? main->GetSafeHwnd() : nullptr;
    }
    while (owner != nullptr && (::GetWindowLongW(owner, GWL_STYLE) & WS_CHILD)) owner = ::GetParent(owner);
    HWND fg = ::GetForegroundWindow();
    DWORD fgPid = 0;
    if (fg != nullptr) ::GetWindowThreadProcessId(fg, &fgPid);
    // The dialog comes to the front only when the program is in front.
    bool inFront = fg == nullptr || fgPid == ::GetCurrentProcessId();

    // Reset before the window is made, because OnInitDialog runs during creation and may already
    // call EndDialog. The loop is then skipped and that result returned. The -1 remains if the
    // window goes away without EndDialog.
    m_bModalEnded = false;
    m_nModalResult = -1;
    m_bInModal = true;
    // The owner is disabled before the dialog exists, as the platform does.
    bool ownerEnabled = owner != nullptr && ::IsWindowEnabled(owner);
    // Only an owner that was enabled is disabled, and only that one is enabled again, so an owner
    // disabled by someone else stays so.
    if (ownerEnabled) ::EnableWindow(owner, FALSE);
    HWND h = afx::CreateDialogWindow(AfxGetResourceHandle(), m_nIDTemplate, owner, false, this, 0);
    if (h == nullptr) {
        if (ownerEnabled) ::EnableWindow(owner, TRUE);
        m_bInModal = false;
        return -1;
    }
    if (!m_bModalEnded) {
        ::ShowWindow(h, inFront ? SW_SHOW : SW_SHOWNA);
        ::UpdateWindow(h);
    }
    while (!m_bModalEnded && ::IsWindow(h)) {
        MSG msg;
        // An empty queue means the program is idle, and temporary wrapper objects are cleared
        // before GetMessageW waits.
        if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
            afx::CleanTemporaryWindows();
            afx::CleanTemporaryGdiObjects();
        }
        BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0) {
            // The program is ending: leave, and let the outer loop see it.
            ::PostQuitMessage(int(msg.wParam));
            break;
        }
        if (got < 0) break;
        // A message taken by a PreTranslateMessage on the way is not dispatched.
        if (!afx::WalkPreTranslate(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // Must come before the dialog is hidden: the platform does not activate a disabled window and
    // would otherwise hand the activation to some other one.
    if (ownerEnabled) ::EnableWindow(owner, TRUE);
    // Read before hiding, which takes the front away from the dialog. The owner comes forward only
    // if the dialog was in front, so a program in the background does not push itself forward.
    bool hadFront = ::GetForegroundWindow() == h;
    if (::IsWindow(h)) {
        ::ShowWindow(h, SW_HIDE);
        ::DestroyWindow(h);
    }
    if (hadFront && owner != nullptr && ::IsWindowVisible(owner)) ::SetForegroundWindow(owner);
    m_bInModal = false;
    return m_nModalResult;
}

// --- Data exchange ---

HWND CDataExchange::PrepareCtrl(int nIDC) { return ::GetDlgItem(afx::HwndOf(m_pDlgWnd), nIDC); }

// Throws, so control does not return to the caller.
void CDataExchange::Fail() { AfxThrowUserException(); }

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (h == nullptr) return;
    // True copies from the control to the variable, false the other way.
    if (pDX->m_bSaveAndValidate) {
        value = int(::SendMessageW(h, BM_GETCHECK, 0, 0));
    } else {
        // Values outside 0 to 2 are shown as unchecked; the variable itself is not changed.
        int shown = value >= 0 && value <= 2 ? value : 0;
        ::SendMessageW(h, BM_SETCHECK, WPARAM(shown), 0);
    }
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    HWND h = pDX->PrepareCtrl(nIDC);
    if (h == nullptr) return;
    if (pDX->m_bSaveAndValidate) {
        // May be a temporary wrapper, which idle clean-up removes, so the pointer must not be
        // kept.
        CWnd* w = CWnd::FromHandle(h);
        w->GetWindowText(value);
    } else {
        ::SetWindowTextW(h, value);
    }
}
