// Composing the screen from the surfaces of the windows, capturing it from
// the process in front, and the screen's private messages.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "bubbles.h"
#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "keys.h"
#include "winbase.h"
#include "winscreen.h"

namespace device::screen {

namespace {

using gdi::Surface;

// Builds the picture of the device's screen out of per-window surfaces and carries picture
// requests, stylus input and change notices between processes. A window can only be painted by the
// thread that owns it, so a capture sends a private message to the foreground window; the default
// procedure there composes the frame and leaves it in a file in the run directory, which the
// requester reads back. Stylus input takes the same message route, then a hit test that mirrors
// the drawing order, so that what is seen is what is touched. The window lists run from the
// topmost window down: drawing walks them backwards, hit testing forwards.
constexpr uint32_t kDesktop = gdi::kOpaque;  // black behind every window

bool OnThisThread(HWND h) { return GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId(); }

// Parents come before their children in the list, an order that FlushPaints relies on.
void Subtree(HWND h, std::vector<HWND>* out) {
    out->push_back(h);
    for (HWND c : device::user::LocalChildren(h)) Subtree(c, out);
}

// Paints what waits to be painted, parents before children, so that the
// picture is current.
void FlushPaints() {
    // The windows are gathered before anything is painted, because a paint handler may create or
    // destroy windows while the loops run.
    std::vector<HWND> all;
    for (HWND top : device::user::LocalTopLevelWindows())
        if (OnThisThread(top) && IsWindowVisible(top)) Subtree(top, &all);
    for (HWND h : all)
        if (IsWindowVisible(h)) gdi::WindowSurface(h);  // follows size changes, asking for a repaint
    // This is a separate pass, since the surface pass above may have asked for repaints that must
    // be pending by now. IsWindow is checked again because an earlier window's paint may have
    // destroyed this one.
    for (HWND h : all)
        if (IsWindow(h) && IsWindowVisible(h)) UpdateWindow(h);
}

// Draws s with its corner at left, top, limited to clip and to the screen. With left at -10 and
// both s and the screen 240 wide, x runs from 0 to 229 and reads source columns 10 to 239.
void Put(Surface* screen, const Surface& s, int left, int top, const RECT& clip) {
    int x0 = std::max<int>(left, clip.left), x1 = std::min<int>(left + s.width, clip.right);
    int y0 = std::max<int>(top, clip.top), y1 = std::min<int>(top + s.height, clip.bottom);
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, screen->width);
    y1 = std::min(y1, screen->height);
    for (int y = y0; y < y1; ++y) {
        uint32_t* out = screen->Row(y);
        const uint32_t* in = s.Row(y - top);
        for (int x = x0; x < x1; ++x) {
            uint32_t p = in[x - left];
            // The top byte is the alpha: 255 copies the pixel, 0 leaves the screen as it is, and
            // anything between is blended with colours that are not premultiplied.
            unsigned a = p >> 24;
            if (a == 255)
                out[x] = p;
            else if (a != 0) {
                uint32_t d = out[x];
                // Blends one channel in place; adding 127 rounds to nearest. White at alpha 128
                // over black gives (255 * 128 + 127) / 255 = 128. The result never exceeds 255, so
                // it cannot spill into the next channel.
                auto mix = [&](int sh) {
                    return ((((p >> sh) & 0xFF) * a + ((d >> sh) & 0xFF) * (255 - a) + 127) / 255) << sh;
                };
                out[x] = gdi::kOpaque | mix(16) | mix(8) | mix(0);
            }
        }
    }
}

// Draws a border one pixel wide just inside r. Right and bottom are exclusive, so for a box from
// 10 to 20 the far edges lie on pixel 19. Each edge is clipped by itself, so a partly hidden
// window shows only its visible edges.
void Frame(Surface* screen, const RECT& r, const RECT& clip, uint32_t px) {
    auto fill = [&](RECT f) {
        f.left = std::max<LONG>({f.left, clip.left, 0});
        f.top = std::max<LONG>({f.top, clip.top, 0});
        f.right = std::min<LONG>({f.right, clip.right, screen->width});
        f.bottom = std::min<LONG>({f.bottom, clip.bottom, screen->height});
        for (int y = f.top; y < f.bottom; ++y)
            for (int x = f.left; x < f.right; ++x) screen->Row(y)[x] = px;
    };
    fill({r.left, r.top, r.right, r.top + 1});
    fill({r.left, r.bottom - 1, r.right, r.bottom});
    fill({r.left, r.top, r.left + 1, r.bottom});
    fill({r.right - 1, r.top, r.right, r.bottom});
}

// Boxes that don't overlap give a result with left >= right or top >= bottom; callers treat that
// as empty.
RECT Intersect(const RECT& a, const RECT& b) {
    return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
}

// Draws a window, then its children over it, each level narrowing the clip. The window itself is
// clipped to its whole rectangle, its children to its client area, so they can't cover its border.
void DrawTree(Surface* screen, HWND h, const RECT& clip) {
    RECT wr;
    if (!GetWindowRect(h, &wr)) return;
    if (auto s = gdi::PeekWindowSurface(h)) Put(screen, *s, wr.left, wr.top, Intersect(clip, wr));
    if (GetWindowLongW(h, GWL_STYLE) & WS_BORDER) Frame(screen, wr, clip, gdi::ToPixel(GetSysColor(COLOR_WINDOWFRAME)));
    RECT client;
    GetClientRect(h, &client);
    // GetClientRect answers relative to the window, so the rectangle is shifted to screen
    // coordinates before it meets the clip.
    POINT o{0, 0};
    ClientToScreen(h, &o);
    OffsetRect(&client, o.x, o.y);
    RECT inner = Intersect(client, clip);
    if (inner.left >= inner.right || inner.top >= inner.bottom) return;
    // The style bit is enough for children: the recursion only gets here through visible parents.
    auto kids = device::user::LocalChildren(h);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it)
        if (GetWindowLongW(*it, GWL_STYLE) & WS_VISIBLE) DrawTree(screen, *it, inner);
}

