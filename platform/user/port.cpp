// The process's message port: a Unix sequenced-packet socket under run/
// that other processes connect to. Each sending thread keeps one
// connection per peer, so its posts and sends arrive in order and a reply
// comes back on the connection it waits on; a peer that ends closes the
// connection and no sender hangs on it.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "device.h"
#include "user_internal.h"

namespace user {

// Runs when the last shared_ptr to the connection goes. A queued Sent holds one too, so the socket
// can outlive its entry in the port thread's map and still carry the reply.
Conn::~Conn() {
    if (fd >= 0) close(fd);
}

// Header and payload go out in one sendmsg, so the receiver gets the whole frame as one packet and
// never has to reassemble parts. The mutex keeps writers on a shared connection in turn. An
// interrupted call is repeated; any other error returns false, which for a reply includes a full
// socket buffer.
bool Conn::Write(const FrameHeader& h, const void* payload) {
    iovec iov[2];
    iov[0].iov_base = const_cast<FrameHeader*>(&h);
    iov[0].iov_len = sizeof h;
    iov[1].iov_base = const_cast<void*>(payload);
    iov[1].iov_len = h.payloadLen;
    msghdr m{};
    m.msg_iov = iov;
    // With no payload the second element is left out, so a null payload pointer is never looked
    // at.
    m.msg_iovlen = h.payloadLen > 0 ? 2 : 1;
    // A reply must not block the replying thread on a sender that gave up.
    int flags = MSG_NOSIGNAL | (h.kind == static_cast<uint32_t>(FrameKind::Reply) ? MSG_DONTWAIT : 0);
    std::lock_guard<std::mutex> lock(writeMutex);
    for (;;) {
        ssize_t n = sendmsg(fd, &m, flags);
        if (n >= 0) return true;
        if (errno != EINTR) return false;
    }
}

namespace {

// Largest packet the protocol allows, and therefore the size ReadFrame gives its buffer.
constexpr size_t kFrameMax = sizeof(FrameHeader) + kMaxPayload;

// Changed only under g_portMutex. The port thread gets its descriptors as arguments and does not
// read this struct, so it needs no lock for them.
struct PortState {
    std::string runDir;
    std::string path;
    int listenFd = -1;
    // An eventfd in the thread's epoll set; one write to it makes the thread return.
    int stopFd = -1;
    int epfd = -1;
    std::thread thread;
    bool started = false;
};

std::mutex g_portMutex;
PortState* g_port = new PortState();  // never destroyed: its thread may outlive exit()

// Folds each byte in with xor and then a multiply that wraps at 64 bits. The result becomes part
// of a socket name, so every process must compute the same value: changing either constant cuts
// off processes still using the old one when paths are long.
uint64_t Fnv(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// A socket path too long for sockaddr_un falls back to the abstract
// namespace, named after the run folder so that every process agrees.
socklen_t AddressOf(const std::string& path, sockaddr_un* addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero. With the 108-byte sun_path of Linux,
    // a path of 107 characters is used as it is and one of 108 takes the abstract name.
    if (path.size() < sizeof addr->sun_path) {
        std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
        return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    }
    char name[96];
    int n = std::snprintf(name, sizeof name, "fixora-port/%016llx", static_cast<unsigned long long>(Fnv(path)));
    // A leading zero byte is what marks a Linux abstract name. Such a name has no terminator and
    // every byte within the length counts, so the returned length stops at the last hex digit: 1 +
    // 28 bytes after the family field.
    addr->sun_path[0] = '\0';
    std::memcpy(addr->sun_path + 1, name, static_cast<size_t>(n));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(n));
}

// Reverses the file name that port::PathOf builds; the two must change together.
// "port-12-345.sock" gives pid 12, start 345 and used 16.
bool ParsePortName(const char* name, ProcessId* p) {
    int pid = 0;
    unsigned long long start = 0;
    int used = 0;
    // %n is not counted in the result, so a full match still returns 2. When ".sock" is missing,
    // used stays 0 and the next test sees the 'p' of the name and refuses it;
    // "port-12-345.sock.bak" is refused at its 17th character.
    if (std::sscanf(name, "port-%d-%llu.sock%n", &pid, &start, &used) != 2) return false;
    if (name[used] != '\0') return false;
    p->pid = pid;
    p->start = start;
    return true;
}

// Removes the socket files left by processes that no longer run. Files whose names do not parse as
// a port are left alone.
void SweepStalePorts(const std::string& runDir) {
    DIR* d = opendir(runDir.c_str());
    if (d == nullptr) return;
    while (dirent* ent = readdir(d)) {
        ProcessId p;
        if (ParsePortName(ent->d_name, &p) && !Alive(p)) unlink((runDir + "/" + ent->d_name).c_str());
    }
    closedir(d);
}

// There are three outcomes: true with a decoded frame; false with *closed set when the peer has
// ended or the socket failed; false with *closed clear when nothing was waiting or the packet did
// not decode, in which case the connection stays in use. The payload must be used or copied before
// the same buffer is read into again.
bool ReadFrame(int fd, std::vector<uint8_t>* buf, FrameHeader* h, const uint8_t** payload, bool* closed) {
    buf->resize(kFrameMax);
    ssize_t n;
    do {
        // The sockets themselves are blocking, so the flag keeps a wake without data from stalling
        // the caller.
        n = recv(fd, buf->data(), buf->size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    *closed = false;
    // Every frame has at least a header, so zero bytes can only mean the end of the connection.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
        *closed = true;
        return false;
    }
    if (n < 0) return false;
    // A packet longer than the buffer arrives cut off, and then its
    // length no longer matches its header.
    return DecodeFrame(buf->data(), static_cast<size_t>(n), h, payload);
}

// A Reply with no payload and a nonzero error makes the waiting port::Send fail with that code. A
// failed write is ignored, as there is nobody left to tell.
void ReplyError(const std::shared_ptr<Conn>& conn, uint64_t seq, DWORD error) {
    FrameHeader r{};
    r.kind = static_cast<uint32_t>(FrameKind::Reply);
    r.seq = seq;
    r.error = error;
    conn->Write(r, nullptr);
}

// One line per message number and process, so that a stream of refused
// frames cannot fill the log. The port thread is the only caller.
void TraceRefused(UINT msg, pid_t from, const char* why) {
    static std::set<std::pair<UINT, pid_t>> seen;
    // The size test comes first, so after 256 distinct pairs the set stops growing and nothing
    // more is logged.
    if (seen.size() >= 256 || !seen.emplace(msg, from).second) return;
    char line[160];
    std::snprintf(line, sizeof line, "port: message 0x%04X from process %d refused: %s", msg, static_cast<int>(from),
                  why);
    OutputDebugStringW(device::FromUtf8(line).c_str());
}

// Runs on the port thread and only queues work; the window's own thread handles it later. A Send
// that is refused is answered here with an error, while an accepted one is answered through
// port::Reply. Refused posts and notices are dropped without an answer.
void Deliver(const std::shared_ptr<Conn>& conn, const FrameHeader& h, const uint8_t* payload) {
    HWND hwnd = ToHwnd(h.hwnd);
    bool internal = (h.flags & kFrameInternal) != 0;
    WPARAM wp = static_cast<WPARAM>(h.wParam);
    LPARAM lp = static_cast<LPARAM>(h.lParam);
    auto kind = static_cast<FrameKind>(h.kind);
    if (kind != FrameKind::Post && kind != FrameKind::Notify && kind != FrameKind::Send) return;
    // Handled before the window lookup, because NoticeAll leaves the window handle zero.
    if (internal && kind == FrameKind::Notify && h.msg == UM_TABLECHECK) {
        table::Check();
        return;
    }
    bool send = kind == FrameKind::Send;
    std::wstring className;
    bool found = false;
    {
        // The class name is copied out so that the checks and the unmarshalling below run without
        // g_mutex; the window may be destroyed meanwhile.
        std::lock_guard<std::mutex> lock(g_mutex);
        auto w = FindLocked(hwnd);
        if (w && w->queue->alive) {
            found = true;
            className = w->cls->name;
        }
    }
    if (!found) {
        if (send) ReplyError(conn, h.seq, ERROR_INVALID_WINDOW_HANDLE);
        return;
    }
    // Internal requests carry only handles and numbers.
    std::shared_ptr<void> block;
    void* ctx = nullptr;
    if (!internal) {
        if (!MayCross(h.msg, wp, lp, className)) {
            TraceRefused(h.msg, conn->peer, "it carries a pointer");
            if (send) ReplyError(conn, h.seq, ERROR_INVALID_PARAMETER);
            return;
        }
        bool ok = true;
        // May rewrite wp and lp for this process. The returned block is stored with the queued
        // message so that it lives as long as the message does; ctx is kept in the Sent for the
        // reply.
        block = MarshalIn(h.msg, &wp, &lp, payload, h.payloadLen, &ctx, &ok);
        if (!ok) {
            TraceRefused(h.msg, conn->peer, "its data is malformed");
            if (send) ReplyError(conn, h.seq, ERROR_INVALID_PARAMETER);
            return;
        }
    }
    std::shared_ptr<Sent> s;
    if (send) {
        s = std::make_shared<Sent>();
        s->hwnd = hwnd;
        s->msg = h.msg;
        s->internal = internal;
        s->conn = conn;
        s->seq = h.seq;
        s->payload = std::move(block);
        s->replyCtx = ctx;
        s->wParam = wp;
        s->lParam = lp;
    }
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Looked up again because the lock was released in between, and a window found earlier may
        // be gone or its queue dead.
        auto w = FindLocked(hwnd);
        if (w && w->queue->alive) {
            if (send) {
                w->queue->sent.push_back(s);
                w->queue->Wake();
            } else if (internal || kind == FrameKind::Notify) {
                QueueNotifyLocked(*w->queue, hwnd, h.msg, wp, lp, internal, std::move(block));
            } else {
                Posted p;
                p.msg = MSG{hwnd, h.msg, wp, lp, h.time, {0, 0}};
                p.payload = std::move(block);
                w->queue->posted.push_back(std::move(p));
                w->queue->Wake();
            }
            return;
        }
    }
    // Reached only when the window vanished between the two lookups.
    if (send) ReplyError(conn, h.seq, ERROR_INVALID_WINDOW_HANDLE);
}

// A process keeps one connection per sending thread; more than this from
// one process is a leak or a flood, and the newest are turned away.
constexpr size_t kMaxConnsPerPeer = 64;
// How long the port stops accepting when the process is out of descriptors.
constexpr int kAcceptPauseMs = 100;

// One thread serves the listener and all accepted connections. The maps are its locals and need no
// lock. On return they release the connections, and each socket closes unless a queued Sent still
// holds it.
void PortThread(PortState* st, int listenFd, int stopFd, int epfd) {
    std::map<int, std::shared_ptr<Conn>> conns;
    std::map<pid_t, size_t> perPeer;
    std::vector<uint8_t> buf;
    uid_t me = getuid();
    // Held in reserve so that a connection can still be taken and closed
    // when the process is at its descriptor limit; else it would stay
    // pending and wake the loop again at once.
    int spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
    bool accepting = true;
    auto resume = Clock::time_point::max();
    // The epoll set is level-triggered, so a listener with a waiting connection would wake the
    // loop without end; it is taken out of the set until the pause is over.
    auto pause = [&] {
        epoll_ctl(epfd, EPOLL_CTL_DEL, listenFd, nullptr);
        accepting = false;
        resume = Clock::now() + std::chrono::milliseconds(kAcceptPauseMs);
    };
    // The explicit removal from epoll matters because a Sent may keep the descriptor open, and a
    // hung-up socket left in the set would wake the loop again and again. The iterator is invalid
    // afterwards.
    auto drop = [&](std::map<int, std::shared_ptr<Conn>>::iterator it) {
        epoll_ctl(epfd, EPOLL_CTL_DEL, it->first, nullptr);
        auto peer = perPeer.find(it->second->peer);
        if (peer != perPeer.end() && --peer->second == 0) perPeer.erase(peer);
        conns.erase(it);  // the fd stays open while a reply still needs it
    };
    for (;;) {
        int wait = -1;
        if (!accepting) {
            // Rounded down to whole milliseconds, so accepting may resume up to one millisecond
            // early. Without a pause, wait stays -1 and the loop sleeps until an event.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(resume - Clock::now()).count();
            if (left <= 0) {
                epoll_event add{};
                add.events = EPOLLIN;
                add.data.fd = listenFd;
                epoll_ctl(epfd, EPOLL_CTL_ADD, listenFd, &add);
                accepting = true;
                // The reserve may have failed to reopen when the connection was shed, so it is
                // tried again here.
                if (spare < 0) spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
            } else {
                wait = static_cast<int>(left);
            }
        }
        epoll_event ev[16];
        int n = epoll_wait(epfd, ev, 16, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            int fd = ev[i].data.fd;
            if (fd == stopFd) {
                // The rest of the batch is dropped. The listener, stop and epoll descriptors are
                // left for StopLocked to close after the join.
                for (auto& [cfd, c] : conns) epoll_ctl(epfd, EPOLL_CTL_DEL, cfd, nullptr);
                if (spare >= 0) close(spare);
                return;
            }
            if (fd == listenFd) {
                if (!accepting) continue;
                int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) {
                    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) continue;
                    // Out of descriptors or memory: turn the waiting
                    // connection away with the reserve descriptor, and
                    // take no more for a while.
                    if ((errno == EMFILE || errno == ENFILE) && spare >= 0) {
                        // Closing the reserve frees one descriptor slot, which the next accept4
                        // takes. Closing the accepted socket at once lets the peer see a hangup
                        // instead of waiting in the backlog, and frees the slot for a new reserve.
                        close(spare);
                        spare = -1;
                        int shed = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
                        if (shed >= 0) close(shed);
                        spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
                    }
                    pause();
                    continue;
                }
                ucred cred{};
                socklen_t len = sizeof cred;
                // Only processes of the device's own user may talk to it.
                if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != me) {
                    close(c);
                    continue;
                }
                auto peer = perPeer.find(cred.pid);
                // With 64 connections counted for a pid, the 65th is closed; drop lowers the count
                // again.
                if (peer != perPeer.end() && peer->second >= kMaxConnsPerPeer) {
                    close(c);
                    continue;
                }
                auto conn = std::make_shared<Conn>();
                conn->fd = c;
                conn->peer = cred.pid;
                epoll_event add{};
                add.events = EPOLLIN;
                add.data.fd = c;
                epoll_ctl(epfd, EPOLL_CTL_ADD, c, &add);
                conns[c] = conn;
                ++perPeer[cred.pid];
                continue;
            }
            auto it = conns.find(fd);
            if (it == conns.end()) continue;
            auto conn = it->second;
            bool closed = false;
            // Input is looked at before hangup. A peer that writes and then closes leaves readable
            // packets, so each is delivered in its own wake, and the connection is dropped only
            // when a read reports the end.
            if (ev[i].events & EPOLLIN) {
                // One frame per wake keeps every connection served in turn.
                FrameHeader h;
                const uint8_t* payload = nullptr;
                if (ReadFrame(fd, &buf, &h, &payload, &closed)) Deliver(conn, h, payload);
            } else if (ev[i].events & (EPOLLHUP | EPOLLERR)) {
                closed = true;
            }
            if (closed) drop(it);
        }
    }
    if (spare >= 0) close(spare);
    (void)st;
}

