// A stand-in for the version-box library that records each call on the
// debug output as "relmark-double: ...", so that tests see what the
// program asked for, in order.
#include <cstdio>
#include <cwchar>
#include <string>

#include <windows.h>

#include "device_res.h"
#include "relmarku.h"

namespace {

// Turns each call on the version-box interface into one line of debug output. The program obtains
// a Recorder from GetIVessikRelmark, calls it, and hands it back to ReleaseIVessikRelmark, which
// also logs. The tests compare these lines word for word, so their spelling and order matter.
void Record(const std::wstring& what) { OutputDebugStringW((L"relmark-double: " + what).c_str()); }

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
        // The icon is logged by its resource id, as in "SetIcon 128", because a handle value would
        // differ between runs.
        Record(L"SetIcon " + (device::res::IconOf(icon, &info) ? std::to_wstring(info.id) : std::wstring(L"none")));
    }
    void Reserved() override { Record(L"Reserved"); }
    void ShowBox(HWND parent) override {
        WCHAR cls[64] = {0};
        GetClassNameW(parent, cls, 64);
        Record(std::wstring(L"ShowBox ") + cls + L" " + std::to_wstring(GetDlgCtrlID(parent)));
    }
};

}  // namespace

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
