// A second process for the window runtime's tests. "serve CLASS TITLE
// [visible]" creates a top-level window, prints "ready 0xHANDLE" and runs
// its loop, printing one line per message of interest; "strings ID..."
// prints the program's own string resources and ends.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "aygshell.h"
#include "device.h"
#include "windows.h"
#include "winuser.h"

namespace {

constexpr UINT kEcho = WM_USER + 1;   // answers wParam * 2
constexpr UINT kModal = WM_USER + 2;  // runs a nested loop until kEndModal
constexpr UINT kEndModal = WM_USER + 3;
constexpr UINT kCallBack = WM_USER + 4;  // sends kCallee to the window in wParam
constexpr UINT kCallee = WM_USER + 5;
constexpr UINT kPopup = WM_USER + 6;  // creates an owned visible pop-up
constexpr UINT kHang = WM_USER + 7;   // never returns
constexpr UINT kAddNotification = WM_USER + 8;

// How many kModal loops are running now. The echo line prints it, which shows whether a message
// was handled inside a nested loop.
int g_modalDepth = 0;
HWND g_main = nullptr;

void Say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void Say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::printf("\n");
    // Output to a pipe is block-buffered, so without the flush a reader that waits for one line
    // would see nothing until the buffer filled or the process ended.
    std::fflush(stdout);
}