// The caller holds g_portMutex. The thread must be joined before the descriptors are closed, or it
// could go on using numbers that have since been given to other files. An abstract address has no
// file to unlink.
void StopLocked(PortState* st) {
    if (!st->started) return;
    uint64_t one = 1;
    if (write(st->stopFd, &one, sizeof one) < 0) {}
    if (st->thread.joinable()) st->thread.join();
    close(st->listenFd);
    close(st->stopFd);
    close(st->epfd);
    if (st->path.size() < sizeof(sockaddr_un::sun_path)) unlink(st->path.c_str());
    st->started = false;
}

// Removes the socket file and the process's table entries but does not stop the thread, which may
// still be running while the process exits.
void AtExit() {
    std::lock_guard<std::mutex> lock(g_portMutex);
    if (g_port->started && g_port->path.size() < sizeof(sockaddr_un::sun_path)) unlink(g_port->path.c_str());
    table::RemoveProcess(Self());
}

// Connections of the calling thread, by peer port.
struct ThreadConns {
    // The path contains the start value as well as the pid, so a reused pid does not find the old
    // process's connection.
    std::map<std::string, std::shared_ptr<Conn>> byPath;
    // Replies read by a nested send that belong to an outer one.
    std::map<uint64_t, std::pair<FrameHeader, std::vector<uint8_t>>> early;
    std::vector<uint8_t> buf;
};
// Per thread, so it needs no lock, and replies on these connections belong to this thread's sends.
thread_local ThreadConns t_conns;

