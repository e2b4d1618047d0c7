// devicectl log: the device's debug output, optionally followed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "device.h"
#include "verb.h"

namespace devicectl {
namespace {

// Prints the device's log file to standard output and, when following, polls it ten times a second
// for new text. Run first checks that the device exists, then lets Drain copy everything up to the
// current end. The descriptor's own offset remembers how far printing has come, so each later
// Drain continues from there.
int Run(const std::vector<std::string>& args);

const Verb kLogVerb = {
    "log",
    "the debug output (-f follows it)",
    "log [-f]\n"
    "  Prints debug.log; with -f keeps printing what is added until interrupted.",
    Run,
};

// Copies from fd to standard output until its current end.
bool Drain(int fd) {
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal can interrupt the read before any data arrives; that is not an error, so the
        // read is repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n == 0;
        if (std::fwrite(buf, 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) return false;
    }
}

int Run(const std::vector<std::string>& args) {
    bool follow = false;
    for (const auto& a : args) {
        if (a == "-f" || a == "--follow")
            follow = true;
        else
            return Usage(kLogVerb);
    }
    struct stat st;
    if (stat(device::FsDir().c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Fail(device::Root() + " is not a device (no fs/; run devicectl init)");
    const std::string path = device::DebugLogFile();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing log is no error: without -f nothing is printed, and with -f the loop waits for the
    // file to appear.
    if (fd < 0 && errno != ENOENT) return Fail("cannot read " + path);
    if (fd >= 0 && !Drain(fd)) return Fail("cannot print " + path);
    std::fflush(stdout);
    if (!follow) {
        if (fd >= 0) close(fd);
        return kOk;
    }
    // Polled: a file that is replaced or cut short is read again from its
    // start.
    for (;;) {
        usleep(100 * 1000);
        struct stat now;
        bool present = stat(path.c_str(), &now) == 0;
        if (fd >= 0) {
            struct stat open;
            off_t pos = lseek(fd, 0, SEEK_CUR);
            // Device and inode numbers together identify a file, so a new file under the same name
            // is noticed even if it is longer.
            if (fstat(fd, &open) == 0 && (!present || now.st_ino != open.st_ino || now.st_dev != open.st_dev)) {
                // What was added to the old file since the last round is printed before it is
                // closed.
                Drain(fd);
                close(fd);
                fd = -1;
            } else if (open.st_size < pos) {
                // The file is now shorter than what was already read, so reading starts over.
                lseek(fd, 0, SEEK_SET);
            }
        }
        if (fd < 0 && present) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            if (!Drain(fd)) return Fail("cannot print " + path);
            if (std::fflush(stdout) != 0) return Fail("cannot print " + path);
        }
    }
}

const VerbRegistration kRegistration(kLogVerb);

}  // namespace
}  // namespace devicectl
