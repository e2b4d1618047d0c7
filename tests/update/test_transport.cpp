// The HTTP transport and the data connection.
#include <chrono>
#include <thread>

#include "httpserver.h"
#include "net/networkconnection.h"
#include "net/winhttptransport.h"
#include "update_fixture.h"

using testserver::HttpReply;
using testserver::HttpRequest;
using testserver::HttpTestServer;
using updatetest::Count;
using updatetest::UpdateTest;

namespace {

// Codes in the order the callback received them. The list outlives a test, so a test that reads it
// has to clear it first.
std::vector<DWORD> g_statuses;

void RecordStatus(DWORD status, void* c1, void* c2, AbstractHTTPTransport*) { g_statuses.push_back(status); }

HttpReply Body(const std::string& body, int status = 200) {
    HttpReply r;
    r.body = body;
    r.status = status;
    return r;
}

std::string Port(const HttpTestServer& s) { return std::to_string(s.port()); }

}  // namespace

using TransportTest = UpdateTest;

TEST_F(TransportTest, RequestsGoOutAsTheTransportSays) {
    HttpTestServer server([](const HttpRequest& r) { return Body("ok"); });
    WinHTTPTransport t(nullptr);
    g_statuses.clear();
    // All mask bits are set, so a code absent from the list below was held back by the transport
    // and not by the mask.
    t.setStatusCallback(static_cast<DWORD>(-1), RecordStatus, nullptr, nullptr);
    ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
    // The method is not consulted.
    ASSERT_EQ(0, t.sendHTMLMethod("POST", "/clm/a", nullptr, 0, nullptr, 0));
    HINTERNET h = nullptr;
    ASSERT_EQ(0, t.getHTTPResponse(&h));
    EXPECT_EQ(h, t.m_hRequest.load());
    // The list checked at the end includes 50 and 51, WinINet's closing and closed, so the
    // connection has to be closed before the comparison.
    EXPECT_EQ(0, t.closeHTTPConnection());
    EXPECT_EQ(nullptr, t.m_hRequest.load());
    EXPECT_EQ(nullptr, t.m_hConnect.load());
    EXPECT_EQ(nullptr, t.m_hInternet.load());

    auto requests = server.Requests();
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("GET", requests[0].method);
    EXPECT_EQ("HTTP/1.1", requests[0].version);
    EXPECT_EQ("Ephemeris_Download", requests[0].Header("User-Agent"));
    EXPECT_FALSE(requests[0].HasHeader("Accept"));
    // 30 and 41 stay inside; the closing of the connection comes through.
    EXPECT_EQ((std::vector<DWORD>{20, 21, 31, 40, 50, 51}), g_statuses);
}

TEST_F(TransportTest, NotOkayIsAFailedSendThatKeepsTheRequest) {
    HttpTestServer server([](const HttpRequest&) { return Body("gone", 404); });
    WinHTTPTransport t(nullptr);
    ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
    // The exchange itself completes; it is the 404 that turns the result into -1. The request
    // handle stays open after that, so the caller still has to close the connection.
    EXPECT_EQ(-1, t.sendHTMLMethod(nullptr, "/clm/x", nullptr, 0, nullptr, 0));
    HINTERNET h = nullptr;
    EXPECT_EQ(0, t.getHTTPResponse(&h));
    EXPECT_NE(nullptr, h);
    t.closeHTTPConnection();
}

// A 200 whose content is an HTML page (a network's login page) is no file
// of ours: it fails as a refusal does. Every other type, or none, is fine.
TEST_F(TransportTest, HtmlPageIsAFailedSend) {
    struct Case {
        const char* contentType;  // nullptr: no Content-Type
        int result;
    } cases[] = {
        {"text/html", -1},
        {"text/html; charset=utf-8", -1},
        {"Text/HTML", -1},
        {" text/html ;charset=\"iso-8859-1\"", -1},
        {"application/xhtml+xml", -1},
        {"application/octet-stream", 0},
        {"text/plain", 0},
        {"text/xml", 0},
        {"text/htmlx", 0},
        {nullptr, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.contentType != nullptr ? k.contentType : "(none)");
        HttpTestServer server([&](const HttpRequest&) {
            // The body is the same HTML in every case, so the header alone decides: sent as
            // text/plain, this very page is accepted.
            HttpReply r = Body("<html><body>Log in to use the network</body></html>");
            if (k.contentType != nullptr) r.headers.push_back(std::string("Content-Type: ") + k.contentType);
            return r;
        });
        WinHTTPTransport t(nullptr);
        ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
        EXPECT_EQ(k.result, t.sendHTMLMethod(nullptr, "/clm/packedEphemeris.ee", nullptr, 0, nullptr, 0));
        t.closeHTTPConnection();
    }
    // A type longer than a first guess at its size is still read whole.
    HttpTestServer server([&](const HttpRequest&) {
        HttpReply r = Body("<html></html>");
        // The header value is 11 + 300 + 2 = 313 characters long. The type stands at its front, so
        // losing the value because it does not fit a small buffer would let the page pass as
        // having no type.
        r.headers.push_back("Content-Type: text/html; " + std::string(300, 'x') + "=y");
        return r;
    });
    WinHTTPTransport t(nullptr);
    ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, t.sendHTMLMethod(nullptr, "/clm/packedEphemeris.ee", nullptr, 0, nullptr, 0));
    t.closeHTTPConnection();
}

