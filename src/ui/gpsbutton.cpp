// The update button. Its pictures live in \Windows\ and only the one shown
// is held; every change of state or orientation reads a file again.
#include "gpsbutton.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "messages.h"
#include "trace.h"

BOOL g_bLoadingButtonImage = FALSE;

namespace {

enum { BUTTON_NONE, BUTTON_ID1, BUTTON_ID2, BUTTON_ID3, BUTTON_ID4 };

struct ButtonPicture {
    const char* trace;
    const wchar_t* file;
};

// The enum above is the index, so the rows must keep its order. NormalPicture and PressedPicture
// return BUTTON_ID1 to BUTTON_ID4, so the null row only fills the place of BUTTON_NONE.
const ButtonPicture kPictures[] = {
    {nullptr, nullptr},
    {"m_buttonImgID = BUTTON_ID1", L"FXR_BUT_P.bmp"},
    {"m_buttonImgID = BUTTON_ID2", L"FXR_BUT_P2.bmp"},
    {"m_buttonImgID = BUTTON_ID3", L"FXR_BUT_L.bmp"},
    {"m_buttonImgID = BUTTON_ID4", L"FXR_BUT_L2.bmp"},
};

// A square screen takes the portrait picture when normal and the landscape
// one when pressed: the two tests are not each other's opposite.
int NormalPicture() { return GetSystemMetrics(SM_CXSCREEN) > GetSystemMetrics(SM_CYSCREEN) ? BUTTON_ID3 : BUTTON_ID1; }
int PressedPicture() { return GetSystemMetrics(SM_CXSCREEN) < GetSystemMetrics(SM_CYSCREEN) ? BUTTON_ID2 : BUTTON_ID4; }

// Where a column of the button falls in the picture. The picture's ends,
// half its height wide, become the button's ends, half the button's
// height wide, and the middle takes the rest: a picture of another shape
// (a square screen shows the landscape pressed picture on the portrait
// button) keeps round ends.
double PictureColumn(double x, int width, int height, int pictureWidth, int pictureHeight) {
    const double end = height / 2.0, pictureEnd = pictureHeight / 2.0;
    if (width <= 2 * end || pictureWidth <= 2 * pictureEnd) return x * pictureWidth / width;
    const double scale = double(pictureHeight) / height;
    if (x <= end) return x * scale;
    if (x >= width - end) return pictureWidth - (width - x) * scale;
    return pictureEnd + (x - end) * (pictureWidth - 2 * pictureEnd) / (width - 2 * end);
}

// The picture at the button's size, each pixel the mean of those it
// covers. The pictures are drawn for the larger screens' buttons; scaled,
// their rounded ends stay whole on every screen.
bool ScalePicture(const BITMAP& bm, int width, int height, std::vector<uint32_t>* out) {
    if (bm.bmBits == nullptr || bm.bmBitsPixel != 32 || bm.bmWidth <= 0 || bm.bmHeight <= 0 || width <= 0 ||
        height <= 0)
        return false;
    const auto* src = static_cast<const uint32_t*>(bm.bmBits);
    const int stride = bm.bmWidthBytes / 4;
    std::vector<int> columns(size_t(width) + 1);
    for (int x = 0; x <= width; ++x)
        columns[size_t(x)] =
            std::clamp(int(PictureColumn(x, width, height, bm.bmWidth, bm.bmHeight) + 0.5), 0, int(bm.bmWidth));
    out->assign(size_t(width) * size_t(height), 0);
    for (int y = 0; y < height; ++y) {
        const int y0 = std::min(int(bm.bmHeight) - 1, y * bm.bmHeight / height);
        const int y1 = std::max(y0 + 1, (y + 1) * bm.bmHeight / height);
        for (int x = 0; x < width; ++x) {
            const int x0 = std::min(columns[size_t(x)], int(bm.bmWidth) - 1);
            const int x1 = std::max(x0 + 1, columns[size_t(x) + 1]);
            uint32_t r = 0, g = 0, b = 0, n = 0;
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx) {
                    const uint32_t p = src[size_t(sy) * size_t(stride) + size_t(sx)];
                    r += (p >> 16) & 0xFF;
                    g += (p >> 8) & 0xFF;
                    b += p & 0xFF;
                    ++n;
                }
            (*out)[size_t(y) * size_t(width) + size_t(x)] =
                0xFF000000u | ((r + n / 2) / n) << 16 | ((g + n / 2) / n) << 8 | ((b + n / 2) / n);
        }
    }
    return true;
}

}  // namespace

