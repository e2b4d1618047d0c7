// A connection's transfers on curl's multi interface, driven on the
// calling thread so that status callbacks arrive inside the blocking call.
#include "transfer.h"
#include "response_head.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "device.h"
#include "winbase.h"

namespace inet {
namespace {

constexpr long kCurlBuffer = 64 * 1024;
// Ceiling of one poll, so that a close is seen even if a wake-up is lost.
constexpr long kPollSliceMs = 100;

std::wstring AddressText(const struct sockaddr* sa) {
    char text[INET6_ADDRSTRLEN] = "";
    if (sa->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof(text));
    else if (sa->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof(text));
    return device::FromUtf8(text);
}

bool CallClosed(Connection* c) { return c->sink != nullptr && c->sink->IsClosed(); }

// curl calls this when it needs a new socket, not when it reuses a pooled connection.
// CURL_SOCKET_BAD makes the connection attempt fail.
curl_socket_t OnOpenSocket(void* clientp, curlsocktype purpose, struct curl_sockaddr* address) {
    auto* c = static_cast<Connection*>(clientp);
    if (CallClosed(c)) return CURL_SOCKET_BAD;
    std::wstring ip = AddressText(&address->addr);
    c->Status(INTERNET_STATUS_CONNECTING_TO_SERVER, const_cast<wchar_t*>(ip.c_str()),
              static_cast<DWORD>((ip.size() + 1) * sizeof(wchar_t)));
    // The status callback just made may have closed the handle, so this is asked again before a
    // socket exists.
    if (CallClosed(c)) return CURL_SOCKET_BAD;
    c->xfer.newConnection = true;
    return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// This can run long after the request that opened the socket, for instance from multi_cleanup in
// the destructor, when the pooled connections are closed. The Connection must therefore still be
// alive then.
int OnCloseSocket(void* clientp, curl_socket_t fd) {
    auto* c = static_cast<Connection*>(clientp);
    c->Status(INTERNET_STATUS_CLOSING_CONNECTION);
    int r = close(fd);
    c->Status(INTERNET_STATUS_CONNECTION_CLOSED);
    return r;
}

// Runs once a connection is ready and before the request goes out, for new and reused connections
// alike. Only a new one reports CONNECTED_TO_SERVER. From here on the send time-out applies
// instead of the connect time-out.
int OnPrereq(void* clientp, char* primaryIp, char* localIp, int primaryPort, int localPort) {
    auto* c = static_cast<Connection*>(clientp);
    if (CallClosed(c)) return CURL_PREREQFUNC_ABORT;
    Transfer& x = c->xfer;
    if (x.newConnection) {
        std::wstring ip = device::FromUtf8(primaryIp);
        c->Status(INTERNET_STATUS_CONNECTED_TO_SERVER, const_cast<wchar_t*>(ip.c_str()),
                  static_cast<DWORD>((ip.size() + 1) * sizeof(wchar_t)));
        x.newConnection = false;
    }
    x.phase = Phase::Sending;
    x.phaseStart = Clock::now();
    x.requestSent = false;
    x.headerBytesSent = 0;
    x.bodySent = 0;
    c->Status(INTERNET_STATUS_SENDING_REQUEST);
    return CallClosed(c) ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

void RequestSent(Connection* c) {
    Transfer& x = c->xfer;
    x.requestSent = true;
    x.phase = Phase::Waiting;
    x.phaseStart = x.lastReceive = x.speedSince = Clock::now();
    x.speedMark = x.received;
    DWORD bytes = static_cast<DWORD>(x.headerBytesSent + x.bodySent);
    c->Status(INTERNET_STATUS_REQUEST_SENT, &bytes, sizeof(bytes));
    c->Status(INTERNET_STATUS_RECEIVING_RESPONSE);
}

int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* clientp) {
    auto* c = static_cast<Connection*>(clientp);
    Transfer& x = c->xfer;
    // After the request has been reported as sent, further debug events must not count, or it
    // would be reported twice.
    if (x.requestSent) return 0;
    if (type == CURLINFO_HEADER_OUT) {
        x.headerBytesSent += size;
        if (x.bodyLength == 0) RequestSent(c);
    } else if (type == CURLINFO_DATA_OUT) {
        // The send time-out runs from the last progress, as for each send.
        x.phaseStart = Clock::now();
        x.bodySent += size;
        // With a body of 10000 bytes sent as 6000 and 4000, the second event reaches bodyLength
        // and ends the sending phase. Without a body, the header event above has done so already.
        if (x.bodySent >= x.bodyLength) RequestSent(c);
    }
    return 0;
}

size_t OnHeader(char* buffer, size_t size, size_t count, void* clientp) {
    auto* c = static_cast<Connection*>(clientp);
    size_t n = size * count;
    if (CallClosed(c)) return 0;
    Transfer& x = c->xfer;
    x.lastReceive = Clock::now();
    x.received += n;
    if (x.headersComplete) return n;  // trailers of a chunked body
    std::string line(buffer, n);
    x.blockBytes += n;
    if (x.blockHeaders.empty()) {
        x.blockStatus = StatusOfLine(line, &x.blockStatusText);
        x.blockBasicChallenge = false;
    } else if (IsBasicChallenge(line)) {
        x.blockBasicChallenge = true;
    }
    x.blockHeaders += line;
    if (line != "\r\n" && line != "\n") return n;
    // End of one header block.
    if (x.blockStatus >= 100 && x.blockStatus < 200) {
        x.blockHeaders.clear();
        x.blockBytes = 0;
        return n;
    }
    if (x.blockStatus == 401 && x.blockBasicChallenge && !x.authUsed && !c->user.empty()) {
        // Answered below by sending the request again with the account.
        x.authRetry = true;
        return n;
    }
    x.headersComplete = true;
    DWORD bytes = static_cast<DWORD>(x.blockBytes);
    c->Status(INTERNET_STATUS_RESPONSE_RECEIVED, &bytes, sizeof(bytes));
    return CallClosed(c) ? 0 : n;
}

size_t OnWrite(char* data, size_t size, size_t count, void* clientp) {
    auto* c = static_cast<Connection*>(clientp);
    size_t n = size * count;
    Transfer& x = c->xfer;
    x.lastReceive = Clock::now();
    x.received += n;
    if (x.authRetry) return n;  // the body of the 401 we answer
    if (CallClosed(c)) return 0;
    if (x.body.Free() < n) {
        x.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    x.body.Append(data, n);
    return n;
}

void SetupEasy(Connection* c, const Request* r, const SendArgs& args) {
    CURL* e = c->easy;
    Transfer& x = c->xfer;
    // A reset drops the options but keeps the open connections, so every option has to be set
    // again for each attempt.
    Curl().easy_reset(e);
    std::string url = c->urlBase + r->target;
    Curl().easy_setopt(e, CURLOPT_URL, url.c_str());
    Curl().easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http");
    // Without this curl would resolve "/a/../b" to "/b" before sending.
    Curl().easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    Curl().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    Curl().easy_setopt(e, CURLOPT_BUFFERSIZE, kCurlBuffer);
    Curl().easy_setopt(e, CURLOPT_HTTP_VERSION, r->httpVersion);
    // Set even when empty: an empty string tells curl to use no proxy, while leaving the option
    // out would let it read the proxy from the environment.
    Curl().easy_setopt(e, CURLOPT_PROXY, c->proxy.c_str());
    if (!c->noProxy.empty()) Curl().easy_setopt(e, CURLOPT_NOPROXY, c->noProxy.c_str());
    if (!c->agent.empty()) Curl().easy_setopt(e, CURLOPT_USERAGENT, c->agent.c_str());
    DWORD connectMs = r->timeouts.connect;
    // curl reads 0 as its own default; a very long limit stands for none.
    long connectLimit = (connectMs == 0 || connectMs == INFINITE) ? 0x7FFFFFFFL : static_cast<long>(connectMs);
    Curl().easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectLimit);

    Curl().easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    Curl().easy_setopt(e, CURLOPT_OPENSOCKETDATA, c);
    Curl().easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, OnCloseSocket);
    Curl().easy_setopt(e, CURLOPT_CLOSESOCKETDATA, c);
    Curl().easy_setopt(e, CURLOPT_PREREQFUNCTION, OnPrereq);
    Curl().easy_setopt(e, CURLOPT_PREREQDATA, c);
    // The debug hook tells when the request has left; curl prints nothing
    // while it is set, and nothing of it is logged (it holds the account).
    Curl().easy_setopt(e, CURLOPT_DEBUGFUNCTION, OnDebug);
    Curl().easy_setopt(e, CURLOPT_DEBUGDATA, c);
    Curl().easy_setopt(e, CURLOPT_VERBOSE, 1L);
    Curl().easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
    Curl().easy_setopt(e, CURLOPT_HEADERDATA, c);
    Curl().easy_setopt(e, CURLOPT_WRITEFUNCTION, OnWrite);
    Curl().easy_setopt(e, CURLOPT_WRITEDATA, c);

    // curl does not copy the list, so it must live as long as the transfer uses it. The reset
    // above has dropped curl's pointer, which is why the old list can be freed now.
    if (x.headerList != nullptr) {
        Curl().slist_free_all(x.headerList);
        x.headerList = nullptr;
    }
    curl_slist* list = nullptr;
    if (r->acceptTypes.empty()) {
        list = Curl().slist_append(list, "Accept:");
    } else {
        std::string accept = "Accept: ";
        for (size_t i = 0; i < r->acceptTypes.size(); ++i) accept += (i ? ", " : "") + r->acceptTypes[i];
        list = Curl().slist_append(list, accept.c_str());
    }
    if (r->flags & INTERNET_FLAG_PRAGMA_NOCACHE) list = Curl().slist_append(list, "Pragma: no-cache");
    bool ownContentType = false;
    for (const std::string& h : args.headers) {
        if (StartsWithNoCase(h, "Content-Type:")) ownContentType = true;
        list = Curl().slist_append(list, h.c_str());
    }
    x.bodyLength = args.body.size();
    if (!args.body.empty()) {
        // The size must be set before COPYPOSTFIELDS, which copies that many bytes. Otherwise curl
        // would measure the body with strlen and cut it at the first zero byte.
        Curl().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(args.body.size()));
        Curl().easy_setopt(e, CURLOPT_COPYPOSTFIELDS, args.body.data());
        // Setting post fields turns the request into a POST; this puts GET back as the method
        // while the body is still sent.
        Curl().easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
        if (!ownContentType) list = Curl().slist_append(list, "Content-Type:");
        list = Curl().slist_append(list, "Expect:");
    }
    x.headerList = list;
    Curl().easy_setopt(e, CURLOPT_HTTPHEADER, list);

