// The framework's message maps and command targets.
#pragma once

#include "afxbase.h"

// --- Message maps ---
// Each entry matches a message (and for WM_COMMAND / WM_NOTIFY a code and
// an id range) and calls its handler through a small adapter that unpacks
// the parameters as the platform's framework does.
typedef bool (*AFX_PMSG_THUNK)(CCmdTarget* target, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
// One row of a map. The entry macros set nID and nLastID to the same id for a single command or
// control and to the two ends for a range; rows for plain messages leave the code and the ids 0.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    // Null in the closing row that END_MESSAGE_MAP adds. The table carries no count, so that row
    // marks its end.
    AFX_PMSG_THUNK pfn;
};
struct AFX_MSGMAP {
    // A function rather than a pointer to the map, so that a map can refer to its base without
    // depending on the order in which source files initialise their statics.
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// The static function gives the map of one fixed class, which a derived map needs for its base
// link; the virtual one gives the map of the object's real class. The macro leaves the access at
// protected for whatever follows it in the class.
#define DECLARE_MESSAGE_MAP()                     \
protected:                                        \
    static const AFX_MSGMAP* GetThisMessageMap(); \
    const AFX_MSGMAP* GetMessageMap() const override;

// Opens GetThisMessageMap and its table and leaves both open, so the entry macros and
// END_MESSAGE_MAP must follow. AFX_THUNK casts to the ThisClass typedef, and because the adapters
// are written inside a member function they can call protected handlers.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                        \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
        typedef theClass ThisClass;                                                   \
        typedef baseClass TheBaseClass;                                               \
        static_assert(sizeof(ThisClass) > 0, "complete class");                       \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// With BEGIN_MESSAGE_MAP(CView, CWnd) the link stored here is &CWnd::GetThisMessageMap, so a
// search that finds nothing in CView's rows can go on in CWnd's.
#define END_MESSAGE_MAP()                                                                         \
    { 0, 0, 0, 0, nullptr }                                                                       \
    }                                                                                             \
    ;                                                                                             \
    static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
    return &messageMap;                                                                           \
    }

// The lambda captures nothing, which lets it convert to the plain function pointer in pfn. The
// static_cast is unchecked: it relies on a row being reached through the map of the target's own
// class or of one of its bases. The message's result travels through _r, apart from the returned
// true.
#define AFX_THUNK(body)                                                      \
    [](CCmdTarget* _t, UINT _m, WPARAM _w, LPARAM _l, LRESULT* _r) -> bool { \
        (void)_m, (void)_w, (void)_l;                                        \
        ThisClass* _p = static_cast<ThisClass*>(_t);                         \
        body;                                                                \
        return true;                                                         \
    }

#define ON_COMMAND(id, memberFxn)                                                            \
    { WM_COMMAND, CN_COMMAND, UINT(id), UINT(id), AFX_THUNK((_p->*(memberFxn))(); *_r = 0) } \
    ,
// The handler gets the id from the low word of wParam, so one function can serve the whole range:
// with ids 100 to 109, command 104 calls it with 104.
#define ON_COMMAND_RANGE(id, idLast, memberFxn)                                                                  \
    { WM_COMMAND, CN_COMMAND, UINT(id), UINT(idLast), AFX_THUNK((_p->*(memberFxn))(UINT(LOWORD(_w))); *_r = 0) } \
    ,
#define ON_CONTROL(wNotifyCode, id, memberFxn)                                                      \
    { WM_COMMAND, UINT(wNotifyCode), UINT(id), UINT(id), AFX_THUNK((_p->*(memberFxn))(); *_r = 0) } \
    ,
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
// No result is set here, unlike in the ON_COMMAND rows: the handler receives _r and has to write
// the result itself.
#define ON_NOTIFY(wNotifyCode, id, memberFxn) \
    {WM_NOTIFY, UINT(wNotifyCode), UINT(id), UINT(id), AFX_THUNK((_p->*(memberFxn))(reinterpret_cast<NMHDR*>(_l), _r))},
#define ON_MESSAGE(message, memberFxn) {UINT(message), 0, 0, 0, AFX_THUNK(*_r = (_p->*(memberFxn))(_w, _l))},

#define ON_WM_CREATE() {WM_CREATE, 0, 0, 0, AFX_THUNK(*_r = _p->OnCreate(reinterpret_cast<LPCREATESTRUCT>(_l)))},
#define ON_WM_DESTROY()                                          \
    { WM_DESTROY, 0, 0, 0, AFX_THUNK(_p->OnDestroy(); *_r = 0) } \
    ,
#define ON_WM_CLOSE()                                        \
    { WM_CLOSE, 0, 0, 0, AFX_THUNK(_p->OnClose(); *_r = 0) } \
    ,
