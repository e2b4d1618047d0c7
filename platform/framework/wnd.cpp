// Command targets and windows: message maps, the map of window objects,
// attaching at creation, subclassing and the framework's window procedure.
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "afxcore.h"
#include "afxwin.h"

// --- Command targets ---

const CRuntimeClass CCmdTarget::classCCmdTarget = {"CCmdTarget", int(sizeof(CCmdTarget)), nullptr,
                                                   RUNTIME_CLASS(CObject)};
CRuntimeClass* CCmdTarget::GetRuntimeClass() const { return RUNTIME_CLASS(CCmdTarget); }

// The table ends at the entry whose pfn is null, and the null base pointer ends the chain that
// FindEntry climbs. Derived maps reach this one through their pfnGetBaseMap.
const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks from the map of the object's real class up through the base maps and returns the first
// match, so an entry in a derived class hides one for the same message further up. The code and id
// arguments count for WM_COMMAND and WM_NOTIFY alone; an entry with nID 100 and nLastID 110 then
// takes id 105.
const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(UINT message, UINT code, UINT id) const {
    bool command = message == WM_COMMAND || message == WM_NOTIFY;
    for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
        // A null pfn is the end mark, so a real entry without a handler would cut off the entries
        // after it.
        for (const AFX_MSGMAP_ENTRY* e = map->lpEntries; e->pfn != nullptr; ++e) {
            if (e->nMessage != message) continue;
            if (command && (e->nCode != code || id < e->nID || id > e->nLastID)) continue;
            return e;
        }
    }
    return nullptr;
}

// TRUE means that an entry was found and run; the handler's own result in r is dropped. The
// handler gets the id and code packed into wParam again and an lParam of 0, so the control's
// handle does not reach it.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void*, void*) {
    const AFX_MSGMAP_ENTRY* e = FindEntry(WM_COMMAND, UINT(nCode), nID);
    if (e == nullptr) return FALSE;
    LRESULT r = 0;
    e->pfn(this, WM_COMMAND, MAKEWPARAM(nID, nCode), 0, &r);
    return TRUE;
}

// --- The map of window objects ---

namespace afx {

namespace {

// The mutex and the map below are allocated once and not deleted, so a window object destroyed
// during static destruction can still look itself up.
std::mutex& PermMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::unordered_map<HWND, CWnd*>& Permanent() {
    static auto* m = new std::unordered_map<HWND, CWnd*>;
    return *m;
}

// Temporary objects belong to the thread that made them, as on the
// platform, so that an idle thread never frees another thread's.
struct TempWnds {
    // Owns the objects that FromHandle makes for windows without a permanent object.
    std::unordered_map<HWND, std::unique_ptr<CWnd>> map;
    ~TempWnds() {
        // With the handle cleared, ~CWnd skips its teardown when the map then deletes the objects,
        // and the windows live on.
        for (auto& [h, w] : map) w->m_hWnd = nullptr;
    }
};
thread_local TempWnds t_temps;

// The object waiting for its window. CWnd::CreateEx sets it through SetWindowInit and CreateHook
// takes it, both on the creating thread.
thread_local CWnd* t_pWndInit = nullptr;
// Messages in progress on this thread, innermost last. A handler that sends another message to a
// framework window pushes a second frame, and the first is current again after the pop.
thread_local std::vector<MsgFrame> t_msgStack;

// Ties the pending object to the window being created, so that messages sent during creation
// already reach it. Without a pending object the window is left as it is.
void CreateHook(HWND hwnd, const CREATESTRUCTW*) {
    CWnd* w = t_pWndInit;
    if (w == nullptr || w->m_hWnd != nullptr) return;
    // Cleared before hooking, so that windows created by this object's handlers while
    // CreateWindowExW is still running are not tied to the same object.
    t_pWndInit = nullptr;
    HookWindow(w, hwnd);
}

// Constructed during static initialisation, which puts the hook in place without an explicit call.
struct Install {
    Install() { device::user::SetCreateHook(&CreateHook); }
} g_install;

}  // namespace

void SetWindowInit(CWnd* wnd) { t_pWndInit = wnd; }

// Enters the object in the permanent map and then routes the window's messages to AfxWndProc. The
// map entry and m_hWnd come first, because AfxWndProc finds the object through the map as soon as
// it is installed. An existing entry for the handle is overwritten, so SubclassWindow checks for
// one before calling.
void HookWindow(CWnd* wnd, HWND hwnd) {
    {
        std::lock_guard<std::mutex> g(PermMutex());
        Permanent()[hwnd] = wnd;
    }
    wnd->m_hWnd = hwnd;
    auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(hwnd, GWLP_WNDPROC));
    // A window whose class already uses AfxWndProc keeps m_pfnSuper as it is. Saving AfxWndProc
    // there would make DefWindowProc call back into it without end.
    if (old != &AfxWndProc) {
        wnd->m_pfnSuper = old;
        SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc));
    }
}

