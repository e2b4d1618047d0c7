// The Winsock calls. This file sees only the device's declarations; the
// host's sockets are reached through sockbridge.
#include <atomic>
#include <cstring>
#include <new>

#include "sockbridge.h"
#include "ws2tcpip.h"

namespace {

// Counts startups for the whole process, while the error code below belongs to each thread: one
// thread's WSAStartup enables the calls on every thread, yet a failure shows only in the thread
// that met it.
std::atomic<int> g_startups{0};
thread_local int t_wsaError = 0;

// Gate for the calls that need a prior WSAStartup. It sets the error itself, so callers only
// return their own failure value.
bool Started() {
    if (g_startups.load() > 0) return true;
    t_wsaError = WSANOTINITIALISED;
    return false;
}

// SOCKET is unsigned and wider in range than an int. INVALID_SOCKET, or any value from 0x80000000
// up, becomes -1 here instead of being cut down to a number that might match an open descriptor.
int FdOf(SOCKET s) { return s > 0x7FFFFFFF ? -1 : static_cast<int>(s); }

uintptr_t EventId(WSAEVENT e) { return reinterpret_cast<uintptr_t>(e); }

}  // namespace

/***********************************************************************
 *           WSAStartup
 * Versions 1.0 to 2.2; the answer is the lower of the request and 2.2.
 */
int WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData) {
    if (lpWSAData == nullptr) return WSAEFAULT;
    BYTE major = LOBYTE(wVersionRequested), minor = HIBYTE(wVersionRequested);
    if (major < 1) return WSAVERNOTSUPPORTED;
    // A request for 1.1 is answered with 1.1 and 2.0 with 2.0, while 2.3 or 3.0 comes down to 2.2.
    WORD version = (major > 2 || (major == 2 && minor >= 2)) ? MAKEWORD(2, 2) : wVersionRequested;
    std::memset(lpWSAData, 0, sizeof(*lpWSAData));
    lpWSAData->wVersion = version;
    lpWSAData->wHighVersion = MAKEWORD(2, 2);
    std::strcpy(lpWSAData->szDescription, "Device sockets 2.2");
    std::strcpy(lpWSAData->szSystemStatus, "Running");
    lpWSAData->iMaxSockets = 0;
    lpWSAData->iMaxUdpDg = 0;
    // Counted only once the arguments have passed, so a WSAStartup that failed must not be paired
    // with a WSACleanup.
    ++g_startups;
    return 0;
}

/***********************************************************************
 *           WSACleanup
 * Undoes one WSAStartup.
 */
int WSACleanup() {
    int n = g_startups.load();
    // A failed exchange reloads n, so the test for zero is made again before each try and the
    // count can't drop below zero. With a count of 1 and two threads here, one takes it to 0 and
    // the other then reads 0, leaves the loop and reports WSANOTINITIALISED.
    while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1)) {}
    if (n <= 0) {
        t_wsaError = WSANOTINITIALISED;
        return SOCKET_ERROR;
    }
    return 0;
}

// Neither accessor asks for a startup, so the WSANOTINITIALISED left by Started can be read.
// Reading doesn't clear the value.
int WSAGetLastError() { return t_wsaError; }
void WSASetLastError(int iError) { t_wsaError = iError; }

/***********************************************************************
 *           socket
 * Address families 2 (IPv4) and 23 (IPv6).
 */
SOCKET socket(int af, int type, int protocol) {
    if (!Started()) return INVALID_SOCKET;
    // The bridge gets the address of this thread's error slot and reports through it; the calls
    // below do the same, so they set no code of their own when the bridge returns a negative
    // result.
    int fd = sockbridge::Socket(af, type, protocol, &t_wsaError);
    return fd < 0 ? INVALID_SOCKET : static_cast<SOCKET>(fd);
}

int connect(SOCKET s, const struct sockaddr* name, int namelen) {
    if (!Started()) return SOCKET_ERROR;
    return sockbridge::Connect(FdOf(s), name, namelen, &t_wsaError) < 0 ? SOCKET_ERROR : 0;
}

