// The main view's look: the form layout for the screen's orientation, the
// background picture, the texts it paints for hidden labels, its controls'
// colours and its fonts.
#include <cwchar>
#include <cwctype>
#include <string>
#include <utility>
#include <vector>

#include "app/fixora.h"
#include "app/resource.h"
#include "common/trace.h"
#include "ui/fixoraview.h"

namespace {

// A square screen is not landscape, so it counts as portrait here.
bool Landscape() { return GetSystemMetrics(SM_CXSCREEN) > GetSystemMetrics(SM_CYSCREEN); }

// Passed to drawPlaceholderText to take the text from the hidden control itself instead of the
// string table.
constexpr int kNoString = 0;

}  // namespace

BOOL CFixoraView::Create(LPCTSTR lpszClassName, LPCTSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                         CWnd* pParentWnd, UINT nID, CCreateContext* pContext) {
    try {
        if (!CFormView::Create(lpszClassName, lpszWindowName, dwStyle, rect, pParentWnd, nID, pContext)) return FALSE;
        m_button.SubclassDlgItem(IDC_UPDATE_BUTTON, this);
        return TRUE;
    } catch (CException* e) {
        e->Delete();
        FixoraTrace("CFixoraView::Create(): abnormal exception");
        return FALSE;
    }
}

void CFixoraView::loadBackground() {
    const bool landscape = Landscape();
    const int orientation = landscape ? 2 : 1;
    if (m_nBkgOrientation == orientation) return;
    WCHAR path[MAX_PATH];
    std::swprintf(path, MAX_PATH, L"\\Windows\\%ls", landscape ? L"Bg_L2.bmp" : L"Bg_P2.bmp");
    if (m_hBkgBitmap != nullptr) {
        ::DeleteObject(m_hBkgBitmap);
        m_hBkgBitmap = nullptr;
    }
    m_hBkgBitmap = SHLoadDIBitmap(path);
    if (m_hBkgBitmap != nullptr) {
        m_nBkgOrientation = orientation;
        m_nBkgRepaintAsked = 0;
        return;
    }
    // The old picture is gone: say so, or a turn back to it would not load
    // it again and the view would stay white.
    m_nBkgOrientation = 0;
    FixoraTrace("Can't load bgk image");
    FixoraTrace(landscape ? "use Landscape bmp Failed!" : "use PORTTRAIT bmp Failed!");
}

void CFixoraView::OnSize(UINT nType, int cx, int cy) {
    CScrollView::OnSize(nType, cx, cy);
    // The window is sized once while it is made, before its controls are;
    // the layout is chosen at the first size event that has a form to lay out.
    if (::GetWindow(m_hWnd, GW_CHILD) == nullptr) return;
    if (m_bLayoutChecked) return;
    const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
    if (m_nLayoutID != IDD_FIXORA_FORM && m_nLayoutID != IDD_FIXORA_FORM_WIDE) {
        g_nHeaderFontHeight = sx <= 600 && sy <= 600 ? 14 : 28;
        const int id = sy > sx ? IDD_FIXORA_FORM : IDD_FIXORA_FORM_WIDE;
        relayoutForm(id);
        m_nLayoutID = id;
        loadBackground();
    }
    if (sx > sy && m_nLayoutID == IDD_FIXORA_FORM) {
        relayoutForm(IDD_FIXORA_FORM_WIDE);
        m_nLayoutID = IDD_FIXORA_FORM_WIDE;
        SetScrollSizes(MM_TEXT, CSize(0, 0), sizeDefault, sizeDefault);
    } else if (sx <= sy && m_nLayoutID == IDD_FIXORA_FORM_WIDE) {
        relayoutForm(IDD_FIXORA_FORM);
        m_nLayoutID = IDD_FIXORA_FORM;
        SetScrollSizes(MM_TEXT, CSize(0, 0), sizeDefault, sizeDefault);
    }
    m_bLayoutChecked = TRUE;
}

