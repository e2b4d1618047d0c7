// The HTTP client against the scripted test server.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "httpserver.h"
#include "winbase.h"
#include "wininet.h"

using testserver::HttpReply;
using testserver::HttpRequest;
using testserver::HttpTestServer;
using Clock = std::chrono::steady_clock;

namespace {

// duration_cast drops the fraction, so 399.9 ms reads as 399. The tests that check a lower bound
// set it 10 ms under the time limit they configure.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// What the status callback saw, and whether each came inside a call on
// the test's thread.
struct Recorder {
    std::vector<DWORD> statuses;
    // Taken when the Recorder is built. Client holds its Recorder as a member, so this is the
    // thread that constructs the Client, and the callback compares its own thread with it.
    std::thread::id thread = std::this_thread::get_id();
    bool wrongThread = false;
    bool outsideCall = false;
    // True while Client::Send or Client::Read is inside the library. A test that calls the library
    // directly has to set it by hand if it checks outsideCall.
    bool inCall = false;
    // Closes this handle when the status arrives (0: never).
    DWORD closeOn = 0;
    // Reset to null once closed, so a second arrival of the same status does not close the handle
    // again.
    HINTERNET toClose = nullptr;
};

// The context is the address of a Recorder, given by Client when it opens the connection and its
// requests. The Recorder has to outlive those handles, since a close can report statuses too.
void CALLBACK_Record(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    Recorder* r = reinterpret_cast<Recorder*>(context);
    r->statuses.push_back(status);
    if (std::this_thread::get_id() != r->thread) r->wrongThread = true;
    if (!r->inCall) r->outsideCall = true;
    // toClose is cleared after InternetCloseHandle returns, and that call may come back here with
    // a closing status. Keep closeOn off 50 and 51, the statuses that closing a connection
    // reports, or the nested call would close the handle again.
    if (r->closeOn == status && r->toClose != nullptr) {
        InternetCloseHandle(r->toClose);
        r->toClose = nullptr;
    }
}

struct Client {
    HINTERNET root = nullptr;
    HINTERNET conn = nullptr;
    Recorder rec;

    Client(const HttpTestServer& server, const wchar_t* user = nullptr, const wchar_t* password = nullptr,
           DWORD timeoutMs = 2000) {
        root = InternetOpenW(L"Ephemeris_Download", INTERNET_OPEN_TYPE_PRECONFIG, L"", nullptr, 0);
        for (DWORD option :
             {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_DATA_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT})
            InternetSetOptionW(root, option, &timeoutMs, sizeof(timeoutMs));
        InternetSetStatusCallbackW(root, CALLBACK_Record);
        std::wstring host(server.ip().begin(), server.ip().end());
        conn = InternetConnectW(root, host.c_str(), server.port(), user, password, INTERNET_SERVICE_HTTP, 0,
                                reinterpret_cast<DWORD_PTR>(&rec));
    }
    ~Client() {
        if (conn) InternetCloseHandle(conn);
        if (root) InternetCloseHandle(root);
    }

