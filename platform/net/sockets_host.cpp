// The host side of the socket layer: POSIX sockets, poll and eventfd.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "sockbridge.h"

namespace sockbridge {
namespace {

// The device's AF_INET6 differs from the host's, so the family is translated wherever it crosses
// this file. AF_INET is 2 on both sides and passes unchanged.
constexpr int kDeviceInet6 = 23;
// The FD_* values of winsock2.h, repeated here because that header can't be included beside the
// host's socket headers. They must stay equal to it.
constexpr long kRead = 1, kWrite = 2, kOob = 4, kAccept = 8, kConnect = 16, kClose = 32;
// Indexes into the error code arrays; each is the bit position of its mask, so kConnect = 1 << 4
// has its code at index 4.
constexpr int kReadBit = 0, kWriteBit = 1, kConnectBit = 4, kCloseBit = 5;
constexpr int kMaxEvents = 10;

// Turns a host errno into a Winsock code. EBADF becomes 10038, "not a socket", because a closed
// socket handle reaches the host as a bad descriptor. Values not listed become 10022, invalid
// argument.
int WsaFromErrno(int e) {
    switch (e) {
        case EINTR: return 10004;
        case EBADF: return 10038;
        case EACCES: return 10013;
        case EFAULT: return 10014;
        case EINVAL: return 10022;
        case EMFILE: return 10024;
        case EAGAIN: return 10035;
        case EINPROGRESS: return 10036;
        case EALREADY: return 10037;
        case ENOTSOCK: return 10038;
        case EDESTADDRREQ: return 10039;
        case EMSGSIZE: return 10040;
        case EPROTOTYPE: return 10041;
        case ENOPROTOOPT: return 10042;
        case EPROTONOSUPPORT: return 10043;
        case ESOCKTNOSUPPORT: return 10044;
        case EOPNOTSUPP: return 10045;
        case EPFNOSUPPORT: return 10046;
        case EAFNOSUPPORT: return 10047;
        case EADDRINUSE: return 10048;
        case EADDRNOTAVAIL: return 10049;
        case ENETDOWN: return 10050;
        case ENETUNREACH: return 10051;
        case ENETRESET: return 10052;
        case ECONNABORTED: return 10053;
        case ECONNRESET: return 10054;
        case ENOBUFS: return 10055;
        case EISCONN: return 10056;
        case ENOTCONN: return 10057;
        case ESHUTDOWN: return 10058;
        case ETIMEDOUT: return 10060;
        case ECONNREFUSED: return 10061;
        case EHOSTUNREACH: return 10065;
        case ENOMEM: return 8;
        default: return 10022;
    }
}

bool IsDatagram(int fd) {
    int type = 0;
    socklen_t len = sizeof(type);
    return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
}

// A datagram peer's "port unreachable" is a reset, as the platform says.
int WsaOfSocketError(int fd, int e) {
    // ECONNREFUSED thus gives 10054 on a datagram socket, but stays 10061 on a stream socket,
    // where it means a refused connect.
    if (e == ECONNREFUSED && IsDatagram(fd)) return 10054;
    return WsaFromErrno(e);
}

// An event object. The flag is what waits test; the eventfd exists to wake a poll and is kept
// readable while the flag is set. Both change together under the state mutex. The descriptor
// closes with the last shared reference.
struct Event {
    ~Event() {
        if (efd >= 0) close(efd);
    }
    int efd = -1;
    bool signalled = false;
};

// What EventSelect tied to one socket: the event to set, the selected events, and those seen but
// not yet collected by EnumNetworkEvents, with their error codes.
struct Tie {
    uintptr_t event = 0;
    long mask = 0;
    long pending = 0;
    int codes[kMaxEvents] = {};
    // A connected socket stays writable, so this latch keeps the connect event from being reported
    // again on each poll. A new EventSelect clears it.
    bool connectReported = false;
};

// The mutex guards both tables and all Event and Tie contents. Functions ending in Locked expect
// the caller to hold it. Event ids start at 1 because 0 stands for "no event".
struct State {
    std::mutex mutex;
    uintptr_t nextEvent = 1;
    std::map<uintptr_t, std::shared_ptr<Event>> events;
    std::map<int, Tie> ties;
};

// Never freed, so threads still running while the process exits don't meet a destroyed mutex or
// table.
State& S() {
    static State* s = new State;
    return *s;
}

void SignalLocked(Event& e) {
    // Writing only on the change from clear to set keeps the eventfd counter at one however often
    // the event is set.
    if (e.signalled) return;
    e.signalled = true;
    uint64_t one = 1;
    (void)!write(e.efd, &one, sizeof(one));
}

void UnsignalLocked(Event& e) {
    e.signalled = false;
    uint64_t v;
    // A read takes the whole counter and the next one fails with EAGAIN, which ends the loop. This
    // relies on EFD_NONBLOCK; a blocking read would hang here with the mutex held.
    while (read(e.efd, &v, sizeof(v)) > 0) {}
}

// Translates selected events to poll flags: kRead | kClose gives POLLIN | POLLRDHUP. POLLERR and
// POLLHUP need no request, as poll reports them anyway.
short PollMask(long mask) {
    short m = 0;
    if (mask & (kRead | kAccept)) m |= POLLIN;
    if (mask & kOob) m |= POLLPRI;
    if (mask & (kWrite | kConnect)) m |= POLLOUT;
    if (mask & kClose) m |= POLLRDHUP;
    return m;
}

// Turns what poll saw on a tied socket into pending network events.
void RecordLocked(int fd, Tie& t, short revents) {
    long before = t.pending;
    if (revents & POLLERR) {
        int e = 0;
        socklen_t len = sizeof(e);
        // Reading SO_ERROR also clears it on the socket, so the code has to be stored in the tie
        // here or it is lost. If no error is left to read, the socket counts as reset, 10054.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &e, &len);
        int code = e ? WsaOfSocketError(fd, e) : 10054;
        // One socket error is delivered through each selected event among read, connect and close,
        // so a caller that watches just one of them still learns of it.
        if (t.mask & kRead) {
            t.pending |= kRead;
            t.codes[kReadBit] = code;
        }
        if ((t.mask & kConnect) && !t.connectReported) {
            t.pending |= kConnect;
            t.codes[kConnectBit] = code;
            t.connectReported = true;
        }
        if (t.mask & kClose) {
            t.pending |= kClose;
            t.codes[kCloseBit] = code;
        }
    }
    if ((revents & POLLIN) && (t.mask & (kRead | kAccept))) t.pending |= t.mask & (kRead | kAccept);
    if ((revents & POLLOUT) && (t.mask & kWrite)) t.pending |= kWrite;
    if ((revents & POLLOUT) && (t.mask & kConnect) && !t.connectReported) {
        t.pending |= kConnect;
        t.connectReported = true;
    }
    if ((revents & (POLLRDHUP | POLLHUP)) && (t.mask & kClose)) t.pending |= kClose;
    // Only a newly recorded event sets the event object. If read is already pending, more data
    // changes nothing; once Recv or EnumNetworkEvents clears it, the next data signals again. The
    // lookup may find nothing, since an event can be closed while a socket is still tied to it.
    if (t.pending != before) {
        auto it = S().events.find(t.event);
        if (it != S().events.end()) SignalLocked(*it->second);
    }
}

void RefreshLocked(int fd, Tie& t) {
    pollfd p{fd, PollMask(t.mask), 0};
    // The zero time-out makes this a snapshot, so the mutex is never held across a wait.
    if (poll(&p, 1, 0) > 0) RecordLocked(fd, t, p.revents);
}

}  // namespace

// Returns the host descriptor itself as the socket. SOCK_CLOEXEC keeps it from leaking into
// programs the process executes. *err is written only on failure.
int Socket(int af, int type, int protocol, int* err) {
    int family = af == kDeviceInet6 ? AF_INET6 : af;
    int fd = socket(family, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) *err = WsaFromErrno(errno);
    return fd;
}

int Connect(int fd, const void* addr, int len, int* err) {
    // At least two bytes are needed, as the family is read from them, and the upper bound keeps
    // the copy inside sockaddr_storage.
    if (addr == nullptr || len < 2 || len > static_cast<int>(sizeof(sockaddr_storage))) {
        *err = 10014;
        return -1;
    }
    sockaddr_storage ss{};
    std::memcpy(&ss, addr, static_cast<size_t>(len));
    unsigned short family;
    std::memcpy(&family, addr, sizeof(family));
    // Only the family is rewritten, and in the local copy, so the caller's address stays as it
    // was. Port and address bytes go to the host unchanged.
    ss.ss_family = family == kDeviceInet6 ? AF_INET6 : family;
    int r;
    do {
        r = connect(fd, reinterpret_cast<sockaddr*>(&ss), static_cast<socklen_t>(len));
    } while (r < 0 && errno == EINTR);
    if (r < 0) *err = WsaFromErrno(errno);
    return r;
}

int Send(int fd, const char* buf, int len, int flags, int* err) {
    // A negative length would become a huge size_t in the cast below.
    if (len < 0) {
        *err = 10014;
        return -1;
    }
    ssize_t n;
    do {
        // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise SIGPIPE,
        // which ends the process by default.
        n = send(fd, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) *err = WsaOfSocketError(fd, errno);
    return static_cast<int>(n);
}

// The mutex is taken only after recv has returned, so a blocking receive doesn't stall other
// sockets and events.
int Recv(int fd, char* buf, int len, int flags, int* err) {
    if (len < 0) {
        *err = 10014;
        return -1;
    }
    ssize_t n;
    do {
        n = recv(fd, buf, static_cast<size_t>(len), flags);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        *err = WsaOfSocketError(fd, errno);
    } else {
        // Reading re-arms the read event, as on the platform.
        std::lock_guard<std::mutex> lock(S().mutex);
        // An end of stream (n == 0) clears the pending read as well; a failed call leaves it.
        // Sockets without a tie have nothing to clear.
        auto it = S().ties.find(fd);
        if (it != S().ties.end()) it->second.pending &= ~kRead;
    }
    return static_cast<int>(n);
}

int Close(int fd, int* err) {
    // Must come before close: the host may hand the same number to a new socket at once, and a
    // later erase would then drop the new socket's tie.
    ForgetSocket(fd);
    if (close(fd) != 0) {
        *err = WsaFromErrno(errno);
        return -1;
    }
    return 0;
}

// Takes the mutex itself, so it must not be called with the mutex held. The event object that was
// tied stays open.
void ForgetSocket(int fd) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().ties.erase(fd);
}

// The new event starts unsignalled. A return of 0 means no eventfd could be made. Ids count upward
// and are not handed out again, so an old id can't reach a newer event.
uintptr_t CreateEvent() {
    auto e = std::make_shared<Event>();
    e->efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (e->efd < 0) return 0;
    std::lock_guard<std::mutex> lock(S().mutex);
    uintptr_t id = S().nextEvent++;
    S().events[id] = e;
    return id;
}

bool CloseEvent(uintptr_t id) {
    std::shared_ptr<Event> e;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().events.find(id);
        if (it == S().events.end()) return false;
        // This reference outlives the locked block, so if it is the last one, the descriptor is
        // closed after the mutex is released.
        e = it->second;
        S().events.erase(it);
    }
    // A wait that still polls it holds its own reference.
    return true;
}

