// The one-host-per-device lock, shared by devicehost and devicectl.
// The lock is an flock on run/devicehost.lock, whose text is the holder's
// pid. The kernel drops the lock when the holder ends, even by a signal,
// so a stale file never counts as a running host.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "device.h"

namespace hostlock {

inline std::string LockFile() { return device::RunDir() + "/devicehost.lock"; }

// Takes the lock; on success the descriptor stays open for the host's
// life. -1 when another host holds it (errno EWOULDBLOCK) or on error.
inline int Acquire() {
    int fd;
    do {
        fd = ::open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    // A tool that asks whether a host runs holds the lock for an instant;
    // a few tries tell that apart from a host that holds it.
    int rc = -1;
    for (int attempt = 0; attempt < 5; ++attempt) {
        do {
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (rc != 0 && errno == EINTR);
        if (rc == 0 || errno != EWOULDBLOCK) break;
        ::usleep(10000);
    }
    if (rc != 0) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        ssize_t ignored = ::pwrite(fd, pid.data(), pid.size(), 0);
        (void)ignored;
    }
    return fd;
}

// The pid of the running host, or 0 when none holds the lock.
inline pid_t RunningPid() {
    int fd;
    do {
        fd = ::open(LockFile().c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return 0;
    int rc;
    do {
        rc = ::flock(fd, LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) {
        // Nobody holds it: no host runs.
        ::flock(fd, LOCK_UN);
        ::close(fd);
        return 0;
    }
    char buf[32] = {};
    ssize_t n = ::pread(fd, buf, sizeof(buf) - 1, 0);
    ::close(fd);
    pid_t pid = n > 0 ? static_cast<pid_t>(std::strtol(buf, nullptr, 10)) : 0;
    // Held but the pid is not written yet: a host is starting.
    return pid > 0 ? pid : -1;
}

}  // namespace hostlock
