// How a host or program that a test started ended: by its own exit, or by
// a signal. A crash must fail the test that caused it, even when every
// assertion before it held.
//
// A services host or a program started through devicectl outlives the
// tool, so it is orphaned when the tool ends. The test process adopts such
// orphans (a child subreaper) so that it can wait for them and see how
// they ended; otherwise init would reap them and nobody would know.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace procend {

// Makes this process the parent of its descendants' orphans. Call before
// anything that will be orphaned is started.
inline void AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L); }

inline std::mutex& KilledLock() {
    static std::mutex m;
    return m;
}
inline std::set<pid_t>& KilledSet() {
    static std::set<pid_t> s;
    return s;
}

// Ends a process on purpose: its end by that signal is the test's doing.
inline int Kill(pid_t pid, int sig = SIGKILL) {
    {
        std::lock_guard<std::mutex> lock(KilledLock());
        KilledSet().insert(pid);
    }
    return kill(pid, sig);
}

inline bool KilledOnPurpose(pid_t pid) {
    std::lock_guard<std::mutex> lock(KilledLock());
    return KilledSet().count(pid) != 0;
}

// Waits up to `limit` for pid (a child or an adopted orphan) and reaps it.
// Success when it ended by its own exit, or by a signal the test sent with
// Kill; else says how it ended, or that it has not. A program that ended
// while the tool that started it still ran was reaped by the tool: with
// `toolMayReap` that is no failure, as nothing more can be known.
inline ::testing::AssertionResult EndedByExit(const std::string& what, pid_t pid,
                                              std::chrono::milliseconds limit = std::chrono::seconds(10),
                                              bool toolMayReap = false) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 && errno == ECHILD && toolMayReap) return ::testing::AssertionSuccess();
        if (r < 0)
            return ::testing::AssertionFailure()
                   << what << " (pid " << pid << "): cannot wait for it: " << std::strerror(errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << what << " (pid " << pid << ") did not end within " << limit.count() << " ms";
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) return ::testing::AssertionSuccess();
    if (WIFSIGNALED(status) && KilledOnPurpose(pid)) return ::testing::AssertionSuccess();
    int sig = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ::testing::AssertionFailure() << what << " (pid " << pid << ") was ended by signal " << sig << " ("
                                         << strsignal(sig) << ")" << (WCOREDUMP(status) ? ", core dumped" : "")
                                         << "; the kernel log (dmesg) says where";
}

// A device process's end as GetExitCodeProcess reports it: 128 + the
// signal that ended it, unless TerminateProcess gave a code. An exit code
// of its own in that range would read the same; the programs use none.
inline ::testing::AssertionResult ExitCodeIsOwn(const std::string& what, unsigned long pid, unsigned long code) {
    if (code <= 128 || code > 128 + 64) return ::testing::AssertionSuccess();
    int sig = static_cast<int>(code - 128);
    return ::testing::AssertionFailure() << what << " (pid " << pid << ") was ended by signal " << sig << " ("
                                         << strsignal(sig) << "); the kernel log (dmesg) says where";
}

}  // namespace procend