// The event stays set until ResetEvent or EnumNetworkEvents clears it; a finished wait does not.
bool SetEvent(uintptr_t id) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().events.find(id);
    if (it == S().events.end()) return false;
    SignalLocked(*it->second);
    return true;
}

bool ResetEvent(uintptr_t id) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().events.find(id);
    if (it == S().events.end()) return false;
    UnsignalLocked(*it->second);
    return true;
}

int EventSelect(int fd, uintptr_t id, long events, int* err) {
    std::lock_guard<std::mutex> lock(S().mutex);
    // Id 0 is let through because it means "untie", handled below.
    if (id != 0 && S().events.find(id) == S().events.end()) {
        *err = 6;
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        *err = WsaFromErrno(errno);
        return -1;
    }
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    // Untying drops pending events too, but the socket remains non-blocking.
    if (id == 0 || events == 0) {
        S().ties.erase(fd);
        return 0;
    }
    Tie t;
    t.event = id;
    t.mask = events;
    // Replaces any earlier tie, so pending events, codes and the connect latch start afresh.
    S().ties[fd] = t;
    // Checks the socket at once, so data that arrived before this call sets the event without
    // waiting for more traffic.
    RefreshLocked(fd, S().ties[fd]);
    return 0;
}

// Works in rounds: under the mutex it refreshes the sockets tied to the given events and tests the
// flags; then it polls without the mutex until something may have changed, and starts over. The
// flags alone decide the result.
uint32_t WaitForEvents(const uintptr_t* ids, uint32_t count, bool all, uint32_t timeoutMs, int* err) {
    if (ids == nullptr || count == 0 || count > 64) {
        *err = 87;
        return 0xFFFFFFFFu;
    }
    auto start = std::chrono::steady_clock::now();
    while (true) {
        std::vector<std::shared_ptr<Event>> evs;
        std::vector<pollfd> fds;
        std::vector<int> tiedFds;
        {
            std::lock_guard<std::mutex> lock(S().mutex);
            for (uint32_t i = 0; i < count; ++i) {
                auto it = S().events.find(ids[i]);
                if (it == S().events.end()) {
                    *err = 6;
                    return 0xFFFFFFFFu;
                }
                // The shared reference keeps the eventfd open during the poll even if another
                // thread closes the event. The next round then no longer finds the id and fails
                // with code 6.
                evs.push_back(it->second);
            }
            for (auto& [fd, t] : S().ties) {
                for (uint32_t i = 0; i < count; ++i)
                    if (t.event == ids[i]) {
                        RefreshLocked(fd, t);
                        // Polling the sockets along with the events lets network traffic end the
                        // poll; the refresh in the next round records it and sets the event.
                        fds.push_back({fd, PollMask(t.mask), 0});
                        tiedFds.push_back(fd);
                    }
            }
            uint32_t set = 0, first = count;
            for (uint32_t i = 0; i < count; ++i)
                if (evs[i]->signalled) {
                    ++set;
                    // Remembers the lowest index that is set. With events 1 and 2 of three set, a
                    // wait for any returns 1, while a wait for all goes on. Once all are set, the
                    // result is 0.
                    if (first == count) first = i;
                }
            if (all ? set == count : set > 0) return first;
        }
        long long elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        int wait = -1;
        if (timeoutMs != 0xFFFFFFFFu) {
            // Comes after the flag test, so a time-out of 0 still checks once. Time is counted
            // from the start of the call: with 100 ms given and 30 gone, the next poll gets 70.
            if (elapsed >= timeoutMs) return 258;
            wait = static_cast<int>(timeoutMs - elapsed);
        }
        // These let SetEvent in another thread wake the poll.
        for (auto& e : evs) fds.push_back({e->efd, POLLIN, 0});
        int r = poll(fds.data(), fds.size(), wait);
        // A signal that interrupts the poll just leads to another round with the time that is
        // left.
        if (r < 0 && errno != EINTR) {
            *err = WsaFromErrno(errno);
            return 0xFFFFFFFFu;
        }
    }
}