    // The null verb means GET. accept is a list ended by a null pointer, and null means no
    // accepted types are named. The request gets the same Recorder as the connection, so the
    // statuses of both land in one sequence.
    HINTERNET Open(const wchar_t* path, LPCWSTR* accept = nullptr) {
        return HttpOpenRequestW(conn, nullptr, path, L"HTTP/1.1", nullptr, accept,
                                INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION,
                                reinterpret_cast<DWORD_PTR>(&rec));
    }
    // Sets inCall just around the library call, so a status that arrives between calls is marked
    // as outside. Clearing the flag leaves the last error alone, and the caller can still ask for
    // it after a failure.
    BOOL Send(HINTERNET req) {
        rec.inCall = true;
        BOOL ok = HttpSendRequestW(req, L"", 0, nullptr, 0);
        rec.inCall = false;
        return ok;
    }
    // Brackets the call as Send does. TRUE with *got at 0 is the end of the body, while FALSE is a
    // broken or cancelled transfer.
    BOOL Read(HINTERNET req, void* buf, DWORD n, DWORD* got) {
        rec.inCall = true;
        BOOL ok = InternetReadFile(req, buf, n, got);
        rec.inCall = false;
        return ok;
    }
};

// Asks for the status as a number, so the result is a DWORD and len must start as its size in
// bytes. A failed query gives 0, which is no HTTP status and so fails a comparison with an
// expected one.
DWORD StatusCode(HINTERNET req) {
    DWORD code = 0, len = sizeof(code);
    if (!HttpQueryInfoW(req, HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_STATUS_CODE, &code, &len, nullptr)) return 0;
    return code;
}

// Reads the whole body in chunks of `chunk`; sizes of the reads in *sizes.
bool ReadAll(Client& c, HINTERNET req, DWORD chunk, std::string* body, std::vector<DWORD>* sizes = nullptr,
             DWORD* error = nullptr) {
    std::vector<char> buf(chunk);
    while (true) {
        DWORD got = 0;
        if (!c.Read(req, buf.data(), chunk, &got)) {
            // Fetched right after the failing read, before another call can replace the last
            // error. What earlier reads delivered stays in *body, and the tests of broken
            // transfers rely on that.
            if (error) *error = GetLastError();
            return false;
        }
        // Recorded before the check for the end, so the list finishes with the 0 of the last read.
        if (sizes) sizes->push_back(got);
        if (got == 0) return true;
        body->append(buf.data(), got);
    }
}

// Steps through the alphabet by 7: a, h, o, v, c and so on. As 7 and 26 share no factor, all 26
// letters come up before the pattern repeats, so a lost or doubled piece shows unless its length
// is a multiple of 26.
std::string Pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7) % 26);
    return s;
}

HttpReply Ok(const std::string& body) {
    HttpReply r;
    r.body = body;
    return r;
}

}  // namespace

// Checks the order of the statuses and where they are raised. The statuses are copied to seen
// inside the inner block because the Recorder goes away with the Client.
TEST(InetRequest, ReportsStatusesAtTheirMomentsOnTheCallingThread) {
    HttpTestServer server([](const HttpRequest&) { return Ok("hello"); });
    std::vector<DWORD> seen;
    {
        Client c(server);
        HINTERNET req = c.Open(L"/clm/a.txt");
        ASSERT_NE(req, nullptr);
        ASSERT_TRUE(c.Send(req));
        // A first request on a new connection reports these three pairs in this order with nothing
        // in between. The vector is compared whole, so an extra or repeated status fails too.
        EXPECT_EQ((std::vector<DWORD>{20, 21, 30, 31, 40, 41}), c.rec.statuses);
        std::string body;
        ASSERT_TRUE(ReadAll(c, req, 4096, &body));
        EXPECT_EQ("hello", body);
        // inCall is false here, so a status raised by closing the request would set outsideCall
        // and fail the check below. Closing a finished request is expected to be silent.
        InternetCloseHandle(req);
        // Forgets the statuses of the send and the reads, so that seen holds just those of closing
        // the connection.
        c.rec.statuses.clear();
        c.rec.inCall = true;  // a close on the handle's own thread is a call too
        InternetCloseHandle(c.conn);
        c.rec.inCall = false;
        // Keeps ~Client from closing the connection a second time.
        c.conn = nullptr;
        seen = c.rec.statuses;
        EXPECT_FALSE(c.rec.wrongThread);
        EXPECT_FALSE(c.rec.outsideCall);
    }
    EXPECT_EQ((std::vector<DWORD>{50, 51}), seen);
}

// Compares what the server received with what was passed in: request line, agent name, accepted
// types and escaping of the path.
TEST(InetRequest, SendsTheRequestAsGiven) {
    HttpTestServer server([](const HttpRequest&) { return Ok("x"); });
    Client c(server);
    HINTERNET plain = c.Open(L"/clm/CLM_SITE_LIST_UPDATE.INI");
    ASSERT_TRUE(c.Send(plain));
    InternetCloseHandle(plain);
    LPCWSTR accept[] = {L"text/xml", nullptr};
    HINTERNET typed = c.Open(L"/clm/\u00e9t\u00e9#1", accept);
    ASSERT_TRUE(c.Send(typed));
    InternetCloseHandle(typed);

    auto requests = server.Requests();
    ASSERT_EQ(2u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("/clm/CLM_SITE_LIST_UPDATE.INI", requests[0].target);
    EXPECT_EQ("HTTP/1.1", requests[0].version);
    EXPECT_EQ("Ephemeris_Download", requests[0].Header("User-Agent"));
    // libcurl adds an Accept header of its own unless told otherwise, so its absence has to be
    // arranged by the client code.
    EXPECT_FALSE(requests[0].HasHeader("Accept"));
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));
    EXPECT_EQ("/clm/%C3%A9t%C3%A9%231", requests[1].target);
    EXPECT_EQ("text/xml", requests[1].Header("Accept"));
}