BEGIN_MESSAGE_MAP(CGPSButton, CButton)
ON_WM_MOUSEMOVE()
ON_WM_PAINT()
ON_WM_LBUTTONDOWN()
ON_WM_LBUTTONUP()
ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CGPSButton::CGPSButton() : m_bPressed(FALSE), m_ptLast{0, 0}, m_buttonImgID(BUTTON_NONE) { m_szCaption[0] = L'\0'; }

CGPSButton::~CGPSButton() { m_buttonImg.DeleteObject(); }

void CGPSButton::setBkgImg() {
    FixoraTrace("button DrawNormal()");
    FixoraTrace("CGPSButton::setBkgImg()");
    drawPicture(NormalPicture(), FALSE);
    SetFocus();
}

void CGPSButton::setPressedBkgImg() {
    FixoraTrace("button DrawPush()");
    FixoraTrace("CGPSButton::setPressedBkgImg()");
    drawPicture(PressedPicture(), TRUE);
}

void CGPSButton::drawPicture(int wantedID, BOOL pressed) {
    if (m_buttonImgID != wantedID || !fitsButton()) {
        WCHAR path[MAX_PATH];
        std::swprintf(path, MAX_PATH, L"\\Windows\\%ls", kPictures[wantedID].file);
        if (LoadBKImageFile(path)) {
            m_buttonImgID = wantedID;
            FixoraTrace(kPictures[wantedID].trace);
        }
    }
    if (m_buttonImg.m_hObject == nullptr) {
        FixoraTrace("m_buttonImg.m_hObject == NULL");
        return;
    }
    CClientDC dc(this);
    CRect clip;
    dc.GetClipBox(&clip);
    if (!pressed) dc.FillSolidRect(&clip, RGB(255, 255, 255));
    CDC mem;
    mem.CreateCompatibleDC(&dc);
    CBitmap* old = mem.SelectObject(&m_buttonImg);
    dc.BitBlt(clip.left, clip.top, clip.Width(), clip.Height(), &mem, clip.left + GetScrollPos(SB_HORZ),
              clip.top + GetScrollPos(SB_VERT), SRCCOPY);
    GetWindowRect(&m_rect);
    m_rect.MoveToXY(0, 0);
    loadCaption();
    drawCaption(&dc);
    mem.SelectObject(old);
}

BOOL CGPSButton::LoadBKImageFile(LPCTSTR path) {
    if (g_bLoadingButtonImage) return FALSE;
    g_bLoadingButtonImage = TRUE;
    FixoraTrace("CGPSButton::LoadBKImageFile()");
    HBITMAP loaded = SHLoadDIBitmap(path);
    if (loaded == nullptr) {
        WCHAR line[MAX_PATH + 32];
        std::swprintf(line, sizeof line / sizeof line[0], L"Can't load button image %ls", path);
        OutputDebugStringW(line);
        g_bLoadingButtonImage = FALSE;
        return FALSE;
    }
    if (m_buttonImg.m_hObject != nullptr) {
        m_buttonImg.DeleteObject();
        FixoraTrace("CGPSButton: delete old");
    }
    CBitmap* picture = CBitmap::FromHandle(loaded);
    if (picture == nullptr) {
        FixoraTrace("Can't form a button CBitmap");
        ::DeleteObject(loaded);
        g_bLoadingButtonImage = FALSE;
        return FALSE;
    }
    // A bitmap of the same format owned by the button, at the button's
    // size; the loaded one goes at once, so only one copy of the picture
    // stays in memory.
    BITMAP bm{};
    picture->GetObject(sizeof bm, &bm);
    CRect client;
    GetClientRect(&client);
    std::vector<uint32_t> scaled;
    if ((client.Width() != bm.bmWidth || client.Height() != bm.bmHeight) &&
        ScalePicture(bm, client.Width(), client.Height(), &scaled))
        m_buttonImg.CreateBitmap(client.Width(), client.Height(), bm.bmPlanes, bm.bmBitsPixel, scaled.data());
    else
        m_buttonImg.CreateBitmap(bm.bmWidth, bm.bmHeight, bm.bmPlanes, bm.bmBitsPixel, bm.bmBits);
    picture->DeleteObject();
    g_bLoadingButtonImage = FALSE;
    FixoraTrace("CGPSButton::LoadBKImageFile() ok");
    return TRUE;
}

