// Which processes still run: a pid with the kernel's start time of it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "user_internal.h"

namespace user {

namespace {

// Field 22 of /proc/PID/stat; the command name (field 2) may hold blanks
// and parentheses, so fields are counted from its closing parenthesis.
uint64_t ReadStart(pid_t pid, bool* zombie) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[1024];
    ssize_t n;
    do {
        n = read(fd, buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    char* p = std::strrchr(buf, ')');
    if (p == nullptr || p[1] != ' ') return 0;
    p += 2;
    char state = *p;
    *zombie = state == 'Z' || state == 'X' || state == 'x';
    // p is at field 3; skip to field 22.
    for (int field = 3; field < 22; ++field) {
        p = std::strchr(p, ' ');
        if (p == nullptr) return 0;
        ++p;
    }
    return std::strtoull(p, nullptr, 10);
}

}  // namespace

ProcessId Self() {
    static std::mutex mutex;
    static ProcessId self;
    static pid_t cachedFor = 0;
    pid_t pid = getpid();
    std::lock_guard<std::mutex> lock(mutex);
    if (cachedFor != pid) {  // also right after a fork
        bool zombie = false;
        self.pid = pid;
        self.start = ReadStart(pid, &zombie);
        if (self.start == 0) self.start = 1;
        cachedFor = pid;
    }
    return self;
}

uint64_t StartTimeOf(pid_t pid) {
    bool zombie = false;
    uint64_t start = ReadStart(pid, &zombie);
    return zombie ? 0 : start;
}

bool Alive(const ProcessId& p) {
    if (p.pid <= 0) return false;
    if (p.pid == getpid()) return p.start == Self().start;
    return StartTimeOf(p.pid) == p.start;
}

}  // namespace user