// Read sizes depend on the caller's buffer and not on how the data arrives. 54562 bytes read by
// 10240 give five full reads (51200), then 3362, then 0. The result has to be the same with a
// length header and with chunked coding.
TEST(InetRequest, BodyComesInTheCallersChunks) {
    const std::string body = Pattern(54562);
    struct Case {
        const char* name;
        bool chunked;
    } cases[] = {{"length", false}, {"chunked", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server([&](const HttpRequest&) {
            HttpReply r = Ok(body);
            r.chunked = k.chunked;
            return r;
        });
        Client c(server);
        HINTERNET req = c.Open(L"/clm/packedEphemeris.ee");
        ASSERT_TRUE(c.Send(req));
        EXPECT_EQ(200u, StatusCode(req));
        std::string got;
        std::vector<DWORD> sizes;
        ASSERT_TRUE(ReadAll(c, req, 10240, &got, &sizes));
        EXPECT_EQ(body, got);
        EXPECT_EQ((std::vector<DWORD>{10240, 10240, 10240, 10240, 10240, 3362, 0}), sizes);
        // Starts at a value no correct call leaves behind, so the 0 below shows that reading past
        // the end succeeds and writes the count. The buffer is got itself, whose content has been
        // compared by now.
        DWORD again = 99;
        EXPECT_TRUE(InternetReadFile(req, got.data(), 10, &again));
        EXPECT_EQ(0u, again);
        InternetCloseHandle(req);
    }
}

// An HTTP error status is no failure of the call: Send succeeds, the code comes from the query,
// and an error page is read like another body. With an empty body the first read already gives 0.
TEST(InetRequest, StatusCodeAndEmptyBody) {
    struct Case {
        int status;
        const char* body;
    } cases[] = {{404, "missing"}, {200, ""}, {500, "oops"}, {204, ""}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.status);
        HttpTestServer server([&](const HttpRequest&) {
            HttpReply r = Ok(k.body);
            r.status = k.status;
            return r;
        });
        Client c(server);
        HINTERNET req = c.Open(L"/f");
        ASSERT_TRUE(c.Send(req));
        EXPECT_EQ(static_cast<DWORD>(k.status), StatusCode(req));
        std::string got;
        ASSERT_TRUE(ReadAll(c, req, 100, &got));
        EXPECT_EQ(k.body, got);
        InternetCloseHandle(req);
    }
}

// The server counts the connections it has accepted. Three requests read to their end on one
// Client use one, and a second Client brings the count to 2 because connections are not shared
// between clients.
TEST(InetConnection, RequestsOfOneHandleShareOneTcpConnection) {
    HttpTestServer server([](const HttpRequest& r) { return Ok("body of " + r.target); });
    {
        Client c(server);
        for (const wchar_t* path : {L"/clm/one", L"/clm/two", L"/clm/three"}) {
            HINTERNET req = c.Open(path);
            ASSERT_TRUE(c.Send(req));
            std::string body;
            ASSERT_TRUE(ReadAll(c, req, 10240, &body));
            InternetCloseHandle(req);
        }
        EXPECT_EQ(1, server.Connections());
    }
    Client other(server);
    HINTERNET req = other.Open(L"/clm/four");
    ASSERT_TRUE(other.Send(req));
    InternetCloseHandle(req);
    EXPECT_EQ(2, server.Connections());
}

// The server drops the connection after each reply. The second request must reconnect by itself,
// without the caller seeing an error.
TEST(InetConnection, ServerClosingMeansANewConnection) {
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r = Ok("once");
        r.close = true;
        return r;
    });
    Client c(server);
    for (int i = 0; i < 2; ++i) {
        HINTERNET req = c.Open(L"/x");
        ASSERT_TRUE(c.Send(req));
        std::string body;
        ASSERT_TRUE(ReadAll(c, req, 10240, &body));
        EXPECT_EQ("once", body);
        InternetCloseHandle(req);
    }
    EXPECT_EQ(2, server.Connections());
}