int EnumNetworkEvents(int fd, uintptr_t id, long* events, int* codes, int* err) {
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().ties.find(fd);
    if (it == S().ties.end()) {
        // A socket without a tie has no events to report, but the descriptor must still be open
        // for the call to succeed.
        if (fcntl(fd, F_GETFD) < 0) {
            *err = 10038;
            return -1;
        }
        *events = 0;
        for (int i = 0; i < kMaxEvents; ++i) codes[i] = 0;
    } else {
        Tie& t = it->second;
        // Picks up what has happened since the last check, so the report is current even when no
        // wait ran before.
        RefreshLocked(fd, t);
        *events = t.pending & t.mask;
        for (int i = 0; i < kMaxEvents; ++i) codes[i] = t.codes[i];
        // Cleared after copying, so each recorded event is handed out once. The connect latch
        // stays set.
        t.pending = 0;
        for (int& c : t.codes) c = 0;
    }
    if (id != 0) {
        auto e = S().events.find(id);
        if (e == S().events.end()) {
            *err = 6;
            return -1;
        }
        // Reset under the same lock that cleared the pending events, so no other thread can record
        // a new event in between and have its signal wiped.
        UnsignalLocked(*e->second);
    }
    return 0;
}

// Looks a name up through the host and appends the results to out in the device's form. Failures
// of getaddrinfo come back as Winsock codes, not through errno.
int Resolve(const char* node, const char* service, int flags, int family, int socktype, int protocol,
            std::vector<ResolvedAddress>* out) {
    addrinfo hints{};
    // Only these three flags reach the host; other bits are dropped.
    hints.ai_flags = flags & (AI_PASSIVE | AI_CANONNAME | AI_NUMERICHOST);
    hints.ai_family = family == kDeviceInet6 ? AF_INET6 : family;
    hints.ai_socktype = socktype;
    hints.ai_protocol = protocol;
    addrinfo* res = nullptr;
    int r = getaddrinfo(node, service, &hints, &res);
    switch (r) {
        case 0: break;
        case EAI_AGAIN: return 11002;
        case EAI_BADFLAGS: return 10022;
        case EAI_FAIL: return 11003;
        case EAI_FAMILY: return 10047;
        case EAI_MEMORY: return 8;
        case EAI_NONAME:
#ifdef EAI_NODATA
        // Has its own case only where the host headers define it; it means the same to the caller
        // as an unknown name.
        case EAI_NODATA:
#endif
            return 11001;
        case EAI_SERVICE: return 10109;
        case EAI_SOCKTYPE: return 10044;
        case EAI_SYSTEM: return WsaFromErrno(errno);
        default: return 11003;
    }
    for (addrinfo* a = res; a != nullptr; a = a->ai_next) {
        if (a->ai_family != AF_INET && a->ai_family != AF_INET6) continue;
        ResolvedAddress ra;
        ra.family = a->ai_family == AF_INET6 ? kDeviceInet6 : AF_INET;
        ra.socktype = a->ai_socktype;
        ra.protocol = a->ai_protocol;
        const unsigned char* p = reinterpret_cast<const unsigned char*>(a->ai_addr);
        ra.addr.assign(p, p + a->ai_addrlen);
        unsigned short fam = static_cast<unsigned short>(ra.family);
        // The reverse of what Connect does: the first two bytes get the device's family, so an
        // IPv6 result carries 23 there and can be passed to Connect as it is.
        std::memcpy(ra.addr.data(), &fam, sizeof(fam));
        if (a->ai_canonname) ra.canonName = a->ai_canonname;
        out->push_back(std::move(ra));
    }
    // Addresses and names were copied into out, so the host's list can go.
    freeaddrinfo(res);
    // A lookup that leaves out empty, for instance because no entry was IPv4 or IPv6, counts as
    // host not found.
    return out->empty() ? 11001 : 0;
}

// On a little-endian host these swap bytes: port 80, 0x0050, becomes 0x5000. On a big-endian host
// they change nothing.
uint16_t HostToNet16(uint16_t v) { return htons(v); }
uint32_t HostToNet32(uint32_t v) { return htonl(v); }
uint16_t NetToHost16(uint16_t v) { return ntohs(v); }
uint32_t NetToHost32(uint32_t v) { return ntohl(v); }

uint32_t ParseIPv4(const char* text) {
    in_addr a{};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) return 0xFFFFFFFFu;
    return a.s_addr;
}

}  // namespace sockbridge
