// A service for the host's tests: each call the host makes is one line in
// \Temp\services.log, tagged with the library's own file name, so that one
// build installed under several names tells its copies apart. It exports
// the TST_ entry points the host needs and NOP_ ones without IOControl.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "device.h"
#include "service.h"
#include "windows.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

HMODULE g_self = nullptr;

void Record(const std::string& what) {
    WCHAR path[MAX_PATH] = {};
    GetModuleFileNameW(g_self, path, MAX_PATH);
    std::wstring name = path;
    size_t slash = name.find_last_of(L'\\');
    if (slash != std::wstring::npos) name = name.substr(slash + 1);
    std::string line = device::ToUtf8(name) + " " + what + "\n";
    if (FILE* f = _wfopen(L"\\Temp\\services.log", L"a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

const char* CodeName(DWORD code) {
    switch (code) {
        case IOCTL_SERVICE_STARTED: return "STARTED";
        case IOCTL_SERVICE_QUERY_CAN_DEINIT: return "QUERY_CAN_DEINIT";
        default: return "other";
    }
}

}  // namespace

EXPORT BOOL DllMain(HANDLE hModule, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = static_cast<HMODULE>(hModule);
    Record(reason == DLL_PROCESS_ATTACH ? "attach" : reason == DLL_PROCESS_DETACH ? "detach" : "thread");
    return TRUE;
}

EXPORT DWORD TST_Init(DWORD context) {
    Record("Init " + std::to_string(context));
    return 0x51;
}

EXPORT BOOL TST_Deinit(DWORD context) {
    Record("Deinit " + std::to_string(context));
    return TRUE;
}

EXPORT BOOL TST_IOControl(DWORD context, DWORD code, PBYTE, DWORD, PBYTE out, DWORD outLen, PDWORD actual) {
    Record(std::string("IOControl ") + std::to_string(context) + " " + CodeName(code) + " " + std::to_string(outLen));
    if (code == IOCTL_SERVICE_QUERY_CAN_DEINIT && out != nullptr) std::memset(out, 0, outLen);
    if (actual != nullptr) *actual = 0;
    return TRUE;
}

// Init that fails: the host must not keep the service.
EXPORT DWORD BAD_Init(DWORD) {
    Record("BAD Init");
    return 0;
}
EXPORT BOOL BAD_Deinit(DWORD) { return TRUE; }
EXPORT BOOL BAD_IOControl(DWORD, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD) { return TRUE; }

// Init that starts a long-lived program and then kills the host, before
// it is ready.
EXPORT DWORD DIE_Init(DWORD) {
    Record("DIE Init");
    WCHAR cmdLine[] = L"";
    PROCESS_INFORMATION pi{};
    if (CreateProcessW(L"\\Windows\\Sleeper.exe", cmdLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                       &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    std::abort();
}
EXPORT BOOL DIE_Deinit(DWORD) { return TRUE; }
EXPORT BOOL DIE_IOControl(DWORD, DWORD, PBYTE, DWORD, PBYTE, DWORD, PDWORD) { return TRUE; }

EXPORT DWORD NOP_Init(DWORD) {
    Record("NOP Init");
    return 1;
}
EXPORT BOOL NOP_Deinit(DWORD) { return TRUE; }