std::string FrameFile() { return device::RunDir() + "/screen.fb"; }

// Precedes the raw pixels, 4 bytes each, in the frame file. seq names the request that the frame
// answers.
struct FbHeader {
    char magic[4];
    uint32_t seq;
    uint32_t width;
    uint32_t height;
};

bool WriteFrame(const Surface& s, uint32_t seq) {
    std::string file = FrameFile();
    // The frame is written under a name of this process's own and then renamed over the real one,
    // so a reader finds the old frame or the new one, not a mixture. The inner block closes the
    // stream, which flushes it, before the rename.
    std::string tmp = file + "." + std::to_string(getpid());
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        FbHeader h{{'F', 'X', 'F', 'B'}, seq, uint32_t(s.width), uint32_t(s.height)};
        out.write(reinterpret_cast<const char*>(&h), sizeof h);
        out.write(reinterpret_cast<const char*>(s.px.data()), std::streamsize(s.px.size() * 4));
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), file.c_str()) == 0;
}

// Accepts only the frame made for request seq; one left by an earlier request, or written late
// after its requester gave up, counts as stale. The sizes are checked before the pixels are
// allocated, and *s changes only on success.
bool ReadFrame(Surface* s, uint32_t seq, std::string* error) {
    std::ifstream in(FrameFile(), std::ios::binary);
    FbHeader h{};
    in.read(reinterpret_cast<char*>(&h), sizeof h);
    if (!in || std::memcmp(h.magic, "FXFB", 4) != 0 || h.seq != seq || h.width == 0 || h.height == 0 ||
        h.width > 4096 || h.height > 4096) {
        if (error) *error = "the screen picture is missing or stale";
        return false;
    }
    Surface out(int(h.width), int(h.height), 0);
    in.read(reinterpret_cast<char*>(out.px.data()), std::streamsize(out.px.size() * 4));
    if (!in) {
        if (error) *error = "the screen picture is cut short";
        return false;
    }
    *s = std::move(out);
    return true;
}

