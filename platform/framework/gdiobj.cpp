// Drawing objects and device contexts of the framework.
#include <memory>
#include <mutex>
#include <unordered_map>

#include "afxcore.h"
#include "afxwin.h"
#include "device_res.h"

namespace {

// The mutex and both maps below are created on first use and are not destroyed, so global wrappers
// can still lock and unregister while the program exits.
std::mutex& PermMutex() {
    static auto* m = new std::mutex;
    return *m;
}
// Maps a handle to the wrapper it is attached to. PermMutex must be held for each access, as it
// must for PermDCs.
std::unordered_map<HGDIOBJ, CGdiObject*>& PermObjects() {
    static auto* m = new std::unordered_map<HGDIOBJ, CGdiObject*>;
    return *m;
}
std::unordered_map<HDC, CDC*>& PermDCs() {
    static auto* m = new std::unordered_map<HDC, CDC*>;
    return *m;
}

// Wrappers that FromHandle made for handles without an attached wrapper. They borrow the handle
// and must not free it.
struct Temps {
    std::unordered_map<HGDIOBJ, std::unique_ptr<CGdiObject>> objects;
    std::unordered_map<HDC, std::unique_ptr<CDC>> dcs;
    ~Temps() { Clear(); }
    void Clear() {
        // The destructors of CGdiObject and CDC free a handle that is still set. Clearing the
        // members first means that just the wrappers go, and the handles stay with their owners.
        for (auto& [h, o] : objects) o->m_hObject = nullptr;
        for (auto& [h, d] : dcs) d->m_hDC = nullptr;
        objects.clear();
        dcs.clear();
    }
};
// One set per thread, so it needs no lock. A temporary pointer must not be passed to another
// thread or kept past the next cleanup.
thread_local Temps t_temps;

// The wrapper gets the class that fits the handle, because callers such as SelectObject(CFont*)
// cast the result of FromHandle down without a check.
CGdiObject* NewTyped(HGDIOBJ h) {
    switch (GetObjectType(h)) {
        case OBJ_FONT: return new CFont;
        case OBJ_BITMAP: return new CBitmap;
        case OBJ_BRUSH: return new CBrush;
        case OBJ_PEN: return new CPen;
        default: return new CGdiObject;
    }
}

}  // namespace

namespace afx {
// This clears the wrappers of the calling thread and leaves those of other threads alone.
void CleanTemporaryGdiObjects() { t_temps.Clear(); }
}  // namespace afx

// --- CGdiObject ---

const CRuntimeClass CGdiObject::classCGdiObject = {"CGdiObject", int(sizeof(CGdiObject)), nullptr,
                                                   RUNTIME_CLASS(CObject)};
CRuntimeClass* CGdiObject::GetRuntimeClass() const { return RUNTIME_CLASS(CGdiObject); }
IMPLEMENT_DYNAMIC(CBrush, CGdiObject)
IMPLEMENT_DYNAMIC(CFont, CGdiObject)
IMPLEMENT_DYNAMIC(CBitmap, CGdiObject)

CGdiObject::~CGdiObject() { DeleteObject(); }

BOOL CGdiObject::Attach(HGDIOBJ hObject) {
    // A wrapper holds one handle at a time. A null handle is refused too, so the Create functions
    // can pass a failed GDI call straight in and return FALSE.
    if (hObject == nullptr || m_hObject != nullptr) return FALSE;
    m_hObject = hObject;
    std::lock_guard<std::mutex> g(PermMutex());
    // A second wrapper attached to the same handle, as can happen with stock objects, replaces the
    // first in the map.
    PermObjects()[hObject] = this;
    return TRUE;
}

HGDIOBJ CGdiObject::Detach() {
    HGDIOBJ h = m_hObject;
    if (h != nullptr) {
        std::lock_guard<std::mutex> g(PermMutex());
        auto it = PermObjects().find(h);
        // The entry may belong to a later wrapper of the same handle, so it is removed only if it
        // still points here.
        if (it != PermObjects().end() && it->second == this) PermObjects().erase(it);
    }
    m_hObject = nullptr;
    return h;
}