    // Remembers whether this attempt carries the account, which OnHeader needs to tell a first 401
    // from a refusal.
    x.authUsed = c->basicAuth;
    if (c->basicAuth) {
        Curl().easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
        Curl().easy_setopt(e, CURLOPT_USERNAME, c->user.c_str());
        Curl().easy_setopt(e, CURLOPT_PASSWORD, c->password.c_str());
    }
}

void StartAttempt(Connection* c, const Request* r, const SendArgs& args) {
    Transfer& x = c->xfer;
    SetupEasy(c, r, args);
    x.done = false;
    x.result = CURLE_OK;
    x.headersComplete = false;
    x.paused = false;
    x.authRetry = false;
    x.requestSent = false;
    x.newConnection = false;
    x.phase = Phase::Connecting;
    x.phaseStart = x.lastReceive = x.speedSince = Clock::now();
    x.received = x.speedMark = 0;
    x.blockHeaders.clear();
    x.blockBytes = 0;
    x.blockStatus = 0;
    x.body.Clear();
    x.requestId = r->id;
    Curl().multi_add_handle(c->multi, c->easy);
    x.added = true;
}

// The floor on progress while the response comes in: false once a whole
// span brought fewer bytes than the floor asks. A span ends after
// lowSpeedTime ms and the next one starts. While curl is paused, the
// reader holds the transfer up, not the peer, so the span starts again.
// *sliceMs is cut to the span's end, so that the check comes on time.
bool AboveFloor(Transfer& x, const Request* r, long* sliceMs) {
    const DWORD limit = r->timeouts.lowSpeedLimit, span = r->timeouts.lowSpeedTime;
    if (limit == 0 || span == 0 || span == INFINITE || x.phase != Phase::Waiting) return true;
    Clock::time_point now = Clock::now();
    if (x.paused) {
        x.speedSince = now;
        x.speedMark = x.received;
        return true;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - x.speedSince).count();
    if (elapsed >= static_cast<long long>(span)) {
        // Bytes a second over the span, in whole numbers: bytes * 1000 < limit * ms.
        uint64_t bytes = x.received - x.speedMark;
        if (bytes * 1000 < static_cast<uint64_t>(limit) * static_cast<uint64_t>(elapsed)) return false;
        x.speedSince = now;
        x.speedMark = x.received;
        elapsed = 0;
    }
    *sliceMs = std::min<long>(*sliceMs, static_cast<long>(span - elapsed));
    return true;
}

DWORD LimitOf(const Request* r, Phase phase) {
    switch (phase) {
        case Phase::Connecting: return r->timeouts.connect;
        case Phase::Sending: return r->timeouts.send;
        case Phase::Waiting: return r->timeouts.receive;
    }
    return INFINITE;
}

}  // namespace

