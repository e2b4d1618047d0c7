// What the window runtime's tests share: a watchdog, a message pump with a
// deadline, and a second process to talk to.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "watchdog.h"
#include "windows.h"
#include "winuser.h"

extern char** environ;

namespace usertest {

using ::Watchdog;

// Dispatches the calling thread's messages until pred holds or the real
// time runs out; false on time-out.
inline bool PumpUntil(const std::function<bool()>& pred, int realMs = 3000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageW(&m);
        }
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Device milliseconds; at most a few real ones under any scale.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

inline void PumpFor(int realMs) {
    PumpUntil([] { return false; }, realMs);
}

// A child process whose standard output the test reads line by line.
class Peer {
public:
    Peer(const std::string& exe, const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        std::vector<std::string> store{exe};
        store.insert(store.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStore{"DEVICE_ROOT=" + device::Root()};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("DEVICE_ROOT=", 0) != 0) envStore.push_back(*e);
        std::vector<char*> envp;
        for (auto& s : envStore) envp.push_back(s.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Peer() {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t pid() const { return pid_; }

    // The next unread line that starts with prefix; "" on time-out.
    std::string WaitLine(const std::string& prefix, int realMs = 5000) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
        for (;;) {
            for (auto it = lines_.begin(); it != lines_.end(); ++it)
                if (it->rfind(prefix, 0) == 0) {
                    std::string l = *it;
                    lines_.erase(it);
                    return l;
                }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                    .count();
            if (left <= 0 || fd_ < 0) return "";
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) {
                close(fd_);
                fd_ = -1;
                continue;
            }
            partial_.append(buf, static_cast<size_t>(n));
            size_t nl;
            while ((nl = partial_.find('\n')) != std::string::npos) {
                lines_.push_back(partial_.substr(0, nl));
                partial_.erase(0, nl + 1);
            }
        }
    }

    // The window handle the peer announced with "ready 0x...".
    HWND Ready() {
        std::string l = WaitLine("ready ");
        if (l.empty()) return nullptr;
        return reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoul(l.c_str() + 6, nullptr, 16)));
    }

    void Kill() {
        if (pid_ > 0) kill(pid_, SIGKILL);
    }
    // Until the peer has exited, left a zombie: its sockets close while it
    // is still exiting, before the kernel counts it as ended.
    void WaitZombie() {
        siginfo_t info{};
        if (pid_ > 0 && !reaped_) waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    int Reap() {
        int status = -1;
        if (pid_ > 0 && !reaped_) {
            waitpid(pid_, &status, 0);
            reaped_ = true;
        }
        return status;
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    bool reaped_ = false;
    std::string partial_;
    std::deque<std::string> lines_;
};

inline unsigned Hex(HWND h) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace usertest
