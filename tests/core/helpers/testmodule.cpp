// A device library for the module tests: its DllMain logs each call to the
// debug output and refuses to attach when its file is named Fail*.
#include <string>

#include "windows.h"

extern "C" BOOL DllMain(HANDLE hModule, DWORD dwReason, LPVOID) {
    WCHAR path[MAX_PATH] = L"";
    GetModuleFileNameW(reinterpret_cast<HMODULE>(hModule), path, MAX_PATH);
    std::wstring line = std::wstring(L"DllMain ") + (dwReason == DLL_PROCESS_ATTACH ? L"attach " : L"detach ") + path;
    OutputDebugStringW(line.c_str());
    std::wstring name(path);
    bool fail = name.find(L"\\Fail") != std::wstring::npos;
    return dwReason == DLL_PROCESS_ATTACH && fail ? FALSE : TRUE;
}

extern "C" int Add(int a, int b) { return a + b; }
