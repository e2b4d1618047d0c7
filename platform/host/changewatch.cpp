// inotify on the device root: the registry files and the clock settings.
#include "changewatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devicehost {
namespace {

// Names in the root whose change may move the next armed time.
bool Relevant(const char* name) {
    return std::strncmp(name, "registry.db", 11) == 0 || std::strncmp(name, "clock.conf", 10) == 0;
}

constexpr uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB;
// The clock settings are renamed into place, and the registry's log comes
// and goes with its connections: the folder's entries tell both.
constexpr uint32_t kDirEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM;

}  // namespace

ChangeWatch::ChangeWatch(const std::string& root) : root_(root) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    dirWatch_ = inotify_add_watch(fd_, root_.c_str(), kDirEvents | IN_ONLYDIR);
    WatchFiles();
}

ChangeWatch::~ChangeWatch() {
    if (fd_ >= 0) close(fd_);
}

void ChangeWatch::WatchFiles() {
    // Adding a watch again for the same file only returns its number.
    dbWatch_ = inotify_add_watch(fd_, (root_ + "/registry.db").c_str(), kFileEvents);
    walWatch_ = inotify_add_watch(fd_, (root_ + "/registry.db-wal").c_str(), kFileEvents);
}

bool ChangeWatch::Drain() {
    if (fd_ < 0) return false;
    bool relevant = false;
    bool rewatch = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                relevant = rewatch = true;
            } else if (ev->wd == dirWatch_) {
                if (ev->len > 0 && Relevant(ev->name)) relevant = rewatch = true;
            } else if (ev->mask & IN_IGNORED) {
                rewatch = true;
            } else {
                relevant = true;
            }
        }
    }
    if (rewatch) WatchFiles();
    return relevant;
}

}  // namespace devicehost