int send(SOCKET s, const char* buf, int len, int flags) {
    if (!Started()) return SOCKET_ERROR;
    int n = sockbridge::Send(FdOf(s), buf, len, flags, &t_wsaError);
    // Only a negative result turns into SOCKET_ERROR. A count below len goes back unchanged, so
    // the caller has to send the remainder.
    return n < 0 ? SOCKET_ERROR : n;
}

int recv(SOCKET s, char* buf, int len, int flags) {
    if (!Started()) return SOCKET_ERROR;
    int n = sockbridge::Recv(FdOf(s), buf, len, flags, &t_wsaError);
    // Zero isn't an error here and reaches the caller as zero, which for a stream socket is how
    // the peer's orderly close shows.
    return n < 0 ? SOCKET_ERROR : n;
}

int closesocket(SOCKET s) {
    if (!Started()) return SOCKET_ERROR;
    return sockbridge::Close(FdOf(s), &t_wsaError) < 0 ? SOCKET_ERROR : 0;
}

WSAEVENT WSACreateEvent() {
    if (!Started()) return WSA_INVALID_EVENT;
    uintptr_t id = sockbridge::CreateEvent();
    // An id of 0 means that no event was made. Cast to a handle it is null, the same value as
    // WSA_INVALID_EVENT, so one return serves both outcomes.
    if (id == 0) t_wsaError = WSA_NOT_ENOUGH_MEMORY;
    return reinterpret_cast<WSAEVENT>(id);
}

// Unlike WSACreateEvent, the close, set and reset calls don't look at the startup count, so they
// still reach the bridge after the last WSACleanup.
BOOL WSACloseEvent(WSAEVENT hEvent) {
    if (sockbridge::CloseEvent(EventId(hEvent))) return TRUE;
    t_wsaError = WSA_INVALID_HANDLE;
    return FALSE;
}

BOOL WSASetEvent(WSAEVENT hEvent) {
    if (sockbridge::SetEvent(EventId(hEvent))) return TRUE;
    t_wsaError = WSA_INVALID_HANDLE;
    return FALSE;
}

BOOL WSAResetEvent(WSAEVENT hEvent) {
    if (sockbridge::ResetEvent(EventId(hEvent))) return TRUE;
    t_wsaError = WSA_INVALID_HANDLE;
    return FALSE;
}

int WSAEventSelect(SOCKET s, WSAEVENT hEventObject, LONG lNetworkEvents) {
    if (!Started()) return SOCKET_ERROR;
    return sockbridge::EventSelect(FdOf(s), EventId(hEventObject), lNetworkEvents, &t_wsaError) < 0 ? SOCKET_ERROR : 0;
}

/***********************************************************************
 *           WSAWaitForMultipleEvents
 * Waits in real time; alertable waits are not supported (no queued calls
 * exist on the device), so fAlertable changes nothing.
 */
DWORD WSAWaitForMultipleEvents(DWORD cEvents, const WSAEVENT* lphEvents, BOOL fWaitAll, DWORD dwTimeout,
                               BOOL fAlertable) {
    if (!Started()) return WSA_WAIT_FAILED;
    // The upper bound also protects the fixed array below, which has room for exactly
    // WSA_MAXIMUM_WAIT_EVENTS ids.
    if (lphEvents == nullptr || cEvents == 0 || cEvents > WSA_MAXIMUM_WAIT_EVENTS) {
        t_wsaError = WSA_INVALID_PARAMETER;
        return WSA_WAIT_FAILED;
    }
    uintptr_t ids[WSA_MAXIMUM_WAIT_EVENTS];
    for (DWORD i = 0; i < cEvents; ++i) ids[i] = EventId(lphEvents[i]);
    return sockbridge::WaitForEvents(ids, cEvents, fWaitAll != FALSE, dwTimeout, &t_wsaError);
}

