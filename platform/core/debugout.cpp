// Debug output: whole lines appended to <root>/debug.log.
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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

    int fd = open(device::DebugLogFile().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One write() of a short line lands whole. A long one may be split
        // by a signal or a full disk, so it takes the lock alone while
        // short lines share it and can never land inside it.
        int mode = line.size() > PIPE_BUF ? LOCK_EX : LOCK_SH;
        while (flock(fd, mode) != 0 && errno == EINTR) {
        }
        WriteAll(fd, line);
        flock(fd, LOCK_UN);
        close(fd);
    }
    if (ToStderr()) WriteAll(STDERR_FILENO, line);
    // Tracing must not disturb the caller's error code.
    SetLastError(savedError);
}