Connection::Connection() : Object(Kind::Connection) {
    // A root handle exists, so libcurl is loaded; without it both stay
    // null and InternetConnectW fails.
    if (LoadCurl() == nullptr) return;
    easy = Curl().easy_init();
    multi = Curl().multi_init();
}

Connection::~Connection() {
    // The easy handle leaves the multi handle before either is destroyed, and the header list goes
    // last because the easy handle still refers to it.
    if (xfer.added) Curl().multi_remove_handle(multi, easy);
    if (multi != nullptr) Curl().multi_cleanup(multi);
    if (easy != nullptr) Curl().easy_cleanup(easy);
    if (xfer.headerList != nullptr) Curl().slist_free_all(xfer.headerList);
    std::fill(password.begin(), password.end(), '\0');
}

void Connection::Status(DWORD status, void* info, DWORD length) {
    if (sink != nullptr) {
        if (!sink->IsClosed()) sink->Deliver(status, info, length);
        return;
    }
    // Outside a call only a close on the handle's own thread reports.
    if (InClose() && owner == std::this_thread::get_id()) Deliver(status, info, length);
}

// Removing a finished transfer leaves its connection in the pool, while removing an unfinished one
// makes curl close it. The body buffer is kept, so Read can still drain it.
void Connection::Detach() {
    if (xfer.added) {
        Curl().multi_remove_handle(multi, easy);
        xfer.added = false;
    }
}