void Unmap(HWND hwnd) {
    std::lock_guard<std::mutex> g(PermMutex());
    Permanent().erase(hwnd);
}

// Points into the vector, so a later push may move the frame. Default reads the fields it needs
// before the call that could push one.
const MsgFrame* CurrentMessage() { return t_msgStack.empty() ? nullptr : &t_msgStack.back(); }

// Frees the calling thread's temporary objects whose windows are gone, so pointers from FromHandle
// should not be kept across this call. Objects of live windows stay.
void CleanTemporaryWindows() {
    auto& m = t_temps.map;
    for (auto it = m.begin(); it != m.end();) {
        if (!::IsWindow(it->first)) {
            it->second->m_hWnd = nullptr;
            it = m.erase(it);
        } else {
            ++it;
        }
    }
}

// Push and pop are bound to a scope so that the stack stays balanced when a handler throws.
MessageScope::MessageScope(HWND h, UINT m, WPARAM w, LPARAM l) { t_msgStack.push_back({h, m, w, l}); }
MessageScope::~MessageScope() { t_msgStack.pop_back(); }

// Reads the exception without releasing it; the caller still has to call Delete.
void TraceException(const wchar_t* where, CException* e) {
    std::wstring line = L"framework: " + std::wstring(e->Name()) + L" in " + where;
    OutputDebugStringW(line.c_str());
}

}  // namespace afx

// --- CWnd ---

CObject* CWnd::CreateObject() { return new CWnd; }
const CRuntimeClass CWnd::classCWnd = {"CWnd", int(sizeof(CWnd)), &CWnd::CreateObject, RUNTIME_CLASS(CCmdTarget)};
CRuntimeClass* CWnd::GetRuntimeClass() const { return RUNTIME_CLASS(CWnd); }

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    static const AFX_MSGMAP_ENTRY entries[] = {{0, 0, 0, 0, nullptr}};
    static const AFX_MSGMAP map = {&CCmdTarget::GetThisMessageMap, &entries[0]};
    return &map;
}
const AFX_MSGMAP* CWnd::GetMessageMap() const { return GetThisMessageMap(); }

CWnd::CWnd() = default;

CWnd::~CWnd() {
    // Temporary objects and the wrapper in SendMessageToDescendants are not in the permanent map,
    // so they do not take their window down. By this point the derived parts are destroyed, and
    // virtual calls made while the window goes down end in CWnd's own versions.
    if (m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this) {
        // The object goes first: take the window down with it, as the
        // platform's framework does.
        HWND h = m_hWnd;
        if (::IsWindow(h)) ::DestroyWindow(h);
        // When the window runs AfxWndProc, WM_NCDESTROY has already cleared m_hWnd. This covers
        // the rest, such as a window bound by Attach or one that was already gone.
        if (m_hWnd != nullptr) {
            afx::Unmap(m_hWnd);
            m_hWnd = nullptr;
        }
    }
}

// The lock covers the lookup alone; the caller relies on the object living for as long as it uses
// the pointer.
CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (hWnd == nullptr) return nullptr;
    std::lock_guard<std::mutex> g(afx::PermMutex());
    auto it = afx::Permanent().find(hWnd);
    return it == afx::Permanent().end() ? nullptr : it->second;
}

// Prefers the permanent object, then this thread's temporary one, and makes a temporary one if
// neither exists, so a handle other than null gives an object. The temporary map owns what is made
// here: callers must not delete it.
CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == nullptr) return nullptr;
    if (CWnd* p = FromHandlePermanent(hWnd)) return p;
    auto& m = afx::t_temps.map;
    auto it = m.find(hWnd);
    if (it != m.end()) return it->second.get();
    auto w = std::make_unique<CWnd>();
    w->m_hWnd = hWnd;
    CWnd* p = w.get();
    m.emplace(hWnd, std::move(w));
    return p;
}