void CFixoraView::OnSettingChange(UINT uFlags, LPCTSTR lpszSection) {
    // The frame makes no shell call on activation on this device (the shell
    // keeps no per-window state of its own), so there is none to repeat here.
    if (Landscape()) {
        if (m_nLayoutID == IDD_FIXORA_FORM) {
            relayoutForm(IDD_FIXORA_FORM_WIDE);
            m_nLayoutID = IDD_FIXORA_FORM_WIDE;
        }
        if (m_nBkgOrientation != 2) loadBackground();
    } else {
        if (m_nLayoutID == IDD_FIXORA_FORM_WIDE) {
            relayoutForm(IDD_FIXORA_FORM);
            m_nLayoutID = IDD_FIXORA_FORM;
        }
        if (m_nBkgOrientation != 1) loadBackground();
    }
    CFormView::OnSettingChange(uFlags, lpszSection);
}

// While the background for the screen is missing, every erase would ask
// for another full repaint. One is asked per orientation until a picture
// loads; after that the erase goes on to the texts as usual.
BOOL CFixoraView::OnEraseBkgnd(CDC* pDC) {
    // The next size event after an erase must compare layout and screen again.
    m_bLayoutChecked = FALSE;
    BOOL invalidated = FALSE;
    if (g_bAppActive) {
        const int sx = GetSystemMetrics(SM_CXSCREEN), sy = GetSystemMetrics(SM_CYSCREEN);
        // Portrait accepts only picture 1, while landscape objects only to picture 1. On a square
        // screen both halves are false, so no repaint is asked for.
        const bool unsuited = (sy > sx && m_nBkgOrientation != 1) || (sx > sy && m_nBkgOrientation == 1);
        const int wanted = sx > sy ? 2 : 1;
        if (unsuited && m_nBkgRepaintAsked != wanted) {
            m_nBkgRepaintAsked = wanted;
            Invalidate(TRUE);
            invalidated = TRUE;
        }
    }
    BOOL erased = FALSE;
    if (m_hBkgBitmap != nullptr) {
        CRect clip;
        pDC->GetClipBox(&clip);
        CDC mem;
        if (!mem.CreateCompatibleDC(pDC)) {
            Invalidate(TRUE);
            return FALSE;
        }
        HGDIOBJ old = mem.SelectObject(m_hBkgBitmap);
        // Only the clip box is copied, and the scroll position is added on the picture's side:
        // clip left 10 with the view scrolled by 20 reads from column 30.
        const CPoint scroll = GetScrollPosition();
        pDC->BitBlt(clip.left, clip.top, clip.Width(), clip.Height(), &mem, clip.left + scroll.x, clip.top + scroll.y,
                    SRCCOPY);
        // The picture must leave the memory DC before that is destroyed, and a bitmap still
        // selected into a DC could not be deleted by loadBackground.
        mem.SelectObject(old);
        erased = TRUE;
    }
    // Skipped when a full repaint was just requested: its erase comes back here with the request
    // already noted and does this then.
    if (!invalidated) computeExpiry();
    return erased;
}

HBRUSH CFixoraView::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    HBRUSH hollow = static_cast<HBRUSH>(GetStockObject(HOLLOW_BRUSH));
    switch (nCtlColor) {
        case CTLCOLOR_STATIC:
            if (pWnd->GetDlgCtrlID() == IDC_LEFT_TEXT) pDC->SetTextColor(RGB(255, 0, 0));
            pDC->SetBkMode(TRANSPARENT);
            return hollow;
        case CTLCOLOR_BTN:
            if (pWnd->GetDlgCtrlID() != IDC_UPDATE_BUTTON) return nullptr;
            pDC->SetTextColor(RGB(255, 255, 255));
            return hollow;
        default: return CFormView::OnCtlColor(pDC, pWnd, nCtlColor);
    }
}