// The new client size is packed in lParam: 0x00C80140 gives cx 320 from the low word and cy 200
// from the high word.
#define ON_WM_SIZE()                                                                                     \
    { WM_SIZE, 0, 0, 0, AFX_THUNK(_p->OnSize(UINT(_w), SHORT(LOWORD(_l)), SHORT(HIWORD(_l))); *_r = 0) } \
    ,
#define ON_WM_PAINT()                                        \
    { WM_PAINT, 0, 0, 0, AFX_THUNK(_p->OnPaint(); *_r = 0) } \
    ,
#define ON_WM_ERASEBKGND() \
    {WM_ERASEBKGND, 0, 0, 0, AFX_THUNK(*_r = _p->OnEraseBkgnd(CDC::FromHandle(reinterpret_cast<HDC>(_w))))},
#define ON_WM_ACTIVATE()                                                                                             \
    {                                                                                                                \
        WM_ACTIVATE, 0, 0, 0,                                                                                        \
            AFX_THUNK(_p->OnActivate(LOWORD(_w), CWnd::FromHandle(reinterpret_cast<HWND>(_l)), HIWORD(_w)); *_r = 0) \
    }                                                                                                                \
    ,
#define ON_WM_SETTINGCHANGE()                                                                                       \
    { WM_SETTINGCHANGE, 0, 0, 0, AFX_THUNK(_p->OnSettingChange(UINT(_w), reinterpret_cast<LPCTSTR>(_l)); *_r = 0) } \
    ,
// The platform sends a separate message for each kind of control, and the offset from the first of
// them is the kind: WM_CTLCOLORSTATIC (0x138) less WM_CTLCOLORMSGBOX (0x132) gives 6. The adapter
// must therefore be called with the message as it was sent, not with WM_CTLCOLOR.
#define ON_WM_CTLCOLOR()                                                                                    \
    {WM_CTLCOLOR, 0, 0, 0,                                                                                  \
     AFX_THUNK(*_r = reinterpret_cast<LRESULT>(_p->OnCtlColor(CDC::FromHandle(reinterpret_cast<HDC>(_w)),   \
                                                              CWnd::FromHandle(reinterpret_cast<HWND>(_l)), \
                                                              UINT(_m - WM_CTLCOLORMSGBOX))))},
#define AFX_MOUSE_ENTRY(msg, fn)                                       \
    { msg, 0, 0, 0, AFX_THUNK(_p->fn(UINT(_w), CPoint(_l)); *_r = 0) } \
    ,
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_TIMER()                                                    \
    { WM_TIMER, 0, 0, 0, AFX_THUNK(_p->OnTimer(UINT_PTR(_w)); *_r = 0) } \
    ,
#define ON_WM_HELPINFO() {WM_HELP, 0, 0, 0, AFX_THUNK(*_r = _p->OnHelpInfo(reinterpret_cast<HELPINFO*>(_l)))},
#define ON_WM_SHOWWINDOW()                                                               \
    { WM_SHOWWINDOW, 0, 0, 0, AFX_THUNK(_p->OnShowWindow(BOOL(_w), UINT(_l)); *_r = 0) } \
    ,
// wParam is the window that loses the focus; in WM_KILLFOCUS below it is the one that gains it.
#define ON_WM_SETFOCUS()                                                                                       \
    { WM_SETFOCUS, 0, 0, 0, AFX_THUNK(_p->OnSetFocus(CWnd::FromHandle(reinterpret_cast<HWND>(_w))); *_r = 0) } \
    ,
#define ON_WM_KILLFOCUS()                                                                                        \
    { WM_KILLFOCUS, 0, 0, 0, AFX_THUNK(_p->OnKillFocus(CWnd::FromHandle(reinterpret_cast<HWND>(_w))); *_r = 0) } \
    ,
#define ON_WM_KEYDOWN()                                                                          \
    { WM_KEYDOWN, 0, 0, 0, AFX_THUNK(_p->OnKeyDown(UINT(_w), LOWORD(_l), HIWORD(_l)); *_r = 0) } \
    ,

// --- Command targets ---
class CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
public:
    // Looks nID up in the message map (ON_COMMAND, ON_CONTROL). pExtra and
    // pHandlerInfo are kept for the platform's signature and are not used.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    // Virtual so that a lookup on a base pointer starts at the map of the object's most derived
    // class.
    virtual const AFX_MSGMAP* GetMessageMap() const;
    // Finds the entry for a message; for WM_COMMAND and WM_NOTIFY also by
    // code and id.
    const AFX_MSGMAP_ENTRY* FindEntry(UINT message, UINT code, UINT id) const;
    // Lets CWnd use the protected lookup on targets other than itself; deriving from this class
    // would not be enough for that.
    friend class CWnd;
};
