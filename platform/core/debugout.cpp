// Debug output: whole lines appended to <root>/debug.log.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "device.h"
#include "winbase.h"

namespace {

// Standard error, which is no file of ours to mend.
bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// O_APPEND places each write() at the end, so lines of several processes
// never mix. A disk that fills up can take part of a line only: the rest
// would follow another process's line, so the part is taken back while it
// is still the end of the file, and the line is lost whole.
bool WriteLine(int fd, const std::string& line) {
    ssize_t n;
    do n = write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(line.size())) return true;
    if (n > 0) {
        off_t end = lseek(fd, 0, SEEK_CUR);
        struct stat st;
        if (end >= n && fstat(fd, &st) == 0 && st.st_size == end) ftruncate(fd, end - n);
    }
    return false;
}

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Whether the file was removed or replaced is checked now and then, not
// for each line.
constexpr int64_t kRecheckNs = 100'000'000;

// Past this size the log becomes the one old log and a new one starts, as
// a device keeps its logs bounded.
constexpr off_t kMaxLogBytes = 1024 * 1024;

// The log stays open between lines, under one descriptor number for the
// life of the process: opening it again (another device root, or the file
// removed or replaced) puts the new file under that number (dup3). So a
// short line needs no lock of this process, and one written while the
// file is swapped lands whole in the old file or the new one.
struct Log {
    std::mutex mutex;  // opening, and the turns of long lines
    std::atomic<int> fd{-1};
    std::atomic<uint64_t> generation{0};  // the root the open file is for; 0 for none
    std::atomic<int64_t> checkedAtNs{0};
    dev_t dev = 0;  // under the mutex
    ino_t ino = 0;
};

Log& TheLog() {
    static auto* log = new Log;  // outlives every thread at exit
    return *log;
}

// Under the mutex: the descriptor of the root's log, checked against the
// file now at its path; -1 when it cannot be opened.
int OpenLocked(Log& log, uint64_t generation) {
    const std::string path = device::DebugLogFile();
    int fd = log.fd.load();
    struct stat st;
    if (fd >= 0 && log.generation.load() == generation && stat(path.c_str(), &st) == 0 && st.st_dev == log.dev &&
        st.st_ino == log.ino) {
        log.checkedAtNs = MonotonicNs();
        return fd;
    }
    log.generation = 0;
    int fresh = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fresh < 0) return -1;
    if (fstat(fresh, &st) == 0) {
        log.dev = st.st_dev;
        log.ino = st.st_ino;
    }
    if (fd < 0) {
        log.fd = fresh;
        fd = fresh;
    } else {
        int rc;
        do rc = dup3(fresh, fd, O_CLOEXEC);
        while (rc < 0 && errno == EINTR);
        close(fresh);
        if (rc < 0) return -1;
    }
    log.checkedAtNs = MonotonicNs();
    log.generation = generation;
    return fd;
}

// The descriptor to write a short line to, without the lock while the
// open file is the root's and was checked lately.
int ShortLineDescriptor(Log& log) {
    const uint64_t generation = device::RootGeneration();
    if (log.generation.load() == generation && MonotonicNs() - log.checkedAtNs.load() < kRecheckNs)
        return log.fd.load();
    std::lock_guard<std::mutex> lock(log.mutex);
    return OpenLocked(log, generation);
}

bool Full(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && st.st_size > kMaxLogBytes;
}

// Under the mutex, after a line went to a full log: the log moves to
// debug.log.old (the one before is dropped). The file lock of the log
// makes one process do it; another one that waited finds a new file at the
// path and leaves it. Every line is written whole by one write(), so it
// lands whole in the old file or the new one. A process that wrote to the
// old file after the move finds it full too, and so turns to the new file
// from its next line.
void RotateLocked(Log& log, int fd) {
    struct stat st;
    const std::string path = device::DebugLogFile();
    while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
    struct stat now;
    if (fstat(fd, &st) == 0 && st.st_size > kMaxLogBytes && stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
        rename(path.c_str(), (path + ".old").c_str());
    flock(fd, LOCK_UN);
    // The next line looks at the path again and opens the new file.
    log.checkedAtNs = 0;
}

bool ToStderr() {
    const char* v = std::getenv("DEVICE_DEBUG_STDERR");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace

/***********************************************************************
 *           OutputDebugStringW
 * Appends the text to the device's debug.log as one line ("\n" added when
 * missing) and, with DEVICE_DEBUG_STDERR=1, copies it to standard error.
 * A device without a root folder drops the line.
 */
void OutputDebugStringW(LPCWSTR lpOutputString) {
    if (lpOutputString == nullptr) return;
    DWORD savedError = GetLastError();
    std::string line = device::ToUtf8(lpOutputString);
    if (line.empty() || line.back() != '\n') line.push_back('\n');

    Log& log = TheLog();
    if (line.size() <= PIPE_BUF) {
        // One O_APPEND write() of a short line lands whole: the kernel
        // holds the file for the write, against threads and processes.
        int fd = ShortLineDescriptor(log);
        if (fd >= 0 && WriteLine(fd, line) && Full(fd)) {
            std::lock_guard<std::mutex> lock(log.mutex);
            RotateLocked(log, fd);
        }
    } else {
        // A long one may be split by a signal or a full disk, so writers
        // of long lines take turns: the threads here by the mutex, the
        // processes by the file lock.
        std::lock_guard<std::mutex> lock(log.mutex);
        int fd = OpenLocked(log, device::RootGeneration());
        bool written = false;
        if (fd >= 0) {
            while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {}
            written = WriteLine(fd, line);
            flock(fd, LOCK_UN);
        }
        if (written && Full(fd)) RotateLocked(log, fd);
    }
    if (ToStderr()) WriteAll(STDERR_FILENO, line);
    // Tracing must not disturb the caller's error code.
    SetLastError(savedError);
}