// One connection handle carries one transfer at a time. Sending the second request gives up the
// rest of the first body, of which 100 bytes out of 300000 were read, and a later read on the
// first handle reports an aborted connection instead of bytes of the other reply.
TEST(InetConnection, UnreadBodyIsAbandonedByTheNextRequest) {
    const std::string big = Pattern(300000);
    HttpTestServer server([&](const HttpRequest& r) { return Ok(r.target == "/big" ? big : "small"); });
    Client c(server);
    HINTERNET first = c.Open(L"/big");
    ASSERT_TRUE(c.Send(first));
    char buf[100];
    DWORD got = 0;
    ASSERT_TRUE(c.Read(first, buf, sizeof(buf), &got));
    HINTERNET second = c.Open(L"/small");
    ASSERT_TRUE(c.Send(second));
    std::string body;
    ASSERT_TRUE(ReadAll(c, second, 1000, &body));
    EXPECT_EQ("small", body);
    EXPECT_FALSE(c.Read(first, buf, sizeof(buf), &got));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED), GetLastError());
    InternetCloseHandle(first);
    InternetCloseHandle(second);
}

// The two sends make three requests: one without the account, its repeat after the 401, and the
// second send, which carries the account at once. The password contains a colon on purpose of the
// format: Basic splits at the first colon, so the rest belongs to the password.
TEST(InetAuth, BasicAccountIsSentOnceTheServerAsks) {
    HttpTestServer server([](const HttpRequest& r) {
        if (!testserver::HasBasicAuth(r, "VessikGPSAid", "s3cret:pw")) return testserver::Unauthorized();
        return Ok("file");
    });
    Client c(server, L"VessikGPSAid", L"s3cret:pw");
    for (int i = 0; i < 2; ++i) {
        HINTERNET req = c.Open(L"/clm/f");
        ASSERT_TRUE(c.Send(req));
        EXPECT_EQ(200u, StatusCode(req));
        std::string body;
        ASSERT_TRUE(ReadAll(c, req, 1000, &body));
        EXPECT_EQ("file", body);
        InternetCloseHandle(req);
    }
    auto requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_FALSE(requests[0].HasHeader("Authorization"));  // asked first
    EXPECT_TRUE(requests[1].HasHeader("Authorization"));
    EXPECT_TRUE(requests[2].HasHeader("Authorization"));  // from then on at once
    EXPECT_EQ(1, server.Connections());
}

// A refused account is tried once and not in a loop: one request without it and one with it, then
// the 401 goes to the caller. Without an account there is nothing to retry, and an empty user name
// counts as none.
TEST(InetAuth, RefusedAccountOrNoAccountGives401) {
    HttpTestServer server([](const HttpRequest& r) {
        if (!testserver::HasBasicAuth(r, "user", "right")) return testserver::Unauthorized();
        return Ok("file");
    });
    struct Case {
        const wchar_t* user;
        const wchar_t* password;
        size_t requests;
    } cases[] = {{L"user", L"wrong", 2}, {nullptr, nullptr, 1}, {L"", L"", 1}};
    size_t before = 0;
    for (const Case& k : cases) {
        Client c(server, k.user, k.password);
        HINTERNET req = c.Open(L"/f");
        ASSERT_TRUE(c.Send(req));
        EXPECT_EQ(401u, StatusCode(req));
        InternetCloseHandle(req);
        // The server's list grows over all cases, so each is measured by the difference. The
        // totals run 2, 3, 4.
        size_t now = server.Requests().size();
        EXPECT_EQ(k.requests, now - before);
        before = now;
    }
}

// A body that ends early must not look complete. The bytes that did arrive are still handed out
// before the error: of 20000 received, one read takes 10240 and a short one the other 9760, and
// the read after that fails.
TEST(InetFaults, BrokenBodiesFailTheRead) {
    const std::string body = Pattern(50000);
    struct Case {
        const char* name;
        long long declared;
        size_t closeAfter;
        bool chunked;
        size_t expectAtLeast;
    } cases[] = {
        {"shorter than its length", 60000, HttpReply::kNever, false, 50000},
        {"close in the middle", -1, 20000, false, 20000},
        {"chunked cut", -1, 20000, true, 20000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server([&](const HttpRequest&) {
            HttpReply r = Ok(body);
            r.declaredLength = k.declared;
            r.closeAfter = k.closeAfter;
            r.chunked = k.chunked;
            return r;
        });
        Client c(server);
        HINTERNET req = c.Open(L"/f");
        ASSERT_TRUE(c.Send(req));
        std::string got;
        DWORD error = 0;
        EXPECT_FALSE(ReadAll(c, req, 10240, &got, nullptr, &error));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED), error);
        EXPECT_GE(got.size(), k.expectAtLeast);
        // What came before the break must be an unaltered start of the body.
        EXPECT_EQ(body.substr(0, got.size()), got);
        InternetCloseHandle(req);
    }
}