// Holds the capture lock, so that two captures never share the file.
class CaptureLock {
public:
    CaptureLock() {
        std::string path = device::RunDir() + "/screen.lock";
        // Close-on-exec matters here: a program started meanwhile would otherwise inherit the
        // descriptor and keep the lock after this process closed it.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        // A signal can interrupt the wait, so it is taken up again. Closing the descriptor
        // releases the lock.
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~CaptureLock() {
        if (fd_ >= 0) ::close(fd_);
    }

private:
    int fd_ = -1;
};

bool HitTransparent(HWND h) {
    WCHAR cls[32];
    if (GetClassNameW(h, cls, 32) <= 0) return false;
    // Static text lets the stylus through to what lies behind it.
    return wcscasecmp(cls, L"static") == 0 && !(GetWindowLongW(h, GWL_STYLE) & SS_NOTIFY);
}

// Finds the innermost window under pt, a point in screen coordinates. A point on h's border or
// elsewhere outside its client area belongs to h itself.
HWND Deepest(HWND h, POINT pt) {
    RECT client;
    GetClientRect(h, &client);
    POINT o{0, 0};
    ClientToScreen(h, &o);
    OffsetRect(&client, o.x, o.y);
    if (!PtInRect(&client, pt)) return h;
    for (HWND kid : device::user::LocalChildren(h)) {
        RECT r;
        if (!(GetWindowLongW(kid, GWL_STYLE) & WS_VISIBLE) || !GetWindowRect(kid, &r) || !PtInRect(&r, pt)) continue;
        // A disabled or transparent child is passed over, so the point may go to a sibling behind
        // it or, failing that, to the parent.
        if (!IsWindowEnabled(kid) || HitTransparent(kid)) continue;
        return Deepest(kid, pt);
    }
    return h;
}

HWND HitTest(POINT pt) {
    for (HWND top : device::user::LocalTopLevelWindows()) {
        RECT r;
        if (!IsWindowVisible(top) || !GetWindowRect(top, &r) || !PtInRect(&r, pt)) continue;
        // Unlike a disabled child, a disabled top-level window swallows the point: nothing behind
        // it gets the stylus.
        if (!IsWindowEnabled(top)) return nullptr;
        return Deepest(top, pt);
    }
    return nullptr;
}

std::atomic<bool> g_stylusDown{false};

// Handles only the calling thread's windows, as Broadcast sends one message to each thread. Every
// top-level window hears of the change before any is invalidated, so layouts are settled when the
// repaints come. Handlers may destroy windows, hence the list made beforehand and the IsWindow
// checks.
void ScreenChanged() {
    Current();  // work area and dialog units
    std::vector<HWND> tops;
    for (HWND h : device::user::LocalTopLevelWindows())
        if (OnThisThread(h)) tops.push_back(h);
    for (HWND h : tops)
        if (IsWindow(h)) SendMessageW(h, WM_SETTINGCHANGE, SETTINGCHANGE_RESET, 0);
    for (HWND h : tops) {
        if (!IsWindow(h)) continue;
        std::vector<HWND> all;
        Subtree(h, &all);
        for (HWND w : all) InvalidateRect(w, nullptr, TRUE);
    }
}

// Runs on the thread that owns hwnd, which is what lets ComposeLocal paint there. True means the
// message was answered through *result; messages not handled here go on to the drawing defaults.
bool ScreenDefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    switch (msg) {
        case UM_SCREEN_COMPOSE: {
            Surface s;
            ComposeLocal(&s);
            *result = WriteFrame(s, uint32_t(wParam)) ? 1 : 0;
            return true;
        }
        case UM_SCREEN_CHANGED:
            ScreenChanged();
            *result = 1;
            return true;
        case UM_SCREEN_STYLUS:
            // The SHORT casts restore the sign that packing loses: -5 arrives as 65531 and becomes
            // -5 again.
            StylusLocal(Stylus(wParam), POINT{SHORT(LOWORD(lParam)), SHORT(HIWORD(lParam))});
            *result = 1;
            return true;
        case UM_SCREEN_KEY:
            KeyMessage(hwnd, wParam);
            *result = 1;
            return true;
        case UM_SCREEN_WATCH:
            WatchMessage(wParam);
            *result = 1;
            return true;
        default: return gdi::DefProcDrawing(hwnd, msg, wParam, lParam, result);
    }
}

// Hooks in the handler during static initialisation, so no start-up call is needed.
struct InstallDefProc {
    InstallDefProc() { device::user::SetDefProcExtension(&ScreenDefProc); }
} g_installDefProc;

}  // namespace

void ComposeLocal(Surface* screen) {
    Size size = Current();
    // Painting comes first because the drawing below only reads the surfaces that exist.
    FlushPaints();
    gdi::SweepWindowSurfaces();
    *screen = Surface(size.width, size.height, kDesktop);
    RECT all{0, 0, size.width, size.height};
    auto tops = device::user::LocalTopLevelWindows();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        if (IsWindowVisible(*it)) DrawTree(screen, *it, all);
    DrawBubbles(screen);
}

