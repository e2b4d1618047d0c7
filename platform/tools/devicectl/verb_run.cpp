// devicectl run: start a device program and wait for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device.h"
#include "verb.h"
#include "windows.h"

namespace devicectl {
namespace {

// Runs a program on the device for the command line: converts the UTF-8 arguments to wide strings,
// creates the process, then either prints its id or blocks until it ends and hands its exit code
// back as the verb's result.
int Run(const std::vector<std::string>& args);

// A detached program's standard streams, set in place of devicectl's own
// around its start: /dev/null for input, and for output and errors that
// go to a pipe or socket, which the program would hold open after
// devicectl ended.
class DetachedStreams {
public:
    explicit DetachedStreams(bool detach) {
        if (!detach) return;
        int null = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (null < 0) return;
        for (int fd = 0; fd < 3; ++fd) {
            struct stat st;
            bool keep = fd > 0 && fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISCHR(st.st_mode));
            if (keep) continue;
            saved_[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            dup2(null, fd);
        }
        close(null);
    }
    ~DetachedStreams() { Restore(); }
    void Restore() {
        for (int fd = 0; fd < 3; ++fd) {
            if (saved_[fd] < 0) continue;
            dup2(saved_[fd], fd);
            close(saved_[fd]);
            saved_[fd] = -1;
        }
    }

private:
    int saved_[3] = {-1, -1, -1};
};

const Verb kRunVerb = {
    "run",
    "start a device program, e.g. run '\\Windows\\Fixora.exe' cradle",
    "run [--detach] PATH [ARG...]\n"
    "  Starts the device program PATH with the ARGs as its command line and exits with its\n"
    "  exit code; with --detach prints its process id and returns at once, the program\n"
    "  reading /dev/null and writing where devicectl's output goes when that is a file or a\n"
    "  terminal, to /dev/null otherwise (a pipe would keep its reader waiting).",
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
    if (std::string problem = AccessProblem(); !problem.empty())
        return Fail("cannot start " + args[i] + ": " + problem);
    PROCESS_INFORMATION pi{};
    DetachedStreams streams(detach);
    if (!CreateProcessW(image.c_str(), words.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, nullptr, &pi)) {
        DWORD error = GetLastError();
        return Fail("cannot start " + args[i] + " (error " + std::to_string(error) + ")");
    }
    streams.Restore();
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
