// A device program for the process, mutex and devicectl tests. The first
// argument picks what it does:
//   report FILE ...     writes its module path, command line, arguments and
//                       device root to the device file FILE, one per line
//   exit N              ends with exit code N
//   sleep MS            sleeps MS real milliseconds, then ends with 0
//   hold NAME FILE      creates and owns the named mutex, writes FILE with
//                       the last error of the create, then sleeps
//   try NAME            exit code: 1 if NAME existed, + 2 if it could be taken
//   log TEXT            writes TEXT to the debug output
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "device.h"
#include "windows.h"

static bool WriteDeviceFile(const std::wstring& path, const std::string& text) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (f == nullptr) return false;
    std::fputs(text.c_str(), f);
    return std::fclose(f) == 0;
}

int main(int argc, char** argv) {
    if (argc < 2) return 100;
    std::string mode = argv[1];
    if (mode == "report" && argc >= 3) {
        WCHAR self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::string text = device::ToUtf8(self) + "\n" + device::ToUtf8(device::CommandLine()) + "\n";
        for (int i = 1; i < argc; ++i) text += std::string("[") + argv[i] + "]\n";
        text += device::Root() + "\n";
        return WriteDeviceFile(device::FromUtf8(argv[2]), text) ? 0 : 101;
    }
    if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
    if (mode == "sleep" && argc == 3) {
        usleep(static_cast<useconds_t>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    if (mode == "hold" && argc == 4) {
        HANDLE m = CreateMutexW(nullptr, TRUE, device::FromUtf8(argv[2]).c_str());
        DWORD error = GetLastError();
        if (m == nullptr) return 102;
        if (!WriteDeviceFile(device::FromUtf8(argv[3]), std::to_string(error))) return 103;
        for (;;) pause();
    }
    if (mode == "try" && argc == 3) {
        HANDLE m = CreateMutexW(nullptr, FALSE, device::FromUtf8(argv[2]).c_str());
        if (m == nullptr) return 104;
        int code = GetLastError() == ERROR_ALREADY_EXISTS ? 1 : 0;
        if (WaitForSingleObject(m, 0) == WAIT_OBJECT_0) code += 2;
        return code;
    }
    if (mode == "log" && argc == 3) {
        OutputDebugStringW(device::FromUtf8(argv[2]).c_str());
        return 0;
    }
    return 100;
}