// Binds the handle for lookups without touching the window procedure, so messages do not start
// flowing to this object; SubclassWindow does that. Refuses a null handle, an object that already
// has a window and a window that already has an object.
BOOL CWnd::Attach(HWND hWndNew) {
    if (hWndNew == nullptr || m_hWnd != nullptr || FromHandlePermanent(hWndNew) != nullptr) return FALSE;
    // PermMutex is not recursive, so the lookup above has to be finished before the lock is taken
    // here.
    std::lock_guard<std::mutex> g(afx::PermMutex());
    afx::Permanent()[hWndNew] = this;
    m_hWnd = hWndNew;
    return TRUE;
}

// The window lives on and keeps its procedure. If that is AfxWndProc, it finds no object from now
// on and falls back to DefWindowProcW.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (h != nullptr) afx::Unmap(h);
    m_hWnd = nullptr;
    return h;
}

// Repeating the call for the same pair succeeds without hooking twice. Otherwise both sides must
// be free.
BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (hWnd == nullptr) return FALSE;
    if (m_hWnd == hWnd && FromHandlePermanent(hWnd) == this) return TRUE;
    if (m_hWnd != nullptr || FromHandlePermanent(hWnd) != nullptr) return FALSE;
    afx::HookWindow(this, hWnd);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    HWND h = ::GetDlgItem(afx::HwndOf(pParent), int(nID));
    return h != nullptr && SubclassWindow(h);
}

// Puts the saved procedure back while m_hWnd is still set, then unbinds. With no saved procedure
// the window keeps the one it has.
HWND CWnd::UnsubclassWindow() {
    if (m_hWnd == nullptr) return nullptr;
    if (m_pfnSuper != nullptr) SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

// An override may change the structure, and CreateEx creates from the changed values. Returning
// FALSE cancels the creation.
BOOL CWnd::PreCreateWindow(CREATESTRUCT&) { return TRUE; }

BOOL CWnd::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect, CWnd* pParentWnd,
                  UINT nID, CCreateContext* pContext) {
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | WS_CHILD, rect, pParentWnd, nID, pContext);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                    CWnd* pParentWnd, UINT nID, LPVOID lpParam) {
    // Turns edges into a size: {10, 20, 110, 70} becomes position 10, 20 and size 100 by 50. The
    // id travels in the menu argument, as the platform expects for child windows.
    return CreateEx(dwExStyle, lpszClassName, lpszWindowName, dwStyle, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, afx::HwndOf(pParentWnd),
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpParam);
}

BOOL CWnd::CreateEx(DWORD dwExStyle, LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, int x, int y,
                    int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu, LPVOID lpParam) {
    afx::EnsureClasses();
    CREATESTRUCT cs{};
    cs.dwExStyle = dwExStyle;
    cs.lpszClass = lpszClassName != nullptr ? lpszClassName : afx::kWndClass;
    cs.lpszName = lpszWindowName;
    cs.style = LONG(dwStyle);
    cs.x = x, cs.y = y, cs.cx = nWidth, cs.cy = nHeight;
    cs.hwndParent = hWndParent;
    cs.hMenu = nIDorHMenu;
    cs.hInstance = AfxGetInstanceHandle();
    cs.lpCreateParams = lpParam;
    if (!PreCreateWindow(cs)) {
        // A class that deletes itself in PostNcDestroy is freed on this path too, so the caller
        // must not count on the object after FALSE.
        PostNcDestroy();
        return FALSE;
    }
    afx::SetWindowInit(this);
    HWND h = ::CreateWindowExW(cs.dwExStyle, cs.lpszClass, cs.lpszName, DWORD(cs.style), cs.x, cs.y, cs.cx, cs.cy,
                               cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // If creation failed before the hook ran, the object would still be pending and would be tied
    // to the next window made on this thread. From here on no member is touched, because
    // PostNcDestroy may already have deleted the object.
    afx::SetWindowInit(nullptr);
    if (h == nullptr) {
        // A window that was made and failed its creation has gone through
        // WM_NCDESTROY already.
        return FALSE;
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr) return FALSE;
    return ::DestroyWindow(m_hWnd);
}

// The last call AfxWndProc makes on the object, so an override may delete it here.
void CWnd::PostNcDestroy() {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    if (!OnWndMsg(message, wParam, lParam, &r)) r = DefWindowProc(message, wParam, lParam);
    return r;
}

// FALSE tells WindowProc to go on to DefWindowProc, and *pResult is then left untouched. Commands
// and notifications take their own routes, since their entries also match on code and id.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    LRESULT r = 0;
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        if (pResult) *pResult = 0;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        if (!OnNotify(wParam, lParam, &r)) return FALSE;
        if (pResult) *pResult = r;
        return TRUE;
    }
    // The control colour messages share one map key. WM_CTLCOLOREDIT is looked up as WM_CTLCOLOR,
    // but the handler still gets the original message number and can tell them apart.
    UINT key = message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC ? UINT(WM_CTLCOLOR) : message;
    const AFX_MSGMAP_ENTRY* e = FindEntry(key, 0, 0);
    if (e == nullptr) return FALSE;
    e->pfn(this, message, wParam, lParam, &r);
    if (pResult) *pResult = r;
    return TRUE;
}