BOOL CGdiObject::DeleteObject() {
    if (m_hObject == nullptr) return FALSE;
    // The map entry goes before the handle is freed. GDI may hand out the same value again at
    // once, and FromHandle would then find this wrapper for a foreign object.
    HGDIOBJ h = Detach();
    // A temporary wrapper of the same handle must not outlive it.
    auto it = t_temps.objects.find(h);
    if (it != t_temps.objects.end()) {
        // Cleared first, or the temporary's destructor would free the handle as well.
        it->second->m_hObject = nullptr;
        t_temps.objects.erase(it);
    }
    return ::DeleteObject(h);
}

int CGdiObject::GetObject(int nCount, LPVOID lpObject) const { return ::GetObjectW(m_hObject, nCount, lpObject); }

BOOL CGdiObject::CreateStockObject(int nIndex) { return Attach(::GetStockObject(nIndex)); }

// Looks for an attached wrapper first, then for a temporary one of this thread, and creates a
// temporary as the last resort. Repeated calls on one thread give the same pointer until the
// temporaries are cleaned or the handle's wrapper changes.
CGdiObject* CGdiObject::FromHandle(HGDIOBJ h) {
    if (h == nullptr) return nullptr;
    {
        std::lock_guard<std::mutex> g(PermMutex());
        auto it = PermObjects().find(h);
        if (it != PermObjects().end()) return it->second;
    }
    auto& m = t_temps.objects;
    auto it = m.find(h);
    if (it != m.end()) return it->second.get();
    std::unique_ptr<CGdiObject> o(NewTyped(h));
    o->m_hObject = h;
    CGdiObject* p = o.get();
    m.emplace(h, std::move(o));
    return p;
}

CBrush::CBrush(COLORREF color) {
    // A constructor has no return value, so failure is reported by throwing.
    if (!CreateSolidBrush(color)) AfxThrowResourceException();
}
BOOL CBrush::CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
BOOL CBrush::CreateSysColorBrush(int nIndex) { return Attach(::GetSysColorBrush(nIndex)); }

BOOL CFont::CreateFont(int nHeight, int nWidth, int nEscapement, int nOrientation, int nWeight, BYTE bItalic,
                       BYTE bUnderline, BYTE cStrikeOut, BYTE nCharSet, BYTE nOutPrecision, BYTE nClipPrecision,
                       BYTE nQuality, BYTE nPitchAndFamily, LPCTSTR lpszFacename) {
    return Attach(::CreateFontW(nHeight, nWidth, nEscapement, nOrientation, nWeight, bItalic, bUnderline, cStrikeOut,
                                nCharSet, nOutPrecision, nClipPrecision, nQuality, nPitchAndFamily, lpszFacename));
}

BOOL CFont::CreateFontIndirect(const LOGFONTW* lpLogFont) { return Attach(::CreateFontIndirectW(lpLogFont)); }

