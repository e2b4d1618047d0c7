// devicectl run: start a device program and wait for it.
#include <cstdio>
#include <string>
#include <vector>

#include "device.h"
#include "verb.h"
#include "windows.h"

namespace devicectl {
namespace {

int Run(const std::vector<std::string>& args);

const Verb kRunVerb = {
    "run",
    "start a device program, e.g. run '\\Windows\\Fixora.exe' cradle",
    "run [--detach] PATH [ARG...]\n"
    "  Starts the device program PATH with the ARGs as its command line and exits with its\n"
    "  exit code; with --detach prints its process id and returns at once.",
    Run,
};

int Run(const std::vector<std::string>& args) {
    size_t i = 0;
    bool detach = false;
    if (i < args.size() && args[i] == "--detach") {
        detach = true;
        ++i;
    }
    if (i >= args.size() || args[i].empty()) return Usage(kRunVerb);
    std::wstring image = device::FromUtf8(args[i]);
    std::vector<std::wstring> words;
    for (size_t k = i + 1; k < args.size(); ++k) words.push_back(device::FromUtf8(args[k]));
    std::wstring line = device::JoinCommandLine(words);
    // The program would start as this user, find nothing of its device
    // and end at once as if it had done its work.
    if (std::string problem = AccessProblem(); !problem.empty()) return Fail("cannot start " + args[i] + ": " + problem);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(image.c_str(), words.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, nullptr, &pi)) {
        DWORD error = GetLastError();
        return Fail("cannot start " + args[i] + " (error " + std::to_string(error) + ")");
    }
    CloseHandle(pi.hThread);
    if (detach) {
        std::printf("%lu\n", static_cast<unsigned long>(pi.dwProcessId));
        CloseHandle(pi.hProcess);
        return kOk;
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess);
    return static_cast<int>(code & 0xFF);
}

const VerbRegistration kRegistration(kRunVerb);

}  // namespace
}  // namespace devicectl