// A connection closed without a reply fails in Send already, since Send waits for the response
// headers.
TEST(InetFaults, NoReplyFailsTheSend) {
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r;
        r.noReply = true;
        return r;
    });
    Client c(server);
    HINTERNET req = c.Open(L"/f");
    EXPECT_FALSE(c.Send(req));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_CONNECTION_ABORTED), GetLastError());
    InternetCloseHandle(req);
}

// The limit is 400 ms and the server's long delays are 1500 ms. A failure below 1200 ms therefore
// comes from the client's limit and not from the server carrying on. In the last case both delays
// of 150 ms stay under the limit and the whole body arrives.
TEST(InetFaults, EachTimeOutFailsTheBlockedCall) {
    // Headers late, and a stall in the body; a delay within the limit is fine.
    struct Case {
        const char* name;
        int headerDelay;
        int stall;
        bool sendOk;
        bool readOk;
    } cases[] = {
        {"headers late", 1500, 0, false, false},
        {"body stalls", 0, 1500, true, false},
        {"within the limit", 150, 150, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server([&](const HttpRequest&) {
            HttpReply r = Ok(Pattern(30000));
            r.headerDelayMs = k.headerDelay;
            r.stallAfter = 10000;
            r.stallMs = k.stall;
            return r;
        });
        Client c(server, nullptr, nullptr, 400);
        HINTERNET req = c.Open(L"/f");
        auto start = Clock::now();
        BOOL sent = c.Send(req);
        EXPECT_EQ(k.sendOk, sent != FALSE);
        if (!sent) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_TIMEOUT), GetLastError());
            EXPECT_GE(MsSince(start), 390);
            EXPECT_LT(MsSince(start), 1200);
        } else {
            std::string body;
            DWORD error = 0;
            // Restarts the clock, so the bound below covers the reads without the time spent in
            // Send.
            start = Clock::now();
            EXPECT_EQ(k.readOk, ReadAll(c, req, 10240, &body, nullptr, &error));
            if (!k.readOk) {
                EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_TIMEOUT), error);
                EXPECT_LT(MsSince(start), 1200);
            }
        }
        InternetCloseHandle(req);
    }
}

// Each byte restarts the receive time-out, so only the floor on progress
// ends a trickle. The floor here: 1000 bytes a second over 500 ms.
TEST(InetFaults, ProgressBelowTheFloorFailsTheCall) {
    struct Case {
        const char* name;
        bool floor;
        int headLineGap;   // ms before each further line of the head
        size_t bodyPiece;  // body bytes every 100 ms
        size_t bodySize;
        bool sendOk;
        bool readOk;
    } cases[] = {
        {"head trickles", true, 100, 16384, 1000, false, false},
        {"body trickles", true, 0, 10, 30000, true, false},
        {"slow link above the floor", true, 0, 250, 3000, true, true},
        {"the same trickle without a floor", false, 0, 50, 800, true, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server([&](const HttpRequest&) {
            HttpReply r = Ok(Pattern(k.bodySize));
            r.headerLineGapMs = k.headLineGap;
            for (int i = 0; i < 40; ++i) r.headers.push_back("X-Line-" + std::to_string(i) + ": trickle");
            r.pieceSize = k.bodyPiece;
            r.pieceGapMs = 100;
            return r;
        });
        Client c(server, nullptr, nullptr, 2000);
        if (k.floor) {
            DWORD limit = 1000, span = 500;
            ASSERT_TRUE(InternetSetOptionW(c.conn, INTERNET_OPTION_LOW_SPEED_LIMIT, &limit, sizeof(limit)));
            ASSERT_TRUE(InternetSetOptionW(c.conn, INTERNET_OPTION_LOW_SPEED_TIME, &span, sizeof(span)));
        }
        HINTERNET req = c.Open(L"/f");
        auto start = Clock::now();
        BOOL sent = c.Send(req);
        EXPECT_EQ(k.sendOk, sent != FALSE);
        std::string body;
        DWORD error = sent ? 0 : GetLastError();
        bool read = sent && ReadAll(c, req, 10240, &body, nullptr, &error);
        EXPECT_EQ(k.readOk, read);
        if (k.readOk) {
            EXPECT_EQ(Pattern(k.bodySize), body);
        } else {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_TIMEOUT), error);
            // One span of 500 ms, and the poll that notices its end.
            EXPECT_GE(MsSince(start), 490);
            EXPECT_LT(MsSince(start), 1500);
        }
        InternetCloseHandle(req);
    }
}

