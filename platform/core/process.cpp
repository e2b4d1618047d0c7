// Processes: a device program is the Linux executable at its mapped path
// under fs/. Its command line reaches it split into argv[1..] and whole in
// DEVICE_CMDLINE; DEVICE_ROOT and DEVICE_IMAGE tell it its device and its
// own device path.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "beneath.h"
#include "device.h"
#include "errors.h"
#include "handles.h"
#include "selfimage.h"
#include "winbase.h"

extern char** environ;

namespace {

struct ProcessObj : core::Object {
    explicit ProcessObj(pid_t pid) : Object(core::Kind::Process), pid(pid) {}
    const pid_t pid;
    // Guarded by WaitLock.
    bool finished = false;
    bool terminated = false;
    DWORD terminateCode = 0;
    DWORD exitCode = STILL_ACTIVE;

    bool Waitable() const override { return true; }
    bool Ready(DWORD) override { return finished; }
};

// Each child has a thread that waits for its end and reaps it, so no child
// stays a zombie, whether or not anyone holds its handle. The child is
// reaped only after it is marked finished, so TerminateProcess (which
// checks that mark under the same lock) never signals a reused pid.
void Reap(std::shared_ptr<ProcessObj> p) {
    siginfo_t info{};
    int rc;
    do rc = waitid(P_PID, p->pid, &info, WEXITED | WNOWAIT);
    while (rc != 0 && errno == EINTR);
    {
        std::lock_guard<std::mutex> lock(core::WaitLock());
        if (rc != 0) {
            p->exitCode = 0;  // reaped by someone else; the code is lost
        } else if (info.si_code == CLD_EXITED) {
            p->exitCode = static_cast<DWORD>(info.si_status);
        } else {
            // Killed: the code TerminateProcess gave, else the shell's
            // 128 + signal.
            p->exitCode = p->terminated ? p->terminateCode : 128u + static_cast<DWORD>(info.si_status);
        }
        p->finished = true;
        core::WakeWaiters();
    }
    int status;
    while (waitpid(p->pid, &status, 0) < 0 && errno == EINTR) {}
}

bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t'; }

bool HasExtension(const std::wstring& path) {
    size_t sep = path.find_last_of(L"\\/");
    size_t dot = path.find_last_of(L'.');
    return dot != std::wstring::npos && (sep == std::wstring::npos || dot > sep);
}

bool FindImage(const std::wstring& image, std::string* host) {
    std::wstring path = image;
    if (path.find_first_of(L"\\/") == std::wstring::npos) path = L"\\Windows\\" + path;
    if (!device::MapPath(path, host)) return false;
    struct stat st;
    if (stat(host->c_str(), &st) != 0 && !HasExtension(path)) {
        std::string withExe;
        if (device::MapPath(path + L".exe", &withExe) && stat(withExe.c_str(), &st) == 0) *host = withExe;
    }
    if (stat(host->c_str(), &st) != 0) {
        core::SetErrorFromErrno(errno, host->c_str());
        return false;
    }
    if (!S_ISREG(st.st_mode) || access(host->c_str(), X_OK) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    return true;
}

}  // namespace

namespace device {

std::vector<std::wstring> SplitCommandLine(const std::wstring& line) {
    std::vector<std::wstring> args;
    size_t i = 0, n = line.size();
    for (;;) {
        while (i < n && IsSpace(line[i])) ++i;
        if (i >= n) break;
        std::wstring arg;
        bool quoted = false;
        while (i < n && (quoted || !IsSpace(line[i]))) {
            if (line[i] == L'\\') {
                size_t slashes = 0;
                while (i < n && line[i] == L'\\') ++slashes, ++i;
                if (i < n && line[i] == L'"') {
                    // 2n backslashes and a quote: n backslashes, and the
                    // quote opens or closes; 2n+1: n and a literal quote.
                    arg.append(slashes / 2, L'\\');
                    if (slashes % 2 == 1) {
                        arg += L'"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, L'\\');
                }
                continue;
            }
            if (line[i] == L'"') {
                if (quoted && i + 1 < n && line[i + 1] == L'"') {
                    arg += L'"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += line[i++];
        }
        args.push_back(arg);
    }
    return args;
}

std::wstring JoinCommandLine(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const auto& a : args) {
        if (!line.empty()) line += L' ';
        if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) {
            line += a;
            continue;
        }
        line += L'"';
        size_t slashes = 0;
        for (wchar_t c : a) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            if (c == L'"')
                line.append(slashes * 2 + 1, L'\\');
            else
                line.append(slashes, L'\\');
            slashes = 0;
            line += c;
        }
        line.append(slashes * 2, L'\\');
        line += L'"';
    }
    return line;
}

std::wstring CommandLine() {
    if (core::StartedByCreateProcess()) {
        const char* line = std::getenv("DEVICE_CMDLINE");
        return FromUtf8(line != nullptr ? line : "");
    }
    // Started from a shell: the arguments after the program's name.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> args;
    size_t pos = all.find('\0');
    while (pos != std::string::npos && pos + 1 < all.size()) {
        size_t end = all.find('\0', pos + 1);
        args.push_back(FromUtf8(all.substr(pos + 1, end - pos - 1)));
        pos = end;
    }
    return JoinCommandLine(args);
}

}  // namespace device

/***********************************************************************
 *           CreateProcessW
 * Starts the device program pszImageName (a bare name is looked up in
 * \Windows\, ".exe" is added when missing) with pszCmdLine, which does not
 * repeat the program's name. CREATE_NEW_CONSOLE is accepted and changes
 * nothing. Differs from the platform: no environment block can be given,
 * and pProcInfo->hThread is a second handle on the process, signalled when
 * it ends; dwThreadId is the process's main thread (its pid).
 */
BOOL CreateProcessW(LPCWSTR pszImageName, LPWSTR pszCmdLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD fdwCreate, LPVOID pvEnvironment, LPCWSTR pszCurDir, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION pProcInfo) {
    if ((fdwCreate & ~static_cast<DWORD>(CREATE_NEW_CONSOLE)) != 0 || pszCurDir != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (pvEnvironment != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    std::wstring image = pszImageName != nullptr ? pszImageName : L"";
    std::wstring cmdLine = pszCmdLine != nullptr ? pszCmdLine : L"";
    if (image.empty()) {
        // No image: the command line's first word names it.
        auto words = device::SplitCommandLine(cmdLine);
        if (words.empty()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        image = words[0];
        words.erase(words.begin());
        cmdLine = device::JoinCommandLine(words);
    }
    std::string host;
    if (!FindImage(image, &host)) return FALSE;
    std::wstring devicePath;
    if (!device::UnmapPath(host, &devicePath)) devicePath = image;

    std::vector<std::string> argStore{host};
    for (const auto& a : device::SplitCommandLine(cmdLine)) argStore.push_back(device::ToUtf8(a));
    std::vector<std::string> envStore;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, "DEVICE_ROOT=", 12) == 0 || std::strncmp(*e, "DEVICE_IMAGE=", 13) == 0 ||
            std::strncmp(*e, "DEVICE_CMDLINE=", 15) == 0)
            continue;
        envStore.emplace_back(*e);
    }
    envStore.push_back("DEVICE_ROOT=" + device::Root());
    envStore.push_back("DEVICE_IMAGE=" + device::ToUtf8(devicePath));
    envStore.push_back("DEVICE_CMDLINE=" + device::ToUtf8(cmdLine));
    std::vector<char*> argv, envp;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    // The image is opened beneath fs/ and started from that descriptor, so
    // that a link swapped in after the check cannot start a host program.
    int imageFd = core::OpenBeneathFs(host, O_RDONLY | O_CLOEXEC, 0);
    if (imageFd < 0) {
        if (errno == EXDEV)
            SetLastError(ERROR_BAD_PATHNAME);
        else
            core::SetErrorFromErrno(errno, host.c_str());
        return FALSE;
    }
    // A script's interpreter reads it through /dev/fd, so its descriptor
    // must outlive the exec; a binary's need not.
    char magic[2] = {};
    volatile bool script = pread(imageFd, magic, 2, 0) == 2 && magic[0] == '#' && magic[1] == '!';
    // Tells the parent why the exec failed; closed by a successful one.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        core::SetErrorFromErrno(errno, host.c_str());
        close(imageFd);
        return FALSE;
    }
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    // vfork, as posix_spawn does: no copy of the address space and no fork
    // handlers; the child only resets its signals and execs, with every
    // signal blocked until its handlers are the defaults.
    pid_t pid = vfork();
    if (pid == 0) {
        // The child starts with no blocked signals and default handling of
        // the ones a parent may have set aside.
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
            sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (script) fcntl(imageFd, F_SETFD, 0);
        syscall(SYS_execveat, imageFd, "", argv.data(), envp.data(), AT_EMPTY_PATH);
        int err = errno;
        ssize_t ignored = write(report[1], &err, sizeof err);
        (void)ignored;
        _exit(127);
    }
    int forkErr = errno;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    close(report[1]);
    close(imageFd);
    int err = pid < 0 ? forkErr : 0;
    if (pid > 0) {
        int childErr = 0;
        ssize_t n;
        do n = read(report[0], &childErr, sizeof childErr);
        while (n < 0 && errno == EINTR);
        if (n == static_cast<ssize_t>(sizeof childErr)) {
            err = childErr;
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
        }
    }
    close(report[0]);
    if (err != 0) {
        core::SetErrorFromErrno(err, host.c_str());
        return FALSE;
    }
    auto obj = std::make_shared<ProcessObj>(pid);
    std::thread(Reap, obj).detach();
    if (pProcInfo != nullptr) {
        pProcInfo->hProcess = core::Insert(obj);
        pProcInfo->hThread = core::Insert(obj);
        pProcInfo->dwProcessId = static_cast<DWORD>(pid);
        pProcInfo->dwThreadId = static_cast<DWORD>(pid);
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

/***********************************************************************
 *           GetExitCodeProcess
 * STILL_ACTIVE while it runs. Differs from the platform: an exit code
 * keeps only its low 8 bits, and a process killed by a signal reports
 * 128 + the signal unless TerminateProcess gave a code.
 */
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    auto p = core::LookupAs<ProcessObj>(hProcess, core::Kind::Process);
    if (p == nullptr) return FALSE;
    if (lpExitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(core::WaitLock());
    *lpExitCode = p->finished ? p->exitCode : STILL_ACTIVE;
    return TRUE;
}

/***********************************************************************
 *           TerminateProcess
 * Kills the process; its exit code becomes uExitCode. A process that has
 * ended already fails with ERROR_ACCESS_DENIED.
 */
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    auto p = core::LookupAs<ProcessObj>(hProcess, core::Kind::Process);
    if (p == nullptr) return FALSE;
    std::lock_guard<std::mutex> lock(core::WaitLock());
    if (p->finished) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!p->terminated) {
        p->terminated = true;
        p->terminateCode = uExitCode;
    }
    if (kill(p->pid, SIGKILL) != 0) {
        core::SetErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}