TEST_F(TransportTest, AcceptTypeUpTo255Bytes) {
    HttpTestServer server([](const HttpRequest&) { return Body("ok"); });
    WinHTTPTransport t(nullptr);
    ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
    std::string longest(255, 'a');
    // Five characters replace five, so the length stays 255 and the extra "b" makes tooLong
    // exactly one byte over the limit.
    longest.replace(0, 5, "text/");
    std::string tooLong = longest + "b";
    // Nothing was set before this refusal, so request /1 must go out without an Accept header. The
    // same refusal after /2 shows the other half of the rule: an earlier type survives it.
    t.setAcceptType(tooLong.c_str(), 256);  // refused
    ASSERT_EQ(0, t.sendHTMLMethod(nullptr, "/1", nullptr, 0, nullptr, 0));
    t.setAcceptType(longest.c_str(), 255);
    // The second and third sends reuse the one connect, so a new accept type takes effect at the
    // next send without reconnecting.
    ASSERT_EQ(0, t.sendHTMLMethod(nullptr, "/2", nullptr, 0, nullptr, 0));
    t.setAcceptType(tooLong.c_str(), 256);  // leaves the 255 in place
    ASSERT_EQ(0, t.sendHTMLMethod(nullptr, "/3", nullptr, 0, nullptr, 0));
    t.closeHTTPConnection();
    auto requests = server.Requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_FALSE(requests[0].HasHeader("Accept"));
    EXPECT_EQ(longest, requests[1].Header("Accept"));
    EXPECT_EQ(longest, requests[2].Header("Accept"));
}

TEST_F(TransportTest, ProxyChoosesTheAccessType) {
    HttpTestServer proxy([](const HttpRequest&) { return Body("via proxy"); });
    HttpTestServer direct([](const HttpRequest&) { return Body("direct"); });
    std::string where = "127.0.0.1:" + Port(proxy);
    {
        WinHTTPTransport t(nullptr);
        // The .example domain is reserved and does not resolve, so this send can succeed only if
        // the proxy is given the name and the client does not look it up itself.
        ASSERT_EQ(0, t.connectHTTPServer("files.example", 80, where.c_str(), nullptr, nullptr));
        ASSERT_EQ(0, t.sendHTMLMethod(nullptr, "/clm/f", nullptr, 0, nullptr, 0));
        t.closeHTTPConnection();
    }
    {
        WinHTTPTransport t(nullptr);
        ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", direct.port(), nullptr, nullptr, nullptr));
        ASSERT_EQ(0, t.sendHTMLMethod(nullptr, "/clm/f", nullptr, 0, nullptr, 0));
        t.closeHTTPConnection();
    }
    ASSERT_EQ(1u, proxy.Requests().size());
    // A proxy is sent the absolute URL, with port 80 left out as the default of http, while a
    // server reached directly is sent just the path.
    EXPECT_EQ("http://files.example/clm/f", proxy.Requests()[0].target);
    ASSERT_EQ(1u, direct.Requests().size());
    EXPECT_EQ("/clm/f", direct.Requests()[0].target);
}

