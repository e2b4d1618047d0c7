// A stand-in for the version-box library that records each call on the
// debug output as "relmark-double: ...", so that tests see what the
// program asked for, in order. Built twice: the plain double returns from
// ShowBox at once; the modal one (RELMARK_DOUBLE_MODAL) runs a box owned by
// the program's frame until the box is closed, as the device's library does.
#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>

#include "device_res.h"
#include "relmarku.h"

namespace {

void Record(const std::wstring& what) { OutputDebugStringW((L"relmark-double: " + what).c_str()); }

#ifdef RELMARK_DOUBLE_MODAL
constexpr const wchar_t* kBoxClass = L"RelmarkDouble";

HWND TopLevel(HWND h) {
    for (int depth = 0; h != nullptr && depth < 64 && (GetWindowLongW(h, GWL_STYLE) & WS_CHILD); ++depth) {
        HWND p = GetParent(h);
        if (p == nullptr) break;
        h = p;
    }
    return h;
}

// The box's own loop, as a modal box runs it: the owner disabled, a quit
// passed on to the loop outside.
void RunBox(HWND parent) {
    WNDCLASSW wc{};
    if (!GetClassInfoW(nullptr, kBoxClass, &wc)) {
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = kBoxClass;
        RegisterClassW(&wc);
    }
    HWND owner = TopLevel(parent);
    HWND box = CreateWindowExW(0, kBoxClass, L"double box", WS_POPUP | WS_VISIBLE, 0, 0, 240, 294, owner, nullptr,
                               nullptr, nullptr);
    if (box == nullptr) return;
    SetForegroundWindow(box);
    EnableWindow(owner, FALSE);
    MSG m;
    bool quit = false;
    WPARAM code = 0;
    while (IsWindow(box)) {
        BOOL r = GetMessageW(&m, nullptr, 0, 0);
        if (r <= 0) {
            quit = r == 0;
            code = m.wParam;
            break;
        }
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    if (IsWindow(owner)) EnableWindow(owner, TRUE);
    if (IsWindow(box)) DestroyWindow(box);
    if (IsWindow(owner) && IsWindowVisible(owner)) SetForegroundWindow(owner);
    Record(L"ShowBox returned");
    if (quit) PostQuitMessage(int(code));
}
#endif

struct Recorder final : IVessikRelmark {
    void SetAppName(const WCHAR* name) override { Record(std::wstring(L"SetAppName ") + name); }
    void SetBuildTime(const WCHAR* date, const WCHAR* time) override {
        Record(std::wstring(L"SetBuildTime ") + date + L"|" + time);
    }
    void SetOptions(int first, int second) override {
        Record(L"SetOptions " + std::to_wstring(first) + L" " + std::to_wstring(second));
    }
    void SetIcon(HICON icon) override {
        device::res::ImageInfo info;
        Record(L"SetIcon " + (device::res::IconOf(icon, &info) ? std::to_wstring(info.id) : std::wstring(L"none")));
    }
    void Reserved() override { Record(L"Reserved"); }
    void ShowBox(HWND parent) override {
        WCHAR cls[64] = {0};
        GetClassNameW(parent, cls, 64);
        Record(std::wstring(L"ShowBox ") + cls + L" " + std::to_wstring(GetDlgCtrlID(parent)));
#ifdef RELMARK_DOUBLE_MODAL
        RunBox(parent);
#endif
    }
};

}  // namespace

#ifdef RELMARK_DOUBLE_MODAL
// The unload is recorded too, so that a test sees the library let go once.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HANDLE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH) {
        UnregisterClassW(kBoxClass, nullptr);
        Record(L"Detach");
    }
    return TRUE;
}
#endif

extern "C" __attribute__((visibility("default"))) IVessikRelmark* GetIVessikRelmark() {
    Record(L"Get");
    return new Recorder;
}

extern "C" __attribute__((visibility("default"))) void ReleaseIVessikRelmark(IVessikRelmark* relmark) {
    Record(L"Release");
    // Recorder is the concrete type made in GetIVessikRelmark, so the delete does not rely on a
    // virtual destructor in the interface.
    delete static_cast<Recorder*>(relmark);
}