// Keeps the low 32 bits, so a printed handle can be read back only if its value fits in them.
unsigned Hex(HWND h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

// Adds one of two notifications: kind 0 is an HTML form with two soft keys, other kinds have a
// link and a menu. The form's radio values, the soft key ids and the menu ids are all different,
// so a command that comes back to the sink tells which control caused it.
void AddNotification(HWND sink, WPARAM kind) {
    // {3c9a1f60-2b7e-4d15-9a0c-5e61b8d2f407}
    static const CLSID cls = {0x3c9a1f60, 0x2b7e, 0x4d15, {0x9a, 0x0c, 0x5e, 0x61, 0xb8, 0xd2, 0xf4, 0x07}};
    SHNOTIFICATIONDATA nd = {};
    nd.cbStruct = sizeof nd;
    nd.dwID = 6501;
    nd.npPriority = SHNP_INFORM;
    nd.csDuration = 20;
    nd.clsid = cls;
    nd.hwndSink = sink;
    nd.pszTitle = L"Update failed";
    HMENU menu = nullptr;
    // The id 100 is that of the "Keep" item in the submenu below; this entry gives that one item
    // the stay-open flag. It is a local, so it has to live until SHNotificationAdd has returned.
    SOFTKEYCMD stay = {100, NOTIF_SOFTKEY_FLAGS_STAYOPEN};
    if (kind == 0) {
        nd.pszHTML =
            L"<html><body><form action=\"cmd:\"><p>No server answered.</p>"
            L"<input type=radio name=c value=1987 checked>Update now<br>"
            L"<input type=radio name=c value=1988>Ask again in 5 minutes<br>"
            L"<input type=radio name=c value=1989>Stop for now</form>"
            L"<a href=\"help:update\">Help</a></body></html>";
        nd.rgskn[0].pszTitle = L"OK";
        nd.rgskn[0].skc = {1289, NOTIF_SOFTKEY_FLAGS_SUBMIT_FORM};
        nd.rgskn[1].pszTitle = L"Dismiss";
        nd.rgskn[1].skc = {1290, NOTIF_SOFTKEY_FLAGS_DISMISS};
    } else {
        nd.grfFlags = SHNF_HASMENU;
        nd.pszHTML = L"<p>Data expired. <a href=\"cmd:40000\">Update</a></p>";
        menu = CreateMenu();
        HMENU sub = CreatePopupMenu();
        AppendMenuW(sub, MF_STRING, 0x8003, L"In 15 minutes");
        AppendMenuW(sub, MF_STRING, 100, L"Keep");
        AppendMenuW(menu, MF_STRING, 0x8006, L"Dismiss");
        AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Menu");
        nd.skm.hMenu = menu;
        nd.skm.prgskc = &stay;
        nd.skm.cskc = 1;
    }
    LRESULT r = SHNotificationAdd(&nd);
    // Destroying the menu also destroys the submenu attached with MF_POPUP, so sub needs no call
    // of its own. In the form case menu is still null.
    if (menu != nullptr) DestroyMenu(menu);
    Say("notification-added %ld", static_cast<long>(r));
}

// Serves both the main window and the pop-ups. For a sent message the return value is the sender's
// answer, so the numbers returned here are part of what the tests check.
LRESULT Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case kEcho:
            Say("echo %lu modal=%d", static_cast<unsigned long>(wp), g_modalDepth);
            return static_cast<LRESULT>(wp * 2);
        case kModal: {
            ++g_modalDepth;
            Say("modal in");
            MSG m;
            // Dispatching here keeps the window answering while the loop runs. kEndModal has to be
            // posted: a sent one would go straight to Proc, which has no case for it, and the loop
            // would go on.
            while (GetMessageW(&m, nullptr, 0, 0) > 0) {
                if (m.message == kEndModal) break;
                DispatchMessageW(&m);
            }
            --g_modalDepth;
            Say("modal out");
            return 0;
        }
        case kCallBack: {
            // Blocks until the other window answers. If that window's thread is itself waiting for
            // this handler, it must serve incoming sends meanwhile or both would wait forever. An
            // answer of 7 prints "callback 7" and returns 8.
            LRESULT r = SendMessageW(reinterpret_cast<HWND>(wp), kCallee, 7, 0);
            Say("callback %ld", static_cast<long>(r));
            return r + 1;
        }
        case kPopup: {
            // For a WS_POPUP window the parent argument names the owner, so h owns the pop-up. The
            // class is the fixed one that main registers, whatever class name the command line
            // gave.
            HWND p = CreateWindowExW(0, L"PeerClass", L"peer popup", WS_POPUP | WS_VISIBLE, 10, 10, 100, 100, h,
                                     nullptr, nullptr, nullptr);
            Say("popup 0x%x", Hex(p));
            return reinterpret_cast<LRESULT>(p);
        }
        case kHang:
            // Printed before blocking, so a reader knows that the message has reached the handler.
            // The loop is needed because pause() returns after a caught signal.
            Say("hang");
            for (;;) pause();
        case kAddNotification: AddNotification(h, wp); return 0;
        case WM_COMMAND: Say("command %u code %u lparam %ld", LOWORD(wp), HIWORD(wp), static_cast<long>(lp)); return 0;
        case WM_TIMER: Say("timer %lu lparam %ld", static_cast<unsigned long>(wp), static_cast<long>(lp)); return 0;
        case WM_NOTIFY: {
            const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
            if (hdr == nullptr) {
                Say("notify null");
                return 0;
            }
            std::string link;
            // Only this code is read as the larger NMSHN. Reading pszLink for other codes would go
            // past the end of a plain NMHDR, so those print an empty link.
            if (hdr->code == SHNN_LINKSEL) {
                const auto* n = reinterpret_cast<const NMSHN*>(lp);
                link = n->pszLink != nullptr ? device::ToUtf8(n->pszLink) : "(null)";
            }
            Say("notify code %d id %lu wparam %lu link %s", static_cast<int>(hdr->code),
                static_cast<unsigned long>(hdr->idFrom), static_cast<unsigned long>(wp), link.c_str());
            return 0;
        }
        case WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            // The data need not end in a zero byte, so cbData bounds what is printed.
            Say("copydata %lu %.*s", static_cast<unsigned long>(cds->dwData), static_cast<int>(cds->cbData),
                static_cast<const char*>(cds->lpData));
            return 5;
        }
        case WM_ACTIVATE:
            Say("activate 0x%x state %u other 0x%x", Hex(h), LOWORD(wp), Hex(reinterpret_cast<HWND>(lp)));
            break;
        // Leaves the switch instead of returning, because DefWindowProcW is what stores the new
        // title.
        case WM_SETTEXT: Say("settext %s", device::ToUtf8(reinterpret_cast<LPCWSTR>(lp)).c_str()); break;
        case WM_DESTROY:
            // Pop-ups share this procedure; destroying one must not end the process's message
            // loop.
            if (h == g_main) PostQuitMessage(0);
            return 0;
        default: break;
    }
    return DefWindowProcW(h, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "strings") == 0) {
        for (int i = 2; i < argc; ++i) {
            WCHAR buf[64];
            int n = LoadStringW(nullptr, static_cast<UINT>(std::atoi(argv[i])), buf, 64);
            Say("string %s %d %s", argv[i], n, device::ToUtf8(buf).c_str());
        }
        return 0;
    }
    // Exit code 2 means wrong arguments, 1 that the window could not be created, 0 a normal end.
    if (argc < 4 || std::strcmp(argv[1], "serve") != 0) {
        std::fprintf(stderr, "usage: user_peer serve CLASS TITLE [visible] | strings ID...\n");
        return 2;
    }
    std::wstring cls = device::FromUtf8(argv[2]);
    std::wstring title = device::FromUtf8(argv[3]);
    bool visible = argc >= 5 && std::strcmp(argv[4], "visible") == 0;
    WNDCLASSW wc = {};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = cls.c_str();
    RegisterClassW(&wc);
    WNDCLASSW pc = {};
    pc.lpfnWndProc = Proc;
    pc.lpszClassName = L"PeerClass";
    RegisterClassW(&pc);
    g_main = CreateWindowExW(0, cls.c_str(), title.c_str(), visible ? WS_VISIBLE : 0, 0, 0, 240, 320, nullptr, nullptr,
                             nullptr, nullptr);
    if (g_main == nullptr) {
        Say("failed %lu", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    // Printed only once the window exists, so whoever reads the handle can use it at once.
    Say("ready 0x%x", Hex(g_main));
    MSG m;
    // The test for > 0 ends the loop on WM_QUIT, which gives 0, and also on an error, which gives
    // -1.
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    Say("quit");
    return 0;
}