// Drops the transfer and all unread body bytes. With requestId cleared, the request that owned
// them can no longer read from here.
void Connection::ResetTransfer() {
    Detach();
    xfer.requestId = 0;
    xfer.done = false;
    xfer.headersComplete = false;
    xfer.paused = false;
    xfer.authRetry = false;
    xfer.body.Clear();
}

PumpResult Pump(Connection* c, Request* r, bool wait) {
    Transfer& x = c->xfer;
    if (r->IsClosed()) return PumpResult::Closed;
    // The caller only needs to look again when one of these moved.
    const bool headers = x.headersComplete, paused = x.paused, retry = x.authRetry;
    const size_t buffered = x.body.Size();
    int running = 0;
    Curl().multi_perform(c->multi, &running);
    int queued = 0;
    while (CURLMsg* m = Curl().multi_info_read(c->multi, &queued)) {
        if (m->msg == CURLMSG_DONE && m->easy_handle == c->easy) {
            x.done = true;
            x.result = m->data.result;
        }
    }
    if (r->IsClosed()) return PumpResult::Closed;
    if (x.done) {
        // Back to the multi handle's pool; the next request may reuse it.
        c->Detach();
        return PumpResult::Progress;
    }
    long sliceMs = kPollSliceMs;
    // Before the look at progress: a trickle moves with every byte.
    if (!AboveFloor(x, r, &sliceMs)) return PumpResult::TimedOut;
    bool moved =
        headers != x.headersComplete || paused != x.paused || retry != x.authRetry || buffered != x.body.Size();
    if (!wait || moved) return PumpResult::Progress;
    DWORD limit = LimitOf(r, x.phase);
    if (limit != 0 && limit != INFINITE) {
        Clock::time_point since = x.phase == Phase::Waiting ? x.lastReceive : x.phaseStart;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
        if (elapsed >= static_cast<long long>(limit)) return PumpResult::TimedOut;
        sliceMs = std::min<long>(sliceMs, static_cast<long>(limit - elapsed));
    }
    Curl().multi_poll(c->multi, nullptr, 0, static_cast<int>(std::max<long>(sliceMs, 1)), nullptr);
    return r->IsClosed() ? PumpResult::Closed : PumpResult::Progress;
}

