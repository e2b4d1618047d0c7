// A stand-in for the version-box library that records each call on the
// debug output instead of showing a box, for tests that install it as
// \Windows\Relmarku.dll. One line per call:
//   Relmarku double: GetIVessikRelmark
//   Relmarku double: SetAppName "Fixora"
//   Relmarku double: SetBuildTime "Mar 27 2007" "16:38:35"
//   Relmarku double: SetOptions 1 0
//   Relmarku double: SetIcon 128          (the icon's resource id; 0: none known)
//   Relmarku double: Reserved
//   Relmarku double: ShowBox 0x2004 "FixoraView"   (the parent and its class)
//   Relmarku double: ReleaseIVessikRelmark
// ShowBox returns at once.
#include <cstdio>
#include <string>

#include "device_res.h"
#include "relmarku.h"
#include "windows.h"

namespace {

void Record(const std::wstring& line) { OutputDebugStringW((L"Relmarku double: " + line).c_str()); }

std::wstring Quoted(const WCHAR* s) { return s == nullptr ? L"(null)" : L"\"" + std::wstring(s) + L"\""; }

class Recorder final : public IVessikRelmark {
public:
    void SetAppName(const WCHAR* name) override { Record(L"SetAppName " + Quoted(name)); }
    void SetBuildTime(const WCHAR* date, const WCHAR* time) override {
        Record(L"SetBuildTime " + Quoted(date) + L" " + Quoted(time));
    }
    void SetOptions(int first, int second) override {
        Record(L"SetOptions " + std::to_wstring(first) + L" " + std::to_wstring(second));
    }
    void SetIcon(HICON icon) override {
        device::res::ImageInfo info;
        Record(L"SetIcon " + std::to_wstring(icon != nullptr && device::res::IconOf(icon, &info) ? info.id : 0));
    }
    void Reserved() override { Record(L"Reserved"); }
    void ShowBox(HWND parent) override {
        wchar_t handle[32];
        std::swprintf(handle, 32, L"%#lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(parent)));
        WCHAR cls[64] = {0};
        if (parent == nullptr || GetClassNameW(parent, cls, 64) <= 0) cls[0] = L'\0';
        Record(L"ShowBox " + std::wstring(handle) + L" \"" + cls + L"\"");
    }
};

}  // namespace

extern "C" IVessikRelmark* GetIVessikRelmark() {
    Record(L"GetIVessikRelmark");
    return new Recorder();
}

extern "C" void ReleaseIVessikRelmark(IVessikRelmark* relmark) {
    Record(L"ReleaseIVessikRelmark");
    delete static_cast<Recorder*>(relmark);
}