TEST_F(TransportTest, OnlyHostNamesReachAUrlAndOnlyCleanPathsTheWire) {
    // Each host would change the meaning of what is built around it: a slash ends the host part,
    // text before "@" becomes credentials, and CR LF starts another header line. The empty name
    // leaves nothing to connect to.
    for (const char* host : {"a/b", "user@host", "a b", "host\r\nX: y", ""}) {
        WinHTTPTransport t(nullptr);
        EXPECT_EQ(-1, t.connectHTTPServer(host, 80, nullptr, nullptr, nullptr)) << host;
        t.closeHTTPConnection();
    }
    WinHTTPTransport wide(nullptr);
    // 65536 + 80 cut down to 16 bits is 80, a valid port, so the range has to be checked before
    // the number is narrowed.
    EXPECT_EQ(-1, wide.connectHTTPServer("127.0.0.1", 65536 + 80, nullptr, nullptr, nullptr));
    wide.closeHTTPConnection();

    HttpTestServer server([](const HttpRequest&) { return Body("ok"); });
    WinHTTPTransport t(nullptr);
    ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
    // A space would end the target in the request line and CR LF would begin a new header. The
    // refusal has to come before anything is sent, which the empty request list below confirms.
    for (const char* path : {"/clm/a b", "/clm/a\r\nHost: evil", "/clm/\t"})
        EXPECT_EQ(-1, t.sendHTMLMethod(nullptr, path, nullptr, 0, nullptr, 0));
    t.closeHTTPConnection();
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(TransportTest, ClosingTwiceOrNeverConnectedClosesNothing) {
    WinHTTPTransport never(nullptr);
    EXPECT_EQ(0, never.closeHTTPConnection());
    EXPECT_EQ(0, never.closeHTTPConnection());
    HttpTestServer server([](const HttpRequest&) { return Body("ok"); });
    WinHTTPTransport t(nullptr);
    ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
    // The handle is copied first because closing resets the member to null, and the last check
    // needs the old value.
    HINTERNET root = t.m_hInternet.load();
    EXPECT_EQ(0, t.closeHTTPConnection());
    EXPECT_EQ(0, t.closeHTTPConnection());
    // The handle really went: the client no longer knows it.
    EXPECT_FALSE(InternetCloseHandle(root));
}

TEST_F(TransportTest, CloseFromTheOtherThreadFailsTheBlockedRead) {
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r = Body(updatetest::Pattern(50000));
        // The first 10240 bytes arrive at once and then the server pauses for 5 s, so the reader
        // is blocked inside InternetReadFile when the other thread closes the connection at 200
        // ms.
        r.stallAfter = 10240;
        r.stallMs = 5000;
        return r;
    });
    WinHTTPTransport t(nullptr);
    ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
    ASSERT_EQ(0, t.sendHTMLMethod(nullptr, "/f", nullptr, 0, nullptr, 0));
    HINTERNET h;
    t.getHTTPResponse(&h);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        t.closeHTTPConnection();
    });
    char buf[10240];
    DWORD got = 0;
    auto start = std::chrono::steady_clock::now();
    BOOL ok = TRUE;
    // Only a failed read leaves ok FALSE. A normal end of file, success with 0 bytes, breaks out
    // with ok still TRUE and so fails the check below.
    while (ok) {
        ok = InternetReadFile(h, buf, sizeof(buf), &got);
        if (ok && got == 0) break;
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    t.closeHTTPConnection();  // the worker's own close finds nothing left
    // The thread uses t by reference, so it has to be joined before t goes out of scope.
    closer.join();
    EXPECT_FALSE(ok);
    // Waiting out the server's pause would take about 5000 ms, so a time below 1000 shows that the
    // close itself ended the read.
    EXPECT_LT(ms, 1000);
    // Whoever holds the handle learns that it is closed already.
    EXPECT_FALSE(t.takeRequestHandle(h));
}

// --- The data connection ---

class ConnectionTest : public UpdateTest {
protected:
    void SetUp() override {
        UpdateTest::SetUp();
        // Waits on the device run 100 times faster: 30 s lasts 300 ms of real time and 2 s lasts
        // 20 ms.
        SetTimeScale(100);  // the 30 s attach wait and the 2 s pause in a blink
    }
    // A Connection Manager request with bDisabled set asks only whether a connection could be made
    // and does not open one, so such requests are left out here.
    std::vector<devicenet::RequestRecord> Establishes() {
        std::vector<devicenet::RequestRecord> out;
        for (const auto& r : devicenet::Requests())
            if (!r.info.bDisabled) out.push_back(r);
        return out;
    }
    int Open(DWORD cradled = 0) {
        NetworkConnection c;
        FetchInfo info{window().hwnd(), &g_bCancelFetch, cradled, nullptr, FetchSettingsOf(g_appSettings)};
        int r = c.openConnection(&info);
        // Noted while c still exists, because the connection object is local to this call. The
        // result alone does not tell whether a connection is held: openConnection also returns 0
        // when it had nothing to establish.
        held_ = c.m_hConnection != nullptr;
        return r;
    }
    bool held_ = false;
};

