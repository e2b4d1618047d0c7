// Watching the device for the pages.
#include "web_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "device_screen.h"
#include "device_tray.h"
#include "winbase.h"

namespace screenweb {

namespace {

uint64_t NowMs() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

int PidFd(DWORD pid) {
    long fd = ::syscall(SYS_pidfd_open, pid_t(pid), 0);
    return fd < 0 ? -1 : int(fd);
}

// The tray as the page lists it; *nextChange: when a bubble's time runs
// out (host ms), 0 when none will.
std::string TrayJson(uint64_t* nextChange) {
    *nextChange = 0;
    std::string out = "[";
    uint64_t now = NowMs();
    for (const auto& n : device::tray::List()) {
        if (out.size() > 1) out += ',';
        const char* bubble = n.dismissed                       ? "dismissed"
                             : (n.flags & SHNF_STRAIGHTTOTRAY) ? "tray"
                             : n.bubbleVisible                 ? "shown"
                                                               : "expired";
        if (n.bubbleVisible && n.duration > 0) {
            uint64_t end = n.addedMs + uint64_t(n.duration) * 1000;
            if (end > now && (*nextChange == 0 || end < *nextChange)) *nextChange = end;
        }
        std::string id = device::ToUtf8(n.clsid) + ":" + std::to_string(n.id);
        out += "{\"id\":" + JsonString(id) + ",\"title\":" + JsonString(device::ToUtf8(n.title)) +
               ",\"text\":" + JsonString(device::ToUtf8(device::screen::HtmlToText(n.html))) + ",\"bubble\":\"" +
               bubble + "\",\"choices\":[";
        bool first = true;
        auto add = [&](const char* kind, const std::string& value, const std::string& label) {
            if (!first) out += ',';
            first = false;
            out += std::string("{\"choice\":\"") + kind + "\",\"value\":" + JsonString(value) +
                   ",\"label\":" + JsonString(label) + "}";
        };
        auto choices = device::tray::ParseHtml(n.html);
        for (const auto& l : choices.links) add("link", device::ToUtf8(l), device::ToUtf8(l));
        for (const auto& f : choices.formChoices) add("link", device::ToUtf8(f), device::ToUtf8(f));
        for (int i = 0; i < NOTIF_NUM_SOFTKEYS; ++i) {
            auto k = device::tray::SoftKeyOf(n, i);
            if (k.present && !k.opensMenu) add("softkey", i == 0 ? "left" : "right", device::ToUtf8(k.title));
        }
        std::vector<const device::user::MenuNode*> todo{&n.menu};
        while (!todo.empty()) {
            const auto* node = todo.back();
            todo.pop_back();
            for (const auto& it : node->items) {
                if (it.popup)
                    todo.push_back(&it);
                else if (!it.separator)
                    add("command", std::to_string(it.id), device::ToUtf8(it.text));
            }
        }
        out += "]}";
    }
    return out + "]";
}

// The screen as the page draws it: bytes R, G, B, A.
std::shared_ptr<Frame> ToFrame(const gdi::Surface& s) {
    auto f = std::make_shared<Frame>();
    f->width = s.width;
    f->height = s.height;
    f->rgba.resize(s.px.size() * 4);
    char* out = f->rgba.data();
    for (uint32_t p : s.px) {
        *out++ = char((p >> 16) & 0xFF);
        *out++ = char((p >> 8) & 0xFF);
        *out++ = char(p & 0xFF);
        *out++ = char(0xFF);
    }
    return f;
}

// Follows debug.log: whole lines as they are added; a file replaced or cut
// short is read again from its start.
class LogTail {
public:
    ~LogTail() {
        if (fd_ >= 0) ::close(fd_);
    }
    std::vector<std::string> Read() {
        std::vector<std::string> lines;
        std::string path = device::DebugLogFile();
        struct stat now;
        bool present = ::stat(path.c_str(), &now) == 0;
        if (fd_ >= 0) {
            struct stat open;
            if (::fstat(fd_, &open) != 0 || !present || now.st_ino != open.st_ino || open.st_size < pos_) {
                ::close(fd_);
                fd_ = -1;
            }
        }
        if (fd_ < 0 && present) {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            pos_ = 0;
            partial_.clear();
            // A long log: only its end matters to the page.
            if (fd_ >= 0 && now.st_size > kTail) pos_ = ::lseek(fd_, now.st_size - kTail, SEEK_SET), skipFirst_ = true;
        }
        if (fd_ < 0) return lines;
        char buf[65536];
        for (;;) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            pos_ += n;
            partial_.append(buf, size_t(n));
            size_t start = 0, nl;
            while ((nl = partial_.find('\n', start)) != std::string::npos) {
                if (skipFirst_)
                    skipFirst_ = false;
                else
                    lines.push_back(partial_.substr(start, nl - start));
                start = nl + 1;
            }
            partial_.erase(0, start);
            // A line without an end that grows without bound is cut.
            if (partial_.size() > 8192) {
                lines.push_back(partial_);
                partial_.clear();
            }
        }
        if (lines.size() > Hub::kLogLines) lines.erase(lines.begin(), lines.end() - Hub::kLogLines);
        return lines;
    }

private:
    static constexpr off_t kTail = 64 * 1024;
    int fd_ = -1;
    off_t pos_ = 0;
    bool skipFirst_ = false;
    std::string partial_;
};

bool Named(const inotify_event* e, const char* name) { return e->len > 0 && std::strcmp(e->name, name) == 0; }

}  // namespace