BOOL CFont::CreatePointFont(int nPointSize, LPCTSTR lpszFaceName, CDC*) {
    LOGFONTW lf{};
    int dpi = ::GetDeviceCaps(nullptr, LOGPIXELSY);
    // The size is in tenths of a point, 720 to the inch, and adding 360 rounds to the nearest
    // pixel. At 100 dpi a size of 120 gives (12000 + 360) / 720 = 17. The minus sign asks for
    // character height and not cell height.
    lf.lfHeight = -((nPointSize * dpi + 360) / 720);
    lf.lfWeight = FW_NORMAL;
    // The structure was zeroed, so copying one character less than the field holds leaves a
    // terminator even after a long name is cut.
    if (lpszFaceName != nullptr) std::wcsncpy(lf.lfFaceName, lpszFaceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}

int CFont::GetLogFont(LOGFONTW* pLogFont) { return GetObject(sizeof(LOGFONTW), pLogFont); }

BOOL CBitmap::LoadBitmap(UINT nIDResource) {
    device::res::ImageInfo info;
    // The resource number is resolved to an image file, and an entry without a file name counts as
    // not found.
    if (!device::res::FindBitmap(AfxGetResourceHandle(), nIDResource, &info) || info.file.empty()) return FALSE;
    return Attach(::SHLoadDIBitmap(info.file.c_str()));
}

BOOL CBitmap::CreateBitmap(int nWidth, int nHeight, UINT nPlanes, UINT nBitcount, const void* lpBits) {
    return Attach(::CreateBitmap(nWidth, nHeight, nPlanes, nBitcount, lpBits));
}

BOOL CBitmap::CreateCompatibleBitmap(CDC* pDC, int nWidth, int nHeight) {
    return Attach(::CreateCompatibleBitmap(afx::HdcOf(pDC), nWidth, nHeight));
}

int CBitmap::GetBitmap(BITMAP* pBitMap) { return GetObject(sizeof(BITMAP), pBitMap); }

CSize CBitmap::GetBitmapDimension() const {
    BITMAP bm{};
    // An object without a usable bitmap reports an empty size.
    if (GetObject(sizeof bm, &bm) == 0) return CSize();
    return CSize(bm.bmWidth, bm.bmHeight);
}

// --- CDC ---

IMPLEMENT_DYNCREATE(CDC, CObject)

CDC::~CDC() {
    // Derived classes that got their DC in another way must null m_hDC in their own destructor, or
    // it would be passed to DeleteDC here.
    if (m_hDC != nullptr) {
        HDC h = Detach();
        ::DeleteDC(h);
    }
}

BOOL CDC::Attach(HDC hDC) {
    if (hDC == nullptr || m_hDC != nullptr) return FALSE;
    // Output and attribute handles are the same DC here and are set and cleared together.
    m_hDC = m_hAttribDC = hDC;
    std::lock_guard<std::mutex> g(PermMutex());
    PermDCs()[hDC] = this;
    return TRUE;
}

HDC CDC::Detach() {
    HDC h = m_hDC;
    if (h != nullptr) {
        std::lock_guard<std::mutex> g(PermMutex());
        auto it = PermDCs().find(h);
        // As with drawing objects, an entry taken over by another wrapper is left alone.
        if (it != PermDCs().end() && it->second == this) PermDCs().erase(it);
    }
    m_hDC = m_hAttribDC = nullptr;
    return h;
}

CDC* CDC::FromHandle(HDC hDC) {
    if (hDC == nullptr) return nullptr;
    {
        std::lock_guard<std::mutex> g(PermMutex());
        auto it = PermDCs().find(hDC);
        if (it != PermDCs().end()) return it->second;
    }
    auto& m = t_temps.dcs;
    auto it = m.find(hDC);
    if (it != m.end()) return it->second.get();
    auto dc = std::make_unique<CDC>();
    // Set directly and not through Attach, so the borrowed DC stays out of the permanent map and
    // Temps::Clear can drop the wrapper without deleting the DC.
    dc->m_hDC = dc->m_hAttribDC = hDC;
    CDC* p = dc.get();
    m.emplace(hDC, std::move(dc));
    return p;
}

BOOL CDC::CreateCompatibleDC(CDC* pDC) { return Attach(::CreateCompatibleDC(afx::HdcOf(pDC))); }

BOOL CDC::DeleteDC() {
    if (m_hDC == nullptr) return FALSE;
    // Detach empties the wrapper before the DC is deleted, so the destructor has nothing left to
    // free.
    return ::DeleteDC(Detach());
}

HGDIOBJ CDC::SelectObject(HGDIOBJ h) { return ::SelectObject(m_hDC, h); }

CGdiObject* CDC::SelectObject(CGdiObject* pObject) {
    if (pObject == nullptr) return nullptr;
    // The result wraps the object that was selected before, which the caller needs for restoring
    // the DC. It may be a temporary, so it should be selected back before the temporaries are
    // cleaned.
    return CGdiObject::FromHandle(::SelectObject(m_hDC, pObject->m_hObject));
}
// GDI returns the previous object of the same kind, so selecting a font yields a font. The cast
// here and in the overloads below depends on that and on NewTyped.
CFont* CDC::SelectObject(CFont* pFont) { return static_cast<CFont*>(SelectObject(static_cast<CGdiObject*>(pFont))); }
CBitmap* CDC::SelectObject(CBitmap* pBitmap) {
    return static_cast<CBitmap*>(SelectObject(static_cast<CGdiObject*>(pBitmap)));
}
CBrush* CDC::SelectObject(CBrush* pBrush) {
    return static_cast<CBrush*>(SelectObject(static_cast<CGdiObject*>(pBrush)));
}
CPen* CDC::SelectObject(CPen* pPen) { return static_cast<CPen*>(SelectObject(static_cast<CGdiObject*>(pPen))); }

CGdiObject* CDC::SelectStockObject(int nIndex) {
    HGDIOBJ h = ::GetStockObject(nIndex);
    // An unknown stock index returns null and leaves the DC's selection unchanged.
    return h != nullptr ? CGdiObject::FromHandle(::SelectObject(m_hDC, h)) : nullptr;
}

CFont* CDC::GetCurrentFont() const {
    return static_cast<CFont*>(CGdiObject::FromHandle(::GetCurrentObject(m_hDC, OBJ_FONT)));
}
CBitmap* CDC::GetCurrentBitmap() const {
    return static_cast<CBitmap*>(CGdiObject::FromHandle(::GetCurrentObject(m_hDC, OBJ_BITMAP)));
}

BOOL CDC::BitBlt(int x, int y, int nWidth, int nHeight, CDC* pSrcDC, int xSrc, int ySrc, DWORD dwRop) {
    return ::BitBlt(m_hDC, x, y, nWidth, nHeight, afx::HdcOf(pSrcDC), xSrc, ySrc, dwRop);
}

void CDC::FillRect(LPCRECT lpRect, CBrush* pBrush) {
    ::FillRect(m_hDC, lpRect, static_cast<HBRUSH>(afx::HandleOf(pBrush)));
}

void CDC::FillSolidRect(LPCRECT lpRect, COLORREF clr) {
    // The brush exists for this one call and is freed right after the fill, so the DC's selected
    // brush does not change.
    HBRUSH b = ::CreateSolidBrush(clr);
    ::FillRect(m_hDC, lpRect, b);
    ::DeleteObject(b);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF clr) {
    // Turns a size into the far corner: x 10 with cx 20 gives right 30, and the fill stops before
    // that column.
    RECT r{x, y, x + cx, y + cy};
    FillSolidRect(&r, clr);
}

CSize CDC::GetTextExtent(LPCTSTR lpszString, int nCount) const {
    // Starts at zero, so a failed measurement gives an empty size.
    SIZE s{0, 0};
    ::GetTextExtentPoint32W(m_hDC, lpszString, nCount, &s);
    return CSize(s);
}

// --- Paint and client DCs ---

CPaintDC::CPaintDC(CWnd* pWnd) : m_ps{}, m_hWnd(afx::HwndOf(pWnd)) {
    HDC h = ::BeginPaint(m_hWnd, &m_ps);
    // If this throws, the CPaintDC destructor does not run, so EndPaint is not called for a
    // BeginPaint that failed.
    if (h == nullptr) AfxThrowResourceException();
    m_hDC = m_hAttribDC = h;
}

CPaintDC::~CPaintDC() {
    // The DC must go back through EndPaint with the same window and paint structure. The handles
    // are then nulled, so the CDC destructor does not delete a DC that belongs to the window
    // system.
    if (m_hDC != nullptr) ::EndPaint(m_hWnd, &m_ps);
    m_hDC = m_hAttribDC = nullptr;
}

CClientDC::CClientDC(CWnd* pWnd) : m_hWnd(afx::HwndOf(pWnd)) {
    HDC h = ::GetDC(m_hWnd);
    if (h == nullptr) AfxThrowResourceException();
    // Set without Attach, so CDC::FromHandle does not find this object by its handle.
    m_hDC = m_hAttribDC = h;
}

CClientDC::~CClientDC() {
    // A DC from GetDC is released and not deleted. As in CPaintDC, nulling the handle afterwards
    // keeps the base destructor away from it.
    if (m_hDC != nullptr) ::ReleaseDC(m_hWnd, m_hDC);
    m_hDC = m_hAttribDC = nullptr;
}