bool Capture(Surface* screen, std::string* error) {
    HWND fg = GetForegroundWindow();
    DWORD pid = 0;
    if (fg != nullptr) GetWindowThreadProcessId(fg, &pid);
    if (fg == nullptr || pid == 0) {
        Size size = Current();
        *screen = Surface(size.width, size.height, kDesktop);
        DrawBubbles(screen);
        return true;
    }
    // Only the foreground window's own thread may take this shortcut. Another thread of the same
    // process goes through the message, as ComposeLocal paints pending updates for the calling
    // thread alone.
    if (pid == GetCurrentProcessId() && OnThisThread(fg)) {
        ComposeLocal(screen);
        return true;
    }
    CaptureLock lock;
    static std::atomic<uint32_t> counter{0};
    // Mixes the process id with a counter so that requests differ: process 5 starts with 20480 ^ 1
    // = 20481.
    uint32_t seq = (uint32_t(getpid()) << 12) ^ ++counter;
    DWORD_PTR answer = 0;
    // An answer other than 1 means that no frame was written for this request, so the file isn't
    // read.
    if (!SendMessageTimeoutW(fg, UM_SCREEN_COMPOSE, seq, 0, SMTO_NORMAL, 10000, &answer) || answer != 1) {
        if (error) *error = "the program in front does not answer";
        return false;
    }
    return ReadFrame(screen, seq, error);
}

void Broadcast(DWORD timeoutMs) {
    // One window per thread that has windows: the thread does the rest.
    std::map<std::pair<DWORD, DWORD>, HWND> threads;
    // emplace keeps the first window found for each process and thread and ignores the rest.
    for (const auto& w : device::user::ListWindows())
        if (w.parent == nullptr) threads.emplace(std::make_pair(w.pid, w.tid), w.hwnd);
    for (const auto& [key, h] : threads) {
        DWORD_PTR answer = 0;
        // The timeout holds for each thread in turn, so three silent threads at 500 ms can take
        // 1.5 seconds. The answer isn't looked at; one that fails doesn't stop the others.
        SendMessageTimeoutW(h, UM_SCREEN_CHANGED, 0, 0, SMTO_NORMAL, timeoutMs, &answer);
    }
}

void StylusLocal(Stylus kind, POINT pt) {
    HWND target = GetCapture();
    // The bubble lies over every window; a window that holds the stylus
    // keeps it until its release.
    if (target == nullptr && device::user::DeviceCapture() == nullptr && BubbleStylus(kind, pt)) return;
    if (target == nullptr) {
        HWND dev = device::user::DeviceCapture();
        DWORD pid = 0;
        if (dev != nullptr) GetWindowThreadProcessId(dev, &pid);
        if (dev != nullptr && pid != GetCurrentProcessId()) {
            // The capture is another program's: its own process delivers.
            PostMessageW(dev, UM_SCREEN_STYLUS, WPARAM(kind), MAKELPARAM(pt.x, pt.y));
            return;
        }
        target = dev != nullptr ? dev : HitTest(pt);
        // A tap on a window that is not the active one activates it first.
        if (kind == Stylus::Press && dev == nullptr && target != nullptr) device::user::ClickActivate(target);
    }
    // Read before the update, so that a move reports the button as held only between a press and
    // its release. The flag is updated even when there is no target: a press on empty screen
    // followed by a move onto a window still carries MK_LBUTTON.
    bool wasDown = g_stylusDown;
    if (kind == Stylus::Press) g_stylusDown = true;
    if (kind == Stylus::Release) g_stylusDown = false;
    if (target == nullptr) return;
    POINT c = pt;
    ScreenToClient(target, &c);
    LPARAM lp = MAKELPARAM(c.x, c.y);
    switch (kind) {
        case Stylus::Press: SendMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, lp); break;
        case Stylus::Move: SendMessageW(target, WM_MOUSEMOVE, wasDown ? MK_LBUTTON : 0, lp); break;
        case Stylus::Release: SendMessageW(target, WM_LBUTTONUP, 0, lp); break;
    }
}

bool StylusSend(Stylus kind, POINT pt, std::string* error) {
    // The window holding the capture comes before the one in front, so a drag stays with the
    // window where it began.
    HWND to = device::user::DeviceCapture();
    if (to == nullptr) to = GetForegroundWindow();
    if (to == nullptr) {
        // No program in front: the shell's bubble still takes the stylus.
        if (BubbleShown()) {
            StylusLocal(kind, pt);
            return true;
        }
        if (error) *error = "no program is in front";
        return false;
    }
    // True means only that the event was queued; the target is found later, when the receiving
    // thread handles the message.
    if (!PostMessageW(to, UM_SCREEN_STYLUS, WPARAM(kind), MAKELPARAM(pt.x, pt.y))) {
        if (error) *error = "the program in front does not take input";
        return false;
    }
    return true;
}

}  // namespace device::screen