TEST(InetFaults, ConnectTimeOut) {
    // A listener whose queue is full drops further connection attempts.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listener, 0));
    socklen_t len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    int filler = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));

    HINTERNET root = InternetOpenW(L"a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    DWORD ms = 300;
    ASSERT_TRUE(InternetSetOptionW(root, INTERNET_OPTION_CONNECT_TIMEOUT, &ms, sizeof(ms)));
    HINTERNET conn =
        InternetConnectW(root, L"127.0.0.1", ntohs(addr.sin_port), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET req = HttpOpenRequestW(conn, nullptr, L"/", nullptr, nullptr, nullptr, 0, 0);
    auto start = Clock::now();
    EXPECT_FALSE(HttpSendRequestW(req, nullptr, 0, nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_TIMEOUT), GetLastError());
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 1500);
    InternetCloseHandle(root);
    close(filler);
    close(listener);
}

TEST(InetFaults, SendTimeOutWhenThePeerReadsNothing) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)));
    ASSERT_EQ(0, listen(listener, 4));
    socklen_t len = sizeof(addr);
    getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    HINTERNET root = InternetOpenW(L"a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    DWORD ms = 300;
    ASSERT_TRUE(InternetSetOptionW(root, INTERNET_OPTION_DATA_SEND_TIMEOUT, &ms, sizeof(ms)));
    HINTERNET conn =
        InternetConnectW(root, L"127.0.0.1", ntohs(addr.sin_port), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET req = HttpOpenRequestW(conn, nullptr, L"/", nullptr, nullptr, nullptr, 0, 0);
    // More than the socket buffers hold, to a peer that never reads.
    std::string body(24 << 20, 'x');
    auto start = Clock::now();
    EXPECT_FALSE(HttpSendRequestW(req, nullptr, 0, body.data(), static_cast<DWORD>(body.size())));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_TIMEOUT), GetLastError());
    EXPECT_GE(MsSince(start), 290);
    EXPECT_LT(MsSince(start), 3000);
    InternetCloseHandle(root);
    close(listener);
}

// A close from a second thread must wake a call that is blocked on the network. The client's time
// limit is 10 s and the server's pauses are 5 s, so a call that ends within 200 ms of the close
// was ended by it.
TEST(InetClose, FromAnotherThreadFailsTheBlockedCallPromptly) {
    // Which handle is closed while the call blocks: the request, its
    // connection, or the root.
    enum Target { kRequest, kConnection, kRoot };
    struct Case {
        const char* name;
        bool inRead;
        Target target;
    } cases[] = {
        {"sending, request closed", false, kRequest},
        {"sending, connection closed", false, kConnection},
        {"receiving, request closed", true, kRequest},
        {"receiving, root closed", true, kRoot},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HttpTestServer server([&](const HttpRequest&) {
            HttpReply r = Ok(Pattern(20000));
            // For the sending cases the headers are held back, so Send blocks. For the receiving
            // cases they come at once, and the read blocks when the body stalls after 5000 of its
            // 20000 bytes.
            r.headerDelayMs = k.inRead ? 0 : 5000;
            r.stallAfter = 5000;
            r.stallMs = 5000;
            return r;
        });
        Client c(server, nullptr, nullptr, 10000);
        HINTERNET req = c.Open(L"/f");
        if (k.inRead) {
            ASSERT_TRUE(c.Send(req));
        }
        // Chosen before the thread starts, so the closer does not touch the Client's fields while
        // the test uses them.
        HINTERNET victim = k.target == kRequest ? req : k.target == kConnection ? c.conn : c.root;
        std::atomic<long long> closedAt{0};
        auto start = Clock::now();
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // Noted before the close, so the difference checked below includes the time the close
            // itself takes.
            closedAt = MsSince(start);
            EXPECT_TRUE(InternetCloseHandle(victim));
        });
        BOOL ok;
        if (k.inRead) {
            std::string body;
            DWORD error = 0;
            ok = ReadAll(c, req, 10240, &body, nullptr, &error);
            // Puts back the error ReadAll saved, so that both branches leave it where the common
            // GetLastError below finds it.
            SetLastError(error);
        } else {
            ok = c.Send(req);
        }
        long long endedAt = MsSince(start);
        DWORD error = GetLastError();
        // closedAt and victim are locals the thread refers to, so it has to end before the case
        // does.
        closer.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED), error);
        EXPECT_LT(endedAt - closedAt, 200);
        // Everything under the closed handle is gone.
        DWORD code, len = sizeof(code);
        EXPECT_FALSE(HttpQueryInfoW(req, HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_STATUS_CODE, &code, &len, nullptr));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
        // Closing the connection closed it directly, and closing the root took it along. The
        // fields are cleared so that ~Client does not close dead handles, while for a closed
        // connection the root is still left to it.
        if (k.target != kRequest) c.conn = nullptr;
        if (k.target == kRoot) c.root = nullptr;
    }
}