TEST_F(ConnectionTest, NoEstablishWhenReachableCradledOrWithoutRadio) {
    InstallRadio();
    struct Case {
        const char* name;
        devicenet::NetworkState state;
        DWORD cradled;
        bool radio;
    } cases[] = {
        {"already connected", devicenet::NetworkState::Up, 0, true},
        {"cradled", devicenet::NetworkState::Down, 1, true},
        {"no radio module", devicenet::NetworkState::Down, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The module is not put back inside the loop, so the case without a radio has to stay last
        // in the table.
        if (!k.radio) std::filesystem::remove(device::FsDir() + "/Windows/ril.dll");
        SetNetwork(k.state);
        devicenet::ClearRequests();
        EXPECT_EQ(0, Open(k.cradled));
        EXPECT_TRUE(Establishes().empty());
        // Some request is still made in each case, only none that establishes. The window is
        // registered for connection changes as well, even when there is nothing to open.
        ASSERT_FALSE(devicenet::Requests().empty());
        EXPECT_EQ(std::vector<HWND>{window().hwnd()}, devicenet::RegisteredWindows());
    }
}

TEST_F(ConnectionTest, AttachThenEstablishWithThePriorityOfTheMoment) {
    InstallRadio();
    for (BOOL active : {FALSE, TRUE}) {
        SCOPED_TRACE(active);
        // A network that is already up needs no establish, so each pass starts from Down and
        // clears the requests of the pass before.
        SetNetwork(devicenet::NetworkState::Down);
        devicenet::ClearRequests();
        g_bAppActive = active;
        EXPECT_EQ(0, Open());
        EXPECT_TRUE(held_);
        auto est = Establishes();
        ASSERT_EQ(1u, est.size());
        EXPECT_TRUE(est[0].sync);
        // This is the time-out as passed in the call, in device time; the scale of 100 shortens
        // the wait but not the recorded number.
        EXPECT_EQ(30000u, est[0].timeoutMs);
        // The priority follows g_bAppActive as it stands when the connection is opened: 0x8000 for
        // an active application, the lower 0x0800 otherwise.
        EXPECT_EQ(static_cast<DWORD>(active ? 0x8000 : 0x0800), est[0].info.dwPriority);
        EXPECT_EQ(0x11u, est[0].info.dwFlags);
        EXPECT_EQ(9u, est[0].info.dwParams);
        EXPECT_EQ(10000u, est[0].info.ulMaxConnLatency);
        EXPECT_EQ(window().hwnd(), est[0].info.hWnd);
        EXPECT_EQ(0x50Bu, est[0].info.uMsg);
    }
    EXPECT_EQ(2u, Count(device().DebugLog(), "data connection establish succeeded"));
    // The window hears of the connection, as of every later change.
    EXPECT_TRUE(window().PumpUntil([&] { return !window().Of(WM_USER_CONNMGR_EVENT).empty(); }, 3000));
    // The message carries the Connection Manager status in wParam, and 0x10 is its code for
    // connected.
    EXPECT_EQ(0x10u, window().Of(WM_USER_CONNMGR_EVENT)[0].wParam);
}

TEST_F(ConnectionTest, AttachAnswersAndEstablishEndings) {
    InstallRadio();
    // A refused attach and an unanswered one end differently: refusal gives 0 with no establish,
    // while silence waits out the 30 s and then establishes anyway. The limit of 310 ms is above
    // the 300 ms of that wait alone, so the 2 s pause, 20 ms here, has to be part of it. In the
    // failing case -2147467259 is E_FAIL, 0x80004005, printed as a signed number, and status 64 is
    // the scripted 0x40.
    struct Case {
        const char* name;
        devicenet::AttachMode attach;
        bool scripted;
        DWORD status;
        bool fail;
        int result;
        size_t establishes;
        long long atLeastMs;  // real time, at the device's scale of 100
        const char* trace;
    } cases[] = {
        {"attach refused", devicenet::AttachMode::Refuse, false, 0, false, 0, 0, 0, nullptr},
        {"attach never answered", devicenet::AttachMode::Silent, false, 0, false, 0, 1, 310,
         "data connection establish succeeded"},
        {"waiting at the limit", devicenet::AttachMode::Ok, true, 0x40, false, -1, 1, 300,
         "data connection not connected, connection status = 64"},
        {"request fails", devicenet::AttachMode::Ok, true, 0, true, -1, 1, 0,
         "Establish data connection failed, return = -2147467259, status =0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetRadio(k.attach);
        SetNetwork(devicenet::NetworkState::Down, k.scripted, k.status, 60000, k.fail);
        devicenet::ClearRequests();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(k.result, Open());
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_GE(ms, k.atLeastMs);
        // An unscaled wait of 30 s would break this upper limit, so it also proves that the waits
        // follow the device's clock.
        EXPECT_LT(ms, 3000);
        EXPECT_EQ(k.establishes, Establishes().size());
        // The refused attach has no trace to look for; the request count and the result are its
        // whole check.
        if (k.trace) {
            EXPECT_EQ(1u, Count(device().DebugLog(), k.trace)) << device().DebugLog();
        }
    }
}