// Shared by all threads and raised before use, so the first send gets 1 and later sends get larger
// numbers. Send relies on that order when it discards the oldest early reply.
std::atomic<uint64_t> g_seq{0};

// A kept connection is returned without a test; if the peer has gone, the next write fails and
// WriteTo deals with it. Null means no connection could be made, and nothing is stored then.
std::shared_ptr<Conn> Connect(const ProcessId& p) {
    std::string path = port::PathOf(p);
    auto it = t_conns.byPath.find(path);
    if (it != t_conns.byPath.end()) return it->second;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_un addr;
    socklen_t len = AddressOf(path, &addr);
    int r;
    do {
        r = connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
        close(fd);
        return nullptr;
    }
    auto conn = std::make_shared<Conn>();
    conn->fd = fd;
    t_conns.byPath[path] = conn;
    return conn;
}

// The length is bounded by the array, since the name may fill it without a terminating zero.
std::wstring ClassOf(const TableEntry& e) { return device::FromUtf8(std::string(e.cls, strnlen(e.cls, sizeof e.cls))); }

void Forget(const ProcessId& p) { t_conns.byPath.erase(port::PathOf(p)); }

// Writes a frame to the peer, reconnecting once when a kept connection
// went stale.
std::shared_ptr<Conn> WriteTo(const ProcessId& p, const FrameHeader& h, const void* payload) {
    // A stale connection fails the first write, is forgotten, and the second round connects
    // afresh. If connecting itself fails there is no retry. The connection that took the frame is
    // returned so that Send waits on that one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto conn = Connect(p);
        if (!conn) return nullptr;
        if (conn->Write(h, payload)) return conn;
        Forget(p);
    }
    return nullptr;
}

}  // namespace