// The callback closes the request while Send or ReadAll is still running on that same thread. The
// library has to survive losing the handle under its own call and report the call as cancelled. A
// new Client per status gives a fresh connection and Recorder.
TEST(InetClose, FromTheStatusCallbackFailsTheCallItCameFrom) {
    HttpTestServer server([](const HttpRequest&) { return Ok(Pattern(40000)); });
    for (DWORD status : {20u, 21u, 31u, 40u}) {
        SCOPED_TRACE(status);
        Client c(server);
        HINTERNET req = c.Open(L"/f");
        c.rec.closeOn = status;
        c.rec.toClose = req;
        BOOL ok = c.Send(req);
        if (status == 40 && ok) {
            // The first 40 of a send may come before this one's data: read on.
            std::string body;
            DWORD error = 0;
            ok = ReadAll(c, req, 10240, &body, nullptr, &error);
            SetLastError(error);
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_OPERATION_CANCELLED), GetLastError());
        EXPECT_FALSE(InternetCloseHandle(req));  // already closed, once
    }
}

TEST(InetNames, OnlyHostNamesAndAddressesReachAUrl) {
    HINTERNET root = InternetOpenW(L"a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    struct Case {
        const wchar_t* host;
        bool ok;
    } cases[] = {
        {L"download.example", true}, {L"127.0.0.1", true},  {L"::1", true},        {L"[::1]", true},
        {L"my_host-1.lan.", true},   {L"a/b", false},       {L"user@host", false}, {L"a b", false},
        {L"host\n", false},          {L"", false},          {L"host:80", false},   {L"1.2.3", false},
        {L"-bad.host", false},       {L"h\u00f6st", false}, {L"a..b", false},
    };
    for (const Case& k : cases) {
        HINTERNET conn = InternetConnectW(root, k.host, 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        EXPECT_EQ(k.ok, conn != nullptr) << "case " << (&k - cases);
        if (!k.ok) {
            EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_INVALID_URL), GetLastError());
        }
        if (conn) InternetCloseHandle(conn);
    }
    HINTERNET conn = InternetConnectW(root, L"127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    for (const wchar_t* path : {L"/a b", L"/a\tb", L"/a\r\nHost: x", L"/\x7f"}) {
        EXPECT_EQ(nullptr, HttpOpenRequestW(conn, nullptr, path, nullptr, nullptr, nullptr, 0, 0));
        EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_INVALID_URL), GetLastError());
    }
    InternetCloseHandle(root);
}