// A picture taken for another size of the button (the screen changed its
// scale, not its orientation) is taken again.
BOOL CGPSButton::fitsButton() {
    if (m_buttonImg.m_hObject == nullptr) return TRUE;
    BITMAP bm{};
    m_buttonImg.GetObject(sizeof bm, &bm);
    CRect client;
    GetClientRect(&client);
    return client.Width() == bm.bmWidth && client.Height() == bm.bmHeight;
}

void CGPSButton::loadCaption() {
    // The text is read once and kept; while it is still empty, each drawing tries again.
    if (m_szCaption[0] == L'\0') LoadStringW(AfxGetResourceHandle(), 129, m_szCaption, 64);
}

// In the form's font, which follows the screen's dots per inch; a bare
// context's font here is one size for every screen.
void CGPSButton::drawCaption(CDC* pDC) {
    if (m_szCaption[0] == L'\0') return;
    CFont* font = GetFont();
    CFont* old = font != nullptr ? pDC->SelectObject(font) : nullptr;
    pDC->SetTextColor(RGB(255, 255, 255));
    pDC->SetBkMode(TRANSPARENT);
    // The text is laid out in m_rect, so drawPicture and OnPaint both bring it up to date before
    // they call here.
    pDC->DrawText(m_szCaption, -1, &m_rect, DT_CENTER | DT_VCENTER | DT_WORDBREAK);
    if (old != nullptr) pDC->SelectObject(old);
}

BOOL CGPSButton::OnEraseBkgnd(CDC*) {
    FixoraTrace("CGPSButton::OnEraseBkgnd()");
    if (m_bPressed)
        setPressedBkgImg();
    else
        setBkgImg();
    // TRUE tells Windows that the background is done, so it is not erased again over the picture.
    return TRUE;
}

// The picture is drawn by the erase step; painting adds only the caption.
void CGPSButton::OnPaint() {
    // BeginPaint, called by this constructor, sends the pending erase message, so the picture is
    // there before the caption. It also validates the window; without that WM_PAINT would keep
    // coming.
    CPaintDC dc(this);
    GetWindowRect(&m_rect);
    m_rect.MoveToXY(0, 0);
    FixoraTrace("CGPSButton::OnPaint()");
    loadCaption();
    drawCaption(&dc);
}

void CGPSButton::postToParent(UINT message, UINT nFlags, CPoint point, BOOL send) {
    CWnd* parent = GetParent();
    if (parent == nullptr) return;
    MapWindowPoints(parent, &point, 1);
    // Under capture a point can lie left of or above the parent. The casts keep the sign in 16
    // bits: -3 travels as 0xFFFD and reads back as -3 when taken as a SHORT.
    LPARAM pos = MAKELPARAM(WORD(SHORT(point.x)), WORD(SHORT(point.y)));
    if (send)
        parent->SendMessage(message, nFlags, pos);
    else
        parent->PostMessage(message, nFlags, pos);
}

void CGPSButton::OnLButtonDown(UINT nFlags, CPoint point) {
    FixoraTrace("CGPSButton::OnLButtonDown()");
    m_bPressed = TRUE;
    postToParent(WM_LBUTTONDOWN, nFlags, point, FALSE);
    setPressedBkgImg();
    m_ptLast = point;
    // With the capture, moves and the release still arrive here after the stylus has left the
    // button.
    SetCapture();
}

void CGPSButton::OnMouseMove(UINT nFlags, CPoint point) {
    postToParent(WM_MOUSEMOVE, nFlags, point, TRUE);
    CRect client;
    GetClientRect(&client);
    BOOL inside = client.PtInRect(point);
    // Redraws only when the edge is crossed: on a button 100 wide, a move from x 98 to 103 does,
    // one from 40 to 60 does not.
    if (inside != client.PtInRect(m_ptLast)) {
        if (!m_bPressed)
            setBkgImg();
        else if (inside)
            setPressedBkgImg();
        else
            setBkgImg();
    }
    m_ptLast = point;
}

void CGPSButton::OnLButtonUp(UINT, CPoint point) {
    FixoraTrace("CGPSButton::OnLButtonUp()");
    m_bPressed = FALSE;
    CRect client;
    GetClientRect(&client);
    if (client.PtInRect(point)) GetParent()->PostMessage(WM_USER_START_FETCH, FETCH_START_USER, 0);
    if (GetCapture() != nullptr) {
        ReleaseCapture();
        setBkgImg();
    }
}