namespace port {

std::string PathOf(const ProcessId& p) {
    return device::RunDir() + "/port-" + std::to_string(p.pid) + "-" + std::to_string(p.start) + ".sock";
}

// Calling it again for the same run folder does nothing. If the folder changed and no windows
// exist, the old port is stopped and a new one opened. g_mutex is taken here while g_portMutex is
// held, so code holding g_mutex must not call in.
bool Start() {
    std::lock_guard<std::mutex> lock(g_portMutex);
    PortState* st = g_port;
    std::string runDir = device::RunDir();
    if (st->started) {
        if (st->runDir == runDir) return true;
        bool busy;
        {
            std::lock_guard<std::mutex> wl(g_mutex);
            busy = !Windows().empty();
        }
        if (busy) return true;  // windows of the old device keep its port
        StopLocked(st);
    }
    // Start can get here again after a change of folder, but the exit handler must be registered
    // only once.
    static bool atExit = false;
    if (!atExit) {
        std::atexit(AtExit);
        atExit = true;
    }
    SweepStalePorts(runDir);
    std::string path = PathOf(Self());
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un addr;
    socklen_t len = AddressOf(path, &addr);
    // bind fails if the file already exists, even when no socket is behind it.
    if (path.size() < sizeof addr.sun_path) unlink(path.c_str());
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd, 64) != 0) {
        close(fd);
        return false;
    }
    if (path.size() < sizeof addr.sun_path) chmod(path.c_str(), 0600);
    st->listenFd = fd;
    st->stopFd = eventfd(0, EFD_CLOEXEC);
    st->epfd = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = st->listenFd;
    epoll_ctl(st->epfd, EPOLL_CTL_ADD, st->listenFd, &ev);
    ev.data.fd = st->stopFd;
    epoll_ctl(st->epfd, EPOLL_CTL_ADD, st->stopFd, &ev);
    st->runDir = runDir;
    st->path = path;
    // Started last, when both descriptors are in the epoll set, so a stop request cannot be
    // missed.
    st->thread = std::thread(PortThread, st, st->listenFd, st->stopFd, st->epfd);
    st->started = true;
    return true;
}

