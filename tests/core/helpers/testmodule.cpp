// A device library for the module tests: its DllMain logs each call to the
// debug output, refuses to attach when its file is named Fail*, and when
// named Waiter* waits in its detach for a thread that loads a library.
#include <string>
#include <thread>

#include "windows.h"

extern "C" BOOL DllMain(HANDLE hModule, DWORD dwReason, LPVOID) {
    WCHAR path[MAX_PATH] = L"";
    GetModuleFileNameW(reinterpret_cast<HMODULE>(hModule), path, MAX_PATH);
    std::wstring line = std::wstring(L"DllMain ") + (dwReason == DLL_PROCESS_ATTACH ? L"attach " : L"detach ") + path;
    OutputDebugStringW(line.c_str());
    std::wstring name(path);
    bool fail = name.find(L"\\Fail") != std::wstring::npos;
    if (dwReason == DLL_PROCESS_DETACH && name.find(L"\\Waiter") != std::wstring::npos) {
        std::thread loader([] {
            HMODULE other = LoadLibraryW(L"TestMod.dll");
            if (other != nullptr) FreeLibrary(other);
        });
        loader.join();
    }
    return dwReason == DLL_PROCESS_ATTACH && fail ? FALSE : TRUE;
}

extern "C" int Add(int a, int b) { return a + b; }