void CFixoraView::OnPaint() {
    CPaintDC dc(this);
    if (m_fontNormal.m_hObject == nullptr)
        m_fontNormal.CreateFont(g_nHeaderFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    CFont* oldFont = dc.SelectObject(&m_fontNormal);
    const int oldMode = dc.SetBkMode(TRANSPARENT);
    CRect view;
    GetWindowRect(&view);
    drawPlaceholderText(&dc, view, IDC_LABEL_DATA, IDS_LABEL_DATA);
    if (m_fontBold.m_hObject == nullptr)
        m_fontBold.CreateFont(g_nHeaderFontHeight, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, 0, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, L"Tahoma");
    dc.SelectObject(&m_fontBold);
    drawPlaceholderText(&dc, view, IDC_LABEL_DATE, IDS_LABEL_DATE);
    dc.SelectObject(&m_fontNormal);
    drawPlaceholderText(&dc, view, IDC_DATE_TEXT, kNoString);
    dc.SelectObject(&m_fontBold);
    drawPlaceholderText(&dc, view, IDC_LABEL_LEFT, IDS_LABEL_LEFT);
    dc.SelectObject(&m_fontNormal);
    COLORREF oldColour = m_bExpired ? dc.SetTextColor(RGB(255, 0, 0)) : 0;
    drawPlaceholderText(&dc, view, IDC_LEFT_TEXT, kNoString);
    if (m_bExpired) dc.SetTextColor(oldColour);
    dc.SelectObject(oldFont);
    dc.SetBkMode(oldMode);
}

void CFixoraView::drawPlaceholderText(CDC* pDC, const CRect& view, int nControlID, int nStringID) {
    CWnd* control = GetDlgItem(nControlID);
    // A visible control draws its own text; drawing here too would put it on the screen twice.
    if (control == nullptr || control->IsWindowVisible()) return;
    WCHAR text[401] = L"";
    if (nStringID != kNoString)
        LoadStringW(AfxGetResourceHandle(), UINT(nStringID), text, 401);
    else
        control->GetWindowText(text, 401);
    CRect r;
    control->GetWindowRect(&r);
    // Turns the screen position into one within the view: a control at 126 under a view starting
    // at 26 is drawn at 100. The left edge is used as it is, which takes the view to start at the
    // screen's left edge.
    r.top -= view.top;
    pDC->DrawText(text, -1, &r, DT_LEFT | DT_TOP | DT_WORDBREAK);
}

namespace {

// List and combo boxes keep their selection across a re-layout.
constexpr UINT kListGetCurSel = 0x0188, kListSetCurSel = 0x0186;
constexpr UINT kComboGetCurSel = 0x0147, kComboSetCurSel = 0x014E;

// Decides what RefreshControl renews after a move; kOther controls are only moved.
enum ItemClass { kOther, kButton, kStatic, kListBox, kComboBox };

// Walks a dialog template in memory: 16-bit units, little-endian, items
// aligned to 4 bytes from its start. Every read is bounded by its size.
class TemplateReader {
public:
    TemplateReader(const BYTE* data, DWORD size) : base_(data), p_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    // Fewer than two bytes left counts as a failure and reads as 0.
    WORD word() {
        if (end_ - p_ < 2) return fail();
        WORD w = WORD(p_[0] | (p_[1] << 8));
        p_ += 2;
        return w;
    }
    DWORD dword() {
        // Read in a statement of its own because the operands of | have no fixed order, and the
        // low word comes first: 01 00 02 00 gives 0x00020001.
        DWORD lo = word();
        return lo | (DWORD(word()) << 16);
    }
    // A string, or 0xFFFF and a number (then *number is set).
    void nameOrNumber(std::wstring* text, int* number) {
        text->clear();
        *number = -1;
        // A first word of 0 is an empty string. A failed read also returns 0 and so ends the loop
        // below; the text may then be cut short, which is why callers look at ok().
        WORD first = word();
        if (first == 0xFFFF) {
            *number = word();
            return;
        }
        std::u16string units;
        for (WORD w = first; ok_ && w != 0; w = word()) units.push_back(char16_t(w));
        *text = Widen(units);
    }
    void skip(size_t n) {
        // Compares with what is left instead of advancing first, so the pointer never passes the
        // end.
        if (size_t(end_ - p_) < n) {
            fail();
            return;
        }
        p_ += n;
    }
    void align() {
        // Measured from the template's start, not from the memory address: offset 18 moves on by 2
        // to 20.
        size_t off = size_t(p_ - base_);
        if (off % 4 != 0) skip(4 - off % 4);
    }

private:
    static std::wstring Widen(const std::u16string& u) {
        std::wstring out;
        for (size_t i = 0; i < u.size(); ++i) {
            char32_t c = u[i];
            // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200
            // = 0x1F600. An unpaired half is passed on unchanged.
            if (c >= 0xD800 && c < 0xDC00 && i + 1 < u.size() && u[i + 1] >= 0xDC00 && u[i + 1] < 0xE000)
                c = 0x10000 + ((c - 0xD800) << 10) + (u[++i] - 0xDC00);
            out.push_back(wchar_t(c));
        }
        return out;
    }
    // Failure is final: with the position at the end, later reads fail as well, so a caller can
    // read a whole group of fields and test ok() once.
    WORD fail() {
        ok_ = false;
        p_ = end_;
        return 0;
    }
    const BYTE* base_;
    const BYTE* p_;
    const BYTE* end_;
    bool ok_ = true;
};

bool SameName(const std::wstring& a, const wchar_t* b) {
    size_t n = std::wcslen(b);
    // Equal lengths are required first, so BUTTONS does not match BUTTON and the loop stays within
    // both strings.
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::towupper(a[i]) != std::towupper(b[i])) return false;
    return true;
}

ItemClass ClassOf(const std::wstring& name, int atom) {
    switch (atom) {
        case 0x0080: return kButton;
        case 0x0082: return kStatic;
        case 0x0083: return kListBox;
        case 0x0085: return kComboBox;
        default: break;
    }
    if (atom >= 0) return kOther;
    if (SameName(name, L"BUTTON")) return kButton;
    if (SameName(name, L"STATIC")) return kStatic;
    if (SameName(name, L"LISTBOX")) return kListBox;
    if (SameName(name, L"COMBOBOX")) return kComboBox;
    return kOther;
}

struct TemplateItem {
    DLGITEMTEMPLATE item;
    ItemClass kind;
    std::wstring text;
    int resource;  // the title as a resource number, else -1
};

// Reads the plain DLGTEMPLATE layout, not the extended one, whose fields are ordered differently.
// The order of reads is the format. On a truncated template the result is false, but items keeps
// the entries completed before the cut.
bool ReadTemplate(const BYTE* data, DWORD size, std::vector<TemplateItem>* items) {
    TemplateReader r(data, size);
    DWORD style = r.dword();
    r.dword();  // extended style
    WORD count = r.word();
    r.skip(4 * sizeof(short));
    std::wstring text;
    int number;
    r.nameOrNumber(&text, &number);  // menu
    r.nameOrNumber(&text, &number);  // class
    r.nameOrNumber(&text, &number);  // title
    // Point size and typeface are present only with this style; reading them wrongly would shift
    // every item after them.
    if (style & DS_SETFONT) {
        r.word();
        r.nameOrNumber(&text, &number);
    }
    for (WORD i = 0; i < count && r.ok(); ++i) {
        r.align();
        TemplateItem t{};
        t.item.style = r.dword();
        t.item.dwExtendedStyle = r.dword();
        // Coordinates are signed, so 0xFFFE has to become -2.
        t.item.x = short(r.word());
        t.item.y = short(r.word());
        t.item.cx = short(r.word());
        t.item.cy = short(r.word());
        t.item.id = r.word();
        int atom;
        r.nameOrNumber(&text, &atom);
        t.kind = ClassOf(text, atom);
        r.nameOrNumber(&t.text, &t.resource);
        r.skip(r.word());  // creation data
        if (r.ok()) items->push_back(t);
    }
    return r.ok();
}

// Sets a control's text, picture or selection anew from its template item.
void RefreshControl(HWND parent, HWND control, const TemplateItem& t) {
    switch (t.kind) {
        case kButton:
            if (t.resource < 0) SetDlgItemTextW(parent, t.item.id, t.text.c_str());
            break;
        case kStatic:
            if (t.resource < 0) {
                SetDlgItemTextW(parent, t.item.id, t.text.c_str());
            } else if ((t.item.style & SS_TYPEMASK) == SS_ICON) {
                HICON icon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(t.resource));
                ::SendMessageW(control, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));
            } else if ((t.item.style & SS_TYPEMASK) == SS_BITMAP) {
                CBitmap picture;
                HBITMAP bitmap =
                    picture.LoadBitmap(UINT(t.resource)) ? static_cast<HBITMAP>(picture.Detach()) : nullptr;
                HGDIOBJ old = reinterpret_cast<HGDIOBJ>(
                    ::SendMessageW(control, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
                if (old != nullptr && old != bitmap) ::DeleteObject(old);
            }
            break;
        case kListBox:
            ::SendMessageW(control, kListSetCurSel, WPARAM(::SendMessageW(control, kListGetCurSel, 0, 0)), 0);
            break;
        case kComboBox:
            ::SendMessageW(control, kComboSetCurSel, WPARAM(::SendMessageW(control, kComboGetCurSel, 0, 0)), 0);
            break;
        case kOther: break;
    }
}

}  // namespace