int WSAEnumNetworkEvents(SOCKET s, WSAEVENT hEventObject, LPWSANETWORKEVENTS lpNetworkEvents) {
    if (!Started()) return SOCKET_ERROR;
    if (lpNetworkEvents == nullptr) {
        t_wsaError = WSAEFAULT;
        return SOCKET_ERROR;
    }
    // The bridge writes a host long, whose width can differ from the device's LONG, so the mask
    // goes through a local and is stored only on success. The error array is handed over directly.
    long events = 0;
    int r = sockbridge::EnumNetworkEvents(FdOf(s), EventId(hEventObject), &events, lpNetworkEvents->iErrorCode,
                                          &t_wsaError);
    if (r < 0) return SOCKET_ERROR;
    lpNetworkEvents->lNetworkEvents = static_cast<LONG>(events);
    return 0;
}

u_short htons(u_short v) { return sockbridge::HostToNet16(v); }
u_short ntohs(u_short v) { return sockbridge::NetToHost16(v); }
ULONG htonl(ULONG v) { return sockbridge::HostToNet32(v); }
ULONG ntohl(ULONG v) { return sockbridge::NetToHost32(v); }
ULONG inet_addr(const char* cp) { return sockbridge::ParseIPv4(cp); }

/***********************************************************************
 *           getaddrinfo
 * The host's resolver; results in the device's layout, errors as
 * Winsock codes (also left in WSAGetLastError).
 */
int getaddrinfo(PCSTR pNodeName, PCSTR pServiceName, const ADDRINFOA* pHints, PADDRINFOA* ppResult) {
    if (ppResult == nullptr) return WSA_INVALID_PARAMETER;
    *ppResult = nullptr;
    // The result was set to null before this check, so on every failure from here on the caller
    // holds null and not a stale pointer.
    if (!Started()) return WSANOTINITIALISED;
    std::vector<sockbridge::ResolvedAddress> found;
    // Missing hints count as no flags, any family, any socket type and any protocol.
    int r = sockbridge::Resolve(pNodeName, pServiceName, pHints ? pHints->ai_flags : 0,
                                pHints ? pHints->ai_family : AF_UNSPEC, pHints ? pHints->ai_socktype : 0,
                                pHints ? pHints->ai_protocol : 0, &found);
    if (r != 0) {
        t_wsaError = r;
        return r;
    }
    ADDRINFOA* head = nullptr;
    // tail points at the link to be filled next, first head and then the ai_next of the last node.
    // This keeps the resolver's order without a special case for the first node.
    ADDRINFOA** tail = &head;
    for (const auto& f : found) {
        // The braces zero the node, so ai_next ends the list and ai_canonname stays null when
        // there is no name; freeaddrinfo relies on both.
        auto* a = new (std::nothrow) ADDRINFOA{};
        unsigned char* bytes = a ? new (std::nothrow) unsigned char[f.addr.size()] : nullptr;
        // This node isn't linked yet, so it is deleted by itself and freeaddrinfo takes the
        // finished ones. Deleting a null a does nothing.
        if (a == nullptr || bytes == nullptr) {
            delete a;
            freeaddrinfo(head);
            t_wsaError = EAI_MEMORY;
            return EAI_MEMORY;
        }
        std::memcpy(bytes, f.addr.data(), f.addr.size());
        a->ai_family = f.family;
        a->ai_socktype = f.socktype;
        a->ai_protocol = f.protocol;
        a->ai_addrlen = f.addr.size();
        // The address lives in an unsigned char array of its own, and freeaddrinfo casts back to
        // that type before delete[]. Change the two together.
        a->ai_addr = reinterpret_cast<struct sockaddr*>(bytes);
        if (!f.canonName.empty()) {
            a->ai_canonname = new char[f.canonName.size() + 1];
            std::memcpy(a->ai_canonname, f.canonName.c_str(), f.canonName.size() + 1);
        }
        *tail = a;
        tail = &a->ai_next;
    }
    *ppResult = head;
    return 0;
}

void freeaddrinfo(PADDRINFOA pAddrInfo) {
    while (pAddrInfo != nullptr) {
        // The link must be read before the node is deleted. A null list skips the loop.
        ADDRINFOA* next = pAddrInfo->ai_next;
        delete[] reinterpret_cast<unsigned char*>(pAddrInfo->ai_addr);
        delete[] pAddrInfo->ai_canonname;
        delete pAddrInfo;
        pAddrInfo = next;
    }
}