// A subclassed window goes on to the procedure it had before, which keeps a control's native
// behaviour; other windows get the system default.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_pfnSuper != nullptr) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
}

// The low word is the id and the high word the notification code: 0x00010064 gives id 100 and code
// 1.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM) {
    UINT id = LOWORD(wParam);
    int code = HIWORD(wParam);
    return OnCmdMsg(id, code, nullptr, nullptr);
}

// Matches on the header's code and sender id. The handler gets idFrom as its wParam, and the whole
// structure through lParam.
BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr == nullptr) return FALSE;
    const AFX_MSGMAP_ENTRY* e = FindEntry(WM_NOTIFY, hdr->code, UINT(hdr->idFrom));
    if (e == nullptr) return FALSE;
    LRESULT r = 0;
    e->pfn(this, WM_NOTIFY, hdr->idFrom, lParam, &r);
    if (pResult) *pResult = r;
    return TRUE;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

// Runs the default handling for the message now being processed, with its original parameters.
// Outside a message there is nothing to repeat and the answer is 0.
LRESULT CWnd::Default() {
    const afx::MsgFrame* f = afx::CurrentMessage();
    if (f == nullptr) return 0;
    return DefWindowProc(f->message, f->wParam, f->lParam);
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL bDeep, BOOL bOnlyPerm) {
    for (HWND child : device::user::LocalChildren(m_hWnd)) {
        // bOnlyPerm filters who receives the message, not where the walk goes: the children of a
        // skipped window are still visited.
        if (!bOnlyPerm || FromHandlePermanent(child) != nullptr) ::SendMessageW(child, message, wParam, lParam);
        // The message may have destroyed the child, so it is tested again before going down.
        if (bDeep && ::IsWindow(child)) {
            CWnd tmp;
            // The wrapper borrows the handle for the recursion without entering a map, and gives
            // it up before it is destroyed.
            tmp.m_hWnd = child;
            tmp.SendMessageToDescendants(message, wParam, lParam, bDeep, bOnlyPerm);
            tmp.m_hWnd = nullptr;
        }
    }
}

BOOL CWnd::ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags) {
    DWORD style = GetStyle();
    // Removal comes before adding, so a bit given in both ends up set.
    DWORD next = (style & ~dwRemove) | dwAdd;
    if (next == style) return FALSE;
    ::SetWindowLongW(m_hWnd, GWL_STYLE, LONG(next));
    // The size, move and order flags keep the window in place; the call serves to apply nFlags,
    // for example SWP_FRAMECHANGED.
    if (nFlags != 0) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | nFlags);
    return TRUE;
}

BOOL CWnd::SetWindowPos(const CWnd* pWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    HWND after = pWndInsertAfter == nullptr ? HWND_TOP : pWndInsertAfter->m_hWnd;
    return ::SetWindowPos(m_hWnd, after, x, y, cx, cy, nFlags);
}

// Treats the rectangle as two points, left/top and right/bottom, and converts them one after the
// other. ScreenToClient does the reverse in the same way.
void CWnd::ClientToScreen(LPRECT lpRect) const {
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
}

void CWnd::ScreenToClient(LPRECT lpRect) const {
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(lpRect) + 1);
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    RECT area;
    HWND owner = pAlternateOwner ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    if (owner != nullptr && !(GetStyle() & WS_CHILD))
        ::GetWindowRect(owner, &area);
    else if (HWND parent = ::GetParent(m_hWnd); parent != nullptr && (GetStyle() & WS_CHILD))
        ::GetClientRect(parent, &area);
    else
        area = device::user::GetWorkArea();
    RECT r;
    ::GetWindowRect(m_hWnd, &r);
    int w = r.right - r.left, h = r.bottom - r.top;
    int x = area.left + (area.right - area.left - w) / 2, y = area.top + (area.bottom - area.top - h) / 2;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::GetScrollPos(int) const { return 0; }

