// Debug output: whole lines appended to <root>/debug.log.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "device.h"
#include "winbase.h"

namespace {

// O_APPEND places each write() at the end, so lines of several processes
// never mix; the loop only matters for a disk that fills up mid-line.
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

std::mutex& LogMutex() {
    static auto* m = new std::mutex;  // outlives every thread at exit
    return *m;
}

// The log stays open between lines: opening it for each one was the
// larger part of a trace line's cost. It is opened again when the device
// root changes or the file was removed or replaced. Under LogMutex.
int LogDescriptor() {
    static std::string* openPath = new std::string;
    static int fd = -1;
    static dev_t dev = 0;
    static ino_t ino = 0;
    static int64_t checkedAtNs = 0;
    const std::string path = device::DebugLogFile();
    if (fd >= 0 && path == *openPath) {
        // Whether the file was replaced is checked now and then, not for
        // each line.
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        int64_t now = static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
        if (now - checkedAtNs < 100'000'000) return fd;
        checkedAtNs = now;
        struct stat st;
        if (stat(path.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) return fd;
    }
    if (fd >= 0) close(fd);
    fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    *openPath = path;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        dev = st.st_dev;
        ino = st.st_ino;
    }
    return fd;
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

    {
        std::lock_guard<std::mutex> lock(LogMutex());
        int fd = LogDescriptor();
        if (fd >= 0) {
            // One O_APPEND write() of a short line lands whole, with no
            // lock. A long one may be split by a signal or a full disk, so
            // writers of long lines take turns.
            bool longLine = line.size() > PIPE_BUF;
            if (longLine) {
                while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
                }
            }
            WriteAll(fd, line);
            if (longLine) flock(fd, LOCK_UN);
        }
    }
    if (ToStderr()) WriteAll(STDERR_FILENO, line);
    // Tracing must not disturb the caller's error code.
    SetLastError(savedError);
}