bool Send(Connection* c, Request* r, const SendArgs& args) {
    Transfer& x = c->xfer;
    c->ResetTransfer();
    StartAttempt(c, r, args);
    while (true) {
        PumpResult pr = Pump(c, r, true);
        if (pr == PumpResult::Closed) {
            c->ResetTransfer();
            // Set after ResetTransfer, because dropping the transfer can close a socket and run
            // status callbacks that may change the last error.
            SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
            return false;
        }
        if (pr == PumpResult::TimedOut) {
            c->ResetTransfer();
            SetLastError(ERROR_INTERNET_TIMEOUT);
            return false;
        }
        // Tested before done, because a short response can finish in the same round as its
        // headers. Its body then waits in the buffer for Read.
        if (x.headersComplete) break;
        if (!x.done) continue;
        if (x.authRetry) {
            // The server asked for the account: from now on it goes with
            // every request of this connection.
            c->basicAuth = true;
            StartAttempt(c, r, args);
            continue;
        }
        DWORD error = ErrorFromCurl(x.result);
        c->ResetTransfer();
        // A transfer that curl calls successful but that brought no complete head still counts as
        // an invalid response.
        SetLastError(error == ERROR_SUCCESS ? ERROR_HTTP_INVALID_SERVER_RESPONSE : error);
        return false;
    }
    r->status = x.blockStatus;
    r->statusText = x.blockStatusText;
    r->headers = x.blockHeaders;
    r->sent = true;
    r->bodyComplete = false;
    r->failure = 0;
    return true;
}

bool Read(Connection* c, Request* r, char* out, DWORD want, DWORD* got) {
    Transfer& x = c->xfer;
    *got = 0;
    if (r->bodyComplete) return true;
    if (r->failure != 0) {
        SetLastError(r->failure);
        return false;
    }
    if (x.requestId != r->id) {
        // A newer request on this connection took the transfer over.
        r->failure = ERROR_INTERNET_CONNECTION_ABORTED;
        SetLastError(r->failure);
        return false;
    }
    bool announced = false;
    x.lastReceive = Clock::now();
    auto fail = [&](DWORD error) {
        c->ResetTransfer();
        r->failure = error;
        if (*got > 0 && error != ERROR_INTERNET_OPERATION_CANCELLED) return true;  // error on the next read
        SetLastError(error);
        return false;
    };
    while (*got < want) {
        *got += static_cast<DWORD>(x.body.Take(out + *got, want - *got));
        if (*got == want) break;
        if (x.paused) {
            x.paused = false;
            // The time the buffer stood full was the reader's, not the peer's.
            x.speedSince = Clock::now();
            x.speedMark = x.received;
            Curl().easy_pause(c->easy, CURLPAUSE_CONT);
            if (r->IsClosed()) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
            continue;
        }
        if (x.done) {
            if (x.result == CURLE_OK) {
                r->bodyComplete = true;
                x.requestId = 0;
                break;
            }
            return fail(ErrorFromCurl(x.result));
        }
        // Each receive from the network comes between a 40 and a 41.
        if (!announced) {
            c->Status(INTERNET_STATUS_RECEIVING_RESPONSE);
            announced = true;
            if (r->IsClosed()) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
        }
        size_t had = x.body.Size();
        PumpResult pr = Pump(c, r, true);
        if (pr == PumpResult::Closed) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
        if (pr == PumpResult::TimedOut) return fail(ERROR_INTERNET_TIMEOUT);
        DWORD received = static_cast<DWORD>(x.body.Size() - had);
        if (received > 0) {
            c->Status(INTERNET_STATUS_RESPONSE_RECEIVED, &received, sizeof(received));
            announced = false;
            if (r->IsClosed()) return fail(ERROR_INTERNET_OPERATION_CANCELLED);
        }
    }
    return true;
}

}  // namespace inet