// Climbs while the window has WS_CHILD, so a window without that style is its own answer. The
// result may be a temporary object.
CWnd* CWnd::GetTopLevelParent() const {
    HWND h = m_hWnd;
    while (h != nullptr && (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) {
        HWND p = ::GetParent(h);
        if (p == nullptr) break;
        h = p;
    }
    return FromHandle(h);
}

CFrameWnd* CWnd::GetParentFrame() const {
    for (HWND h = ::GetParent(m_hWnd); h != nullptr; h = ::GetParent(h)) {
        // A temporary object is a plain CWnd and could not pass the CFrameWnd test, so the
        // permanent map is enough. The test comes before the style check, so that a top-level
        // frame is found before the climb stops there.
        CWnd* w = FromHandlePermanent(h);
        if (w != nullptr && w->IsKindOf(RUNTIME_CLASS(CFrameWnd))) return static_cast<CFrameWnd*>(w);
        if (!(::GetWindowLongW(h, GWL_STYLE) & WS_CHILD)) break;
    }
    return nullptr;
}

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(::GetDlgItem(m_hWnd, nID)); }

void CWnd::GetWindowText(CString& rString) const {
    int n = ::GetWindowTextLengthW(m_hWnd);
    // One extra, zeroed character keeps the text terminated, also when the window has none.
    std::vector<WCHAR> buf(size_t(n) + 1);
    ::GetWindowTextW(m_hWnd, buf.data(), n + 1);
    rString = buf.data();
}

void CWnd::SetFont(CFont* pFont, BOOL bRedraw) {
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(afx::HandleOf(pFont)), bRedraw);
}

CFont* CWnd::GetFont() const {
    auto h = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    // A window answers WM_GETFONT with null when it uses the system font, and that is passed on as
    // null.
    return h != nullptr ? CFont::FromHandle(h) : nullptr;
}

// A CUserException thrown in DoDataExchange ends the exchange; it is released here and reported as
// FALSE. Other exceptions pass through to the caller.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (CUserException* e) {
        e->Delete();
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// The handlers' own behaviour is the window procedure's.
int CWnd::OnCreate(LPCREATESTRUCT) { return int(Default()); }
// These handlers ignore their parameters: Default takes the message from the stack, so values an
// override changes before calling its base do not reach the window procedure.
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnPaint() { Default(); }
BOOL CWnd::OnEraseBkgnd(CDC*) { return BOOL(Default()); }
void CWnd::OnActivate(UINT, CWnd*, BOOL) { Default(); }
void CWnd::OnSettingChange(UINT, LPCTSTR) { Default(); }
HBRUSH CWnd::OnCtlColor(CDC*, CWnd*, UINT) { return reinterpret_cast<HBRUSH>(Default()); }
void CWnd::OnLButtonDown(UINT, CPoint) { Default(); }
void CWnd::OnLButtonUp(UINT, CPoint) { Default(); }
void CWnd::OnLButtonDblClk(UINT, CPoint) { Default(); }
void CWnd::OnMouseMove(UINT, CPoint) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
BOOL CWnd::OnHelpInfo(HELPINFO*) { return BOOL(Default()); }
void CWnd::OnShowWindow(BOOL, UINT) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnKillFocus(CWnd*) { Default(); }
void CWnd::OnKeyDown(UINT, UINT, UINT) { Default(); }

/***********************************************************************
 *           AfxWndProc
 *
 * The procedure of every window the framework holds: hands the message to
 * the object and, once the window is gone, lets the object go. A framework
 * exception that escapes a handler is traced and the message answers 0.
 */
LRESULT AfxWndProc(HWND hWnd, UINT nMsg, WPARAM wParam, LPARAM lParam) {
    CWnd* w = CWnd::FromHandlePermanent(hWnd);
    if (w == nullptr) return ::DefWindowProcW(hWnd, nMsg, wParam, lParam);
    LRESULT r = 0;
    {
        // The frame is what Default reads. Its block ends before the object is let go below.
        afx::MessageScope scope(hWnd, nMsg, wParam, lParam);
        try {
            r = w->WindowProc(nMsg, wParam, lParam);
        } catch (CException* e) {
            afx::TraceException(L"a window procedure", e);
            e->Delete();
            r = 0;
        }
    }
    // Done after the object has handled the message, so its handlers still see a valid m_hWnd.
    // PostNcDestroy must stay last, since it may delete w; the answer is in a local and survives
    // that.
    if (nMsg == WM_NCDESTROY) {
        afx::Unmap(hWnd);
        w->m_hWnd = nullptr;
        w->m_pfnSuper = nullptr;
        afx::WindowGone(w);
        w->PostNcDestroy();
    }
    return r;
}
