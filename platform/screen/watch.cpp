// Watching the screen from another process: while a watch is open, a
// process whose windows changed sends it one datagram once it has painted.
// Without a watch the processes send nothing: the watch tells them when it
// opens, and a send that finds no watch turns sending off.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "winbase.h"

namespace device::screen {

namespace {

// -1: not known yet (a process started while a page is open must look
// once), 0: nobody watches, 1: a watch is open.
std::atomic<int> g_watched{-1};
std::mutex g_sendMutex;
int g_sendFd = -1;

std::string WatchPath() { return device::RunDir() + "/screen.watch"; }

bool FillAddress(sockaddr_un* addr, socklen_t* len) {
    std::string path = WatchPath();
    if (path.size() >= sizeof addr->sun_path) return false;
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    *len = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return true;
}

void Changed() {
    if (g_watched.load(std::memory_order_relaxed) == 0) return;
    sockaddr_un addr;
    socklen_t len;
    if (!FillAddress(&addr, &len)) return;
    std::lock_guard<std::mutex> g(g_sendMutex);
    if (g_sendFd < 0) g_sendFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (g_sendFd < 0) return;
    const char one = 1;
    ssize_t n;
    do n = ::sendto(g_sendFd, &one, 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr), len);
    while (n < 0 && errno == EINTR);
    // A full queue means the watch has news waiting already.
    if (n == 1 || errno == EAGAIN || errno == EWOULDBLOCK)
        g_watched = 1;
    else
        g_watched = 0;
}

struct InstallHook {
    InstallHook() { device::user::SetScreenChangedHook(&Changed); }
} g_installHook;

// Tells each thread that has windows whether a watch is open.
void Tell(bool on) {
    std::map<std::pair<DWORD, DWORD>, HWND> threads;
    for (const auto& w : device::user::ListWindows())
        if (w.parent == nullptr) threads.emplace(std::make_pair(w.pid, w.tid), w.hwnd);
    for (const auto& [key, h] : threads) PostMessageW(h, UM_SCREEN_WATCH, on ? 1 : 0, 0);
}

}  // namespace

void WatchMessage(WPARAM on) { g_watched = on ? 1 : 0; }

Watch::~Watch() { Close(); }

bool Watch::Open(std::string* error) {
    if (fd_ >= 0) return true;
    sockaddr_un addr;
    socklen_t len;
    if (!FillAddress(&addr, &len)) {
        if (error) *error = "the device's run folder has too long a path for a socket";
        return false;
    }
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::string("cannot make a socket: ") + std::strerror(errno);
        return false;
    }
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    if (rc != 0 && errno == EADDRINUSE) {
        // Left by a watch that ended without closing, or another one's.
        int probe = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), len) == 0;
        if (probe >= 0) ::close(probe);
        if (live) {
            ::close(fd);
            if (error) *error = "another watch has the screen of this device";
            return false;
        }
        ::unlink(addr.sun_path);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len);
    }
    if (rc != 0) {
        if (error) *error = "cannot listen on " + WatchPath() + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    fd_ = fd;
    Tell(true);
    return true;
}

void Watch::Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    ::unlink(WatchPath().c_str());
    Tell(false);
}

bool Watch::Drain() {
    if (fd_ < 0) return false;
    char buf[64];
    bool any = false;
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        any = true;
    }
    return any;
}

}  // namespace device::screen
