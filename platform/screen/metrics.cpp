// The screen's size and orientation, GetSystemMetrics and GetDeviceCaps.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "winbase.h"
#include "winscreen.h"

namespace device::screen {

namespace {

std::string ConfFile() { return device::Root() + "/screen.conf"; }

struct Cache {
    std::mutex mutex;
    std::string file;
    timespec mtime{};
    off_t size = -1;
    ino_t inode = 0;
    bool known = false;
    Size value;
    Size applied{0, 0};
};

Cache& TheCache() {
    static auto* c = new Cache;
    return *c;
}

// Work area and dialog units follow the screen in every process. Forms
// for this kind of device are drawn for the dialog font "Tahoma" 8 points,
// 6 x 13 pixels a character at 96 dots per inch: a form 160 units wide
// spans a 240-pixel screen. The units come from that rule, scaled with the
// screen's dots per inch, not from the face that stands in for the font,
// which is wider and would push forms off the screen.
void Apply(Size s) {
    device::user::SetWorkArea(RECT{0, 0, s.width, s.height});
    int dpi = std::max(96, 96 * std::min(s.width, s.height) / 240);
    device::user::SetDialogBaseUnits(6 * dpi / 96, 13 * dpi / 96);
}

Size Load(Cache& c) {
    std::string file = ConfFile();
    struct stat st;
    bool exists = ::stat(file.c_str(), &st) == 0;
    // Every change is a new file (written beside, then renamed), so the
    // inode tells even two changes within one clock tick apart.
    if (c.known && file == c.file && exists && st.st_ino == c.inode && st.st_size == c.size &&
        st.st_mtim.tv_sec == c.mtime.tv_sec && st.st_mtim.tv_nsec == c.mtime.tv_nsec)
        return c.value;
    if (c.known && file == c.file && !exists && c.size == -1) return c.value;
    Size s;
    if (exists) {
        std::ifstream in(file);
        std::string line;
        Size parsed;
        if (std::getline(in, line) && ParseSize(line, &parsed)) s = parsed;
        c.mtime = st.st_mtim;
        c.size = st.st_size;
        c.inode = st.st_ino;
    } else {
        c.size = -1;
    }
    c.file = file;
    c.known = true;
    c.value = s;
    return s;
}

}  // namespace

bool ParseSize(const std::string& text, Size* size) {
    int w = 0, h = 0;
    char x = 0, extra = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) return false;
    if (w < 100 || h < 100 || w > 2048 || h > 2048) return false;
    *size = {w, h};
    return true;
}

Size Current() {
    Cache& c = TheCache();
    Size s;
    bool apply = false;
    {
        std::lock_guard<std::mutex> g(c.mutex);
        s = Load(c);
        if (s.width != c.applied.width || s.height != c.applied.height) {
            c.applied = s;
            apply = true;
        }
    }
    if (apply) Apply(s);
    return s;
}

bool SetSize(Size size, std::string* error) {
    if (size.width < 100 || size.height < 100 || size.width > 2048 || size.height > 2048) {
        if (error) *error = "screen sides must lie between 100 and 2048 pixels";
        return false;
    }
    std::string file = ConfFile();
    std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << size.width << "x" << size.height << "\n";
        if (!out) {
            if (error) *error = "cannot write " + tmp;
            return false;
        }
    }
    if (std::rename(tmp.c_str(), file.c_str()) != 0) {
        if (error) *error = "cannot write " + file + ": " + std::strerror(errno);
        return false;
    }
    Current();
    return true;
}

int Dpi() {
    Size s = Current();
    return std::max(96, 96 * std::min(s.width, s.height) / 240);
}

int MenuBarHeight() { return 26 * Dpi() / 96; }

void PlaceOverWorkArea(HWND hwnd, int barId) {
    RECT area = device::user::GetWorkArea();
    MoveWindow(hwnd, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
    if (HWND bar = GetDlgItem(hwnd, barId)) {
        RECT rc;
        GetClientRect(hwnd, &rc);
        int mh = GetSystemMetrics(SM_CYMENU);
        MoveWindow(bar, 0, rc.bottom - mh, rc.right, mh, TRUE);
    }
}

namespace {
// A program started on the device knows its root from the start; set its
// work area before its first window.
struct ApplyAtLoad {
    ApplyAtLoad() {
        const char* root = std::getenv("DEVICE_ROOT");
        if (root != nullptr && *root != '\0') Current();
    }
} g_applyAtLoad;
}  // namespace

}  // namespace device::screen

using namespace device::screen;

/***********************************************************************
 *           GetSystemMetrics
 *
 * The screen's own size; frames and borders are one pixel, icons follow
 * the screen's dots per inch.
 */
int GetSystemMetrics(int nIndex) {
    Size s = Current();
    int scale = Dpi();
    switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CXFULLSCREEN: return s.width;
        case SM_CYSCREEN: return s.height;
        case SM_CYFULLSCREEN: return s.height - MenuBarHeight();
        case SM_CXVSCROLL:
        case SM_CYHSCROLL: return 13 * scale / 96;
        case SM_CYCAPTION:
        case SM_CYMENU: return MenuBarHeight();
        case SM_CXBORDER:
        case SM_CYBORDER:
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: return 1;
        case SM_CXICON:
        case SM_CYICON: return 32 * scale / 96;
        case SM_CXSMICON:
        case SM_CYSMICON: return 16 * scale / 96;
        default: return 0;
    }
}

int GetDeviceCaps(HDC hdc, int index) {
    Size s = Current();
    switch (index) {
        case HORZRES: return s.width;
        case VERTRES: return s.height;
        case BITSPIXEL: return 32;
        case PLANES: return 1;
        case LOGPIXELSX:
        case LOGPIXELSY: return Dpi();
        default: return 0;
    }
}