// Run in a fresh process: another test of this binary may have opened
// the client already.
TEST(InetLoading, LibcurlComesWithTheFirstOpenNotWithTheStart) {
    // This style runs the test binary anew for the child. A plain fork would inherit a libcurl
    // that an earlier test had loaded.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // RTLD_NOLOAD finds the library just if it is in the process already, so asking does not load
    // it. The exit code tells the step that failed: 1 loaded too early, 2 no root handle, 3 not
    // loaded by the open.
    EXPECT_EXIT(
        {
            auto loaded = [] { return dlopen("libcurl.so.4", RTLD_LAZY | RTLD_NOLOAD) != nullptr; };
            if (loaded()) _exit(1);
            HINTERNET root = InternetOpenW(L"a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
            if (root == nullptr) _exit(2);
            if (!loaded()) _exit(3);
            InternetCloseHandle(root);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Separates three errors: a live handle of the wrong kind, a request of the right kind queried
// before it was sent, and a handle that is closed.
TEST(InetHandles, WrongOrClosedHandlesFail) {
    HINTERNET root = InternetOpenW(L"a", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET conn = InternetConnectW(root, L"127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    char buf[4];
    DWORD got;
    EXPECT_FALSE(InternetReadFile(conn, buf, 4, &got));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE), GetLastError());
    EXPECT_EQ(nullptr, HttpOpenRequestW(root, nullptr, L"/", nullptr, nullptr, nullptr, 0, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_TYPE), GetLastError());
    HINTERNET req = HttpOpenRequestW(conn, nullptr, L"/", nullptr, nullptr, nullptr, 0, 0);
    DWORD code, len = sizeof(code);
    EXPECT_FALSE(HttpQueryInfoW(req, HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_STATUS_CODE, &code, &len, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INTERNET_INCORRECT_HANDLE_STATE), GetLastError());
    EXPECT_TRUE(InternetCloseHandle(root));  // takes its children along
    EXPECT_FALSE(InternetCloseHandle(conn));
    EXPECT_FALSE(InternetCloseHandle(req));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_HANDLE), GetLastError());
    EXPECT_FALSE(InternetCloseHandle(root));
}

// To a proxy the request line carries the whole URL, with the port as 8080 is not the default. The
// target host needs no address of its own, since the client connects to the proxy alone.
TEST(InetProxy, AccessTypeThreeGoesThroughTheProxy) {
    HttpTestServer proxy([](const HttpRequest&) { return Ok("via proxy"); });
    std::wstring where = L"127.0.0.1:" + std::to_wstring(proxy.port());
    HINTERNET root = InternetOpenW(L"Ephemeris_Download", INTERNET_OPEN_TYPE_PROXY, where.c_str(), nullptr, 0);
    ASSERT_NE(nullptr, root);
    HINTERNET conn = InternetConnectW(root, L"files.example", 8080, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    HINTERNET req = HttpOpenRequestW(conn, nullptr, L"/clm/f", L"HTTP/1.1", nullptr, nullptr, 0, 0);
    ASSERT_TRUE(HttpSendRequestW(req, nullptr, 0, nullptr, 0));
    auto requests = proxy.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("http://files.example:8080/clm/f", requests[0].target);
    InternetCloseHandle(root);
}

namespace {
// Reads the highest resident size the process has reached, in kB. 6 is the length of "VmHWM:", and
// stol skips the blanks after it and stops before the unit. Gives -1 if the line is absent.
long PeakRssKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}
}  // namespace

// Streams 96 MB and lets the peak grow by less than 16 MB, so neither side may hold the body:
// client and server run in this one process. The loop reads by itself because ReadAll would
// collect everything in a string.
TEST(InetMemory, ABigBodyDoesNotGrowMemory) {
    const uint64_t size = 96ull << 20;
    HttpTestServer server([&](const HttpRequest&) {
        HttpReply r;
        r.generatedSize = size;
        return r;
    });
    Client c(server);
    HINTERNET req = c.Open(L"/big");
    ASSERT_TRUE(c.Send(req));
    // Taken after the send, so what setting up the connection costs is not counted. The peak does
    // not fall, so even a brief rise during the reads shows in the difference.
    long before = PeakRssKb();
    std::vector<char> buf(10240);
    uint64_t total = 0;
    bool same = true;
    while (true) {
        DWORD got = 0;
        ASSERT_TRUE(InternetReadFile(req, buf.data(), 10240, &got));
        if (got == 0) break;
        // Checks a sample of the bytes, at offsets 0, 997 up to 9970 of a full read, which makes
        // 11. total + i is the position in the whole body, so a lost or repeated piece shifts the
        // comparison.
        for (DWORD i = 0; i < got && same; i += 997) same = buf[i] == testserver::Generated(total + i);
        total += got;
    }
    EXPECT_EQ(size, total);
    EXPECT_TRUE(same);
    EXPECT_LT(PeakRssKb() - before, 16 * 1024);
    InternetCloseHandle(req);
}