DeviceWatch::DeviceWatch(Hub* hub) : hub_(hub) {}

DeviceWatch::~DeviceWatch() { Stop(); }

bool DeviceWatch::Start(std::string* error) {
    wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_ < 0) {
        *error = std::string("cannot make an event: ") + std::strerror(errno);
        return false;
    }
    thread_ = std::thread([this] { Loop(); });
    return true;
}

void DeviceWatch::Poke() {
    if (wake_ < 0) return;
    uint64_t one = 1;
    ssize_t n;
    do n = ::write(wake_, &one, sizeof one);
    while (n < 0 && errno == EINTR);
}

void DeviceWatch::Stop() {
    if (!thread_.joinable()) return;
    hub_->Stop();
    Poke();
    thread_.join();
    ::close(wake_);
    wake_ = -1;
}

void DeviceWatch::Loop() {
    device::screen::Watch watch;
    LogTail log;
    int inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Writes, not closes: reading the tray opens its file for writing, and
    // the close of that would wake this thread to read it again.
    constexpr uint32_t kMask = IN_MODIFY | IN_MOVED_TO | IN_CREATE | IN_DELETE;
    if (inotify >= 0) {
        ::inotify_add_watch(inotify, device::Root().c_str(), kMask);
        ::inotify_add_watch(inotify, device::RunDir().c_str(), kMask);
    }
    int pidfd = -1;
    DWORD frontPid = 0;
    uint64_t bubbleEnds = 0;
    std::vector<uint32_t> lastPixels;
    int lastW = 0, lastH = 0;
    std::string error;
    bool watchTried = false;
    while (!hub_->Stopped()) {
        bool screen = false, tray = false, logs = false;
        int pages = hub_->Pages();
        // Nothing is watched while no page is open. A watch that cannot be
        // had (another server has this device's) is tried once per opening.
        if (pages > 0 && !watch.IsOpen() && !watchTried) {
            watchTried = true;
            if (!watch.Open(&error)) std::fprintf(stderr, "devicectl: %s\n", error.c_str());
            screen = tray = logs = true;
        } else if (pages == 0) {
            watch.Close();
            watchTried = false;
        }
        pollfd fds[4];
        int n = 0;
        fds[n++] = {wake_, POLLIN, 0};
        int watchAt = -1, inotifyAt = -1, pidAt = -1;
        if (watch.IsOpen()) watchAt = n, fds[n++] = {watch.fd(), POLLIN, 0};
        if (pages > 0 && inotify >= 0) inotifyAt = n, fds[n++] = {inotify, POLLIN, 0};
        if (pages > 0 && pidfd >= 0) pidAt = n, fds[n++] = {pidfd, POLLIN, 0};
        int timeout = -1;
        if (pages > 0 && bubbleEnds != 0) {
            uint64_t now = NowMs();
            timeout = bubbleEnds > now ? int(std::min<uint64_t>(bubbleEnds - now + 5, 3600000)) : 0;
        }
        if (!screen) {
            int r = ::poll(fds, nfds_t(n), timeout);
            if (r < 0 && errno != EINTR) break;
            if (r == 0) screen = tray = true;  // a bubble's time ran out
            if (fds[0].revents & POLLIN) {
                uint64_t v;
                while (::read(wake_, &v, sizeof v) > 0) {}
                screen = true;
            }
            if (watchAt >= 0 && (fds[watchAt].revents & POLLIN)) screen = watch.Drain() || screen;
            if (pidAt >= 0 && fds[pidAt].revents) {
                ::close(pidfd);
                pidfd = -1;
                frontPid = 0;
                screen = true;
            }
            if (inotifyAt >= 0 && (fds[inotifyAt].revents & POLLIN)) {
                alignas(inotify_event) char buf[8192];
                ssize_t len;
                while ((len = ::read(inotify, buf, sizeof buf)) > 0) {
                    for (char* p = buf; p < buf + len;) {
                        auto* e = reinterpret_cast<inotify_event*>(p);
                        // Only writes: every reader of the tray makes and
                        // removes its side files, this thread included.
                        if ((e->mask & IN_MODIFY) &&
                            (Named(e, "tray.db") || Named(e, "tray.db-wal") || Named(e, "tray.db-journal")))
                            tray = screen = true;
                        else if (Named(e, "screen.conf"))
                            screen = true;
                        else if (Named(e, "debug.log"))
                            logs = true;
                        p += sizeof(inotify_event) + e->len;
                    }
                }
            }
        }
        if (hub_->Stopped()) break;
        if (hub_->Pages() == 0) continue;
        if (tray) hub_->SetTray(TrayJson(&bubbleEnds));
        if (logs) hub_->AddLogLines(log.Read());
        if (screen) {
            watch.Drain();
            gdi::Surface s;
            if (device::screen::Capture(&s, &error)) {
                if (s.width != lastW || s.height != lastH || s.px != lastPixels) {
                    hub_->SetFrame(ToFrame(s));
                    lastW = s.width;
                    lastH = s.height;
                    lastPixels = std::move(s.px);
                }
            }
            // The end of the process in front changes the screen without
            // a word from it.
            HWND fg = GetForegroundWindow();
            DWORD pid = 0;
            if (fg != nullptr) GetWindowThreadProcessId(fg, &pid);
            if (pid != frontPid) {
                if (pidfd >= 0) ::close(pidfd);
                pidfd = pid != 0 ? PidFd(pid) : -1;
                frontPid = pid;
            }
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    if (inotify >= 0) ::close(inotify);
}

}  // namespace screenweb