// True means the frame was handed to the socket, not that the window received it: the other side
// drops a post silently if the window is gone or the data is refused.
bool Post(const TableEntry& target, UINT msg, WPARAM wp, LPARAM lp, bool internal) {
    ProcessId p{target.pid, target.start};
    if (!Alive(p)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    Marshalled m;
    if (!internal && !MayCross(msg, wp, lp, ClassOf(target))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!internal) {
        m = MarshalOut(msg, wp, lp, false);
        if (!m.ok) {
            SetLastError(m.error);
            return false;
        }
    }
    FrameHeader h{};
    h.kind = static_cast<uint32_t>(FrameKind::Post);
    h.msg = msg;
    h.hwnd = target.handle;
    h.wParam = wp;
    h.lParam = m.replaceLParam ? m.lParam : lp;
    h.time = Now();
    h.flags = internal ? kFrameInternal : 0;
    h.payloadLen = static_cast<uint32_t>(m.data.size());
    if (!WriteTo(p, h, m.data.data())) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return false;
    }
    return true;
}

// Waits for the reply and for this thread's own queue together, so two threads that send to each
// other do not block for good. A result of 0 may be a genuine answer; only *ok tells success from
// failure.
LRESULT Send(const TableEntry& target, UINT msg, WPARAM wp, LPARAM lp, DWORD timeoutMs, bool* ok, bool internal) {
    *ok = false;
    ProcessId p{target.pid, target.start};
    if (!Alive(p)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    Marshalled m;
    if (!internal && !MayCross(msg, wp, lp, ClassOf(target))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (!internal) {
        m = MarshalOut(msg, wp, lp, true);
        if (!m.ok) {
            SetLastError(m.error);
            return 0;
        }
    }
    FrameHeader h{};
    h.kind = static_cast<uint32_t>(FrameKind::Send);
    h.msg = msg;
    h.seq = ++g_seq;
    h.hwnd = target.handle;
    h.wParam = wp;
    h.lParam = m.replaceLParam ? m.lParam : lp;
    h.time = Now();
    h.flags = internal ? kFrameInternal : 0;
    h.payloadLen = static_cast<uint32_t>(m.data.size());
    auto conn = WriteTo(p, h, m.data.data());
    if (!conn) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    auto me = CurrentQueue();
    auto deadline =
        timeoutMs == INFINITE ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Takes the original wp and lp, not the values put in the frame, because the reply's data
    // belongs in the caller's own memory.
    auto finish = [&](const FrameHeader& r, const uint8_t* data) -> LRESULT {
        if (r.error != 0) {
            SetLastError(r.error);
            return 0;
        }
        if (!internal) UnmarshalReply(msg, wp, lp, static_cast<LRESULT>(r.result), data, r.payloadLen);
        *ok = true;
        return static_cast<LRESULT>(r.result);
    };
    for (;;) {
        me->Rearm();
        // Run on every pass before sleeping: the peer may need an answer from this thread before
        // it can reply.
        ProcessSent(me);
        // Handlers run by ProcessSent can send to the same peer and read our reply from the shared
        // connection. If send 5 is waiting and a nested send 6 reads reply 5, it stores it under 5
        // and it is picked up here. Checking after poll instead could sleep for a reply already
        // taken off the socket.
        auto early = t_conns.early.find(h.seq);
        if (early != t_conns.early.end()) {
            auto reply = std::move(early->second);
            t_conns.early.erase(early);
            return finish(reply.first, reply.second.data());
        }
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            // On timeout the message is not withdrawn; the peer may still handle it, and its late
            // reply is skipped by later sends because the number does not match.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                SetLastError(ERROR_TIMEOUT);
                return 0;
            }
            // poll takes an int, so a longer wait is cut to INT_MAX and the loop goes round again.
            timeout = static_cast<int>(std::min<long long>(left, INT_MAX));
        }
        pollfd pfd[2] = {{conn->fd, POLLIN, 0}, {me->efd, POLLIN, 0}};
        int r = poll(pfd, 2, timeout);
        // After an interruption both revents are still zero, so the code below falls through to
        // another pass.
        if (r < 0 && errno != EINTR) {
            SetLastError(ERROR_INVALID_WINDOW_HANDLE);
            return 0;
        }
        if (pfd[1].revents & POLLIN) me->Drain();
        // Tested before hangup, so a reply written just before the peer ended is still taken.
        if (pfd[0].revents & POLLIN) {
            FrameHeader rh;
            const uint8_t* payload = nullptr;
            bool closed = false;
            if (ReadFrame(conn->fd, &t_conns.buf, &rh, &payload, &closed)) {
                if (rh.kind != static_cast<uint32_t>(FrameKind::Reply)) continue;
                if (rh.seq == h.seq) return finish(rh, payload);
                // Kept for an outer send; replies to sends that timed out
                // are never claimed, so the oldest go.
                if (t_conns.early.size() >= 256) t_conns.early.erase(t_conns.early.begin());
                // The payload is copied because the next read overwrites t_conns.buf.
                t_conns.early[rh.seq] = {rh, std::vector<uint8_t>(payload, payload + rh.payloadLen)};
                continue;
            }
            if (!closed) continue;
        } else if (!(pfd[0].revents & (POLLHUP | POLLERR))) {
            continue;
        }
        // The peer ended while we waited.
        Forget(p);
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
}

// Best effort: a process that cannot be reached at once is skipped and no failure is reported. The
// socket is non-blocking so that a busy peer cannot hold up the caller.
void NoticeAll(UINT msg) {
    std::string runDir = device::RunDir();
    DIR* d = opendir(runDir.c_str());
    if (d == nullptr) return;
    ProcessId me = Self();
    FrameHeader h{};
    h.kind = static_cast<uint32_t>(FrameKind::Notify);
    h.msg = msg;
    h.flags = kFrameInternal;
    h.time = Now();
    while (dirent* ent = readdir(d)) {
        ProcessId p;
        if (!ParsePortName(ent->d_name, &p) || p == me || !Alive(p)) continue;
        // A connection of its own: the calling thread's are for its sends.
        int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        sockaddr_un addr;
        socklen_t len = AddressOf(PathOf(p), &addr);
        // Closing right after the send loses nothing, as the peer can still read the queued packet
        // before it sees the hangup.
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) send(fd, &h, sizeof h, MSG_NOSIGNAL);
        close(fd);
    }
    closedir(d);
}

// Answers on the connection the request came in on and repeats its sequence number, by which the
// waiting Send recognises it. The Write does not block for replies, and its failure is ignored
// because the sender may have ended.
void Reply(const std::shared_ptr<Sent>& s) {
    FrameHeader r{};
    r.kind = static_cast<uint32_t>(FrameKind::Reply);
    r.msg = s->msg;
    r.seq = s->seq;
    r.result = s->result;
    r.error = s->error;
    r.payloadLen = static_cast<uint32_t>(s->reply.size());
    s->conn->Write(r, s->reply.data());
}

}  // namespace port

}  // namespace user
