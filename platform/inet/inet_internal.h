// Internal objects of the HTTP client: the handle tree, the transfer state
// of a connection and the blocking-call machinery.
#pragma once

#include "curl_api.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "wininet.h"

namespace inet {

using Clock = std::chrono::steady_clock;

struct Timeouts {
    DWORD connect = 60000;
    DWORD send = 30000;
    DWORD receive = 30000;
    DWORD lowSpeedLimit = 0;  // bytes a second; 0: no floor
    DWORD lowSpeedTime = 0;   // ms over which the floor is measured
};

enum class Kind { Root, Connection, Request };

class Object {
public:
    explicit Object(Kind k) : kind(k), owner(std::this_thread::get_id()) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // Closed itself, or through any ancestor.
    bool IsClosed() const { return closed.load() || (parent && parent->IsClosed()); }
    // Calls the status callback when one is set and the context is not 0.
    void Deliver(DWORD status, void* info, DWORD length);

    const Kind kind;
    const std::thread::id owner;
    HINTERNET handle = nullptr;
    std::shared_ptr<Object> parent;
    std::atomic<bool> closed{false};
    // Written only by the thread that works the handle.
    DWORD_PTR context = 0;
    INTERNET_STATUS_CALLBACK callback = nullptr;
    Timeouts timeouts;
};

class Root : public Object {
public:
    Root() : Object(Kind::Root) {}
    std::string agent;
    std::string proxy;    // empty: direct
    std::string noProxy;  // curl's comma list
};

class Request;

// The body bytes handed from curl's write callback to InternetReadFile.
// Fixed capacity: curl is paused while it is full.
class BodyBuffer {
public:
    static constexpr size_t kCapacity = 256 * 1024;
    BodyBuffer() : data_(new char[kCapacity]) {}
    size_t Size() const { return tail_ - head_; }
    size_t Free() const { return kCapacity - Size(); }
    void Append(const char* p, size_t n);
    size_t Take(char* out, size_t n);
    void Clear() { head_ = tail_ = 0; }

private:
    std::unique_ptr<char[]> data_;
    size_t head_ = 0;
    size_t tail_ = 0;
};

enum class Phase { Connecting, Sending, Waiting };

// State of the one transfer a connection runs at a time.
struct Transfer {
    uint64_t requestId = 0;  // 0: none
    bool added = false;      // the easy handle is in the multi handle
    bool done = false;
    CURLcode result = CURLE_OK;
    bool headersComplete = false;
    bool paused = false;
    bool authUsed = false;   // this attempt carried the account
    bool authRetry = false;  // a 401 asking for Basic: send again with the account
    bool newConnection = false;
    bool requestSent = false;
    Phase phase = Phase::Connecting;
    Clock::time_point phaseStart;
    Clock::time_point lastReceive;
    // Bytes of the response (head and body) received so far, and the span
    // over which the progress floor is measured now.
    uint64_t received = 0;
    Clock::time_point speedSince;
    uint64_t speedMark = 0;
    uint64_t bodyLength = 0;  // optional data to send
    uint64_t bodySent = 0;
    uint64_t headerBytesSent = 0;
    // The response block being read, and the last complete one.
    int blockStatus = 0;
    std::string blockStatusText;
    std::string blockHeaders;
    bool blockBasicChallenge = false;
    size_t blockBytes = 0;
    BodyBuffer body;
    curl_slist* headerList = nullptr;
};

class Connection : public Object {
public:
    Connection();
    ~Connection() override;

    // A status for whoever may hear it now: the request whose call runs,
    // or the connection itself while it is closed on its own thread.
    void Status(DWORD status, void* info = nullptr, DWORD length = 0);
    // Takes the easy handle out of the multi handle, which makes curl close
    // a connection whose transfer is incomplete.
    void Detach();
    void ResetTransfer();

    std::string urlBase;  // "http://host:port"
    std::string user;
    std::string password;
    std::string agent;
    std::string proxy;
    std::string noProxy;
    bool basicAuth = false;  // the server asked once; send the account from now on

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::mutex callMutex;     // one blocking call at a time
    Request* sink = nullptr;  // the request whose call is running
    Transfer xfer;
};

class Request : public Object {
public:
    Request() : Object(Kind::Request) {}
    Connection* Conn() const { return static_cast<Connection*>(parent.get()); }

    uint64_t id = 0;
    std::string target;  // encoded path and query
    long httpVersion = CURL_HTTP_VERSION_1_1;
    DWORD flags = 0;
    std::vector<std::string> acceptTypes;

    bool sent = false;          // the response headers are here
    bool bodyComplete = false;  // the whole body was handed out
    DWORD failure = 0;          // error for later reads after a failed transfer
    int status = 0;
    std::string statusText;
    std::string headers;  // raw, CR LF separated
};

// --- Handle table ---
HINTERNET Register(const std::shared_ptr<Object>& object);
std::shared_ptr<Object> Lookup(HINTERNET handle);
// Takes the handle and every handle under it out of the table and marks
// them closed. The objects die when the caller drops the references.
std::vector<std::shared_ptr<Object>> Unregister(HINTERNET handle);

template <class T>
std::shared_ptr<T> LookupAs(HINTERNET handle, Kind kind);

// --- Blocking calls ---
// Holds a connection for one blocking call and lets a close from any
// thread wake it.
class CallScope {
public:
    CallScope(const std::shared_ptr<Connection>& conn, Request* request);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    std::shared_ptr<Connection> conn_;
    std::unique_lock<std::mutex> lock_;
};
// Wakes every blocking call so it can see a close.
void WakeAll();
// True on this thread while InternetCloseHandle drops its references.
bool InClose();
void SetInClose(bool on);

// --- Helpers ---
bool HostForUrl(const std::wstring& server, std::string* out);
bool EncodeObjectName(const std::wstring& name, std::string* out);
DWORD ErrorFromCurl(CURLcode code);
std::string Narrow(LPCWSTR text);

}  // namespace inet