// Moves the form's controls to where another template puts them, all in
// one change, and gives them that template's texts and pictures again.
BOOL CFixoraView::relayoutForm(UINT nTemplateID) {
    HINSTANCE module = AfxGetResourceHandle();
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(nTemplateID), RT_DIALOG);
    HGLOBAL loaded = found != nullptr ? LoadResource(module, found) : nullptr;
    const BYTE* data = loaded != nullptr ? static_cast<const BYTE*>(LockResource(loaded)) : nullptr;
    // Without a template no control has been touched yet.
    if (data == nullptr) return FALSE;
    std::vector<TemplateItem> items;
    // A partly read template still moves the controls that were read; only the result tells of the
    // failure.
    BOOL ok = ReadTemplate(data, SizeofResource(module, found), &items);
    HDWP moves = BeginDeferWindowPos(int(items.size()));
    int unnamed = 0;
    std::vector<std::pair<HWND, const TemplateItem*>> moved;
    for (const TemplateItem& t : items) {
        // GetDlgItem finds just the first control with a given number, so a single 0xFFFF item is
        // placed properly, but two cannot be told apart and make the result FALSE.
        if (t.item.id == 0xFFFF) ++unnamed;
        HWND control = ::GetDlgItem(m_hWnd, t.item.id);
        if (control == nullptr) {
            ok = FALSE;
            continue;
        }
        // Template values are dialog units, scaled by the form's font: with base units of 6 by 13
        // pixels, x 20 becomes 20 * 6 / 4 = 30 and y 16 becomes 16 * 13 / 8 = 26.
        CRect r(t.item.x, t.item.y, t.item.x + t.item.cx, t.item.y + t.item.cy);
        ::MapDialogRect(m_hWnd, &r);
        if (moves != nullptr)
            moves = DeferWindowPos(moves, control, nullptr, r.left, r.top, r.Width(), r.Height(),
                                   SWP_NOZORDER | SWP_NOACTIVATE);
        // A failed call discards the whole batch, so the remaining items skip the move and
        // EndDeferWindowPos is not called, but their contents are still renewed below.
        if (moves == nullptr) ok = FALSE;
        // Points into items, which must not grow or shrink until the last loop is done.
        moved.emplace_back(control, &t);
    }
    if (moves == nullptr || !EndDeferWindowPos(moves)) ok = FALSE;
    for (const auto& [control, t] : moved) RefreshControl(m_hWnd, control, *t);
    return ok && unnamed < 2;
}
