// Sockets against the SNTP responder, and Connection Manager on the
// device's network state.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "connmgr.h"
#include "devicenet.h"
#include "sntpserver.h"
#include "temp_device.h"
#include "testwindow.h"
#include "ws2tcpip.h"

using Clock = std::chrono::steady_clock;
using devicenet::NetworkConfig;
using devicenet::NetworkState;
using testserver::SntpKind;
using testserver::SntpReply;
using testserver::SntpTestServer;

namespace {

// Reads the steady clock, so a change of the wall clock cannot upset a measurement. The cast drops
// the fraction: a wait of 149.9 ms reads as 149, which is one reason the lower limits in these
// tests sit a little under the nominal time.
long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Goes by the effective user, which is what counts when a port below 1024 is bound.
bool RunsAsRoot() { return geteuid() == 0; }

// Holds one successful startup for the length of a scope. Sockets opened under it are closed by
// hand in the tests, so the cleanup in the destructor comes after them.
struct Winsock {
    Winsock() {
        WSADATA data;
        ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        description = data.szDescription;
    }
    ~Winsock() { WSACleanup(); }
    bool ok;
    std::string description;
};

// Takes the port in host order and stores it in network order; the address is already in network
// order as inet_addr returns it. The ip must be a dotted quad, since the result of the parse goes
// in unchecked.
sockaddr_in AddressOf(const std::string& ip, u_short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = inet_addr(ip.c_str());
    return a;
}

}  // namespace

// Uses no Winsock guard, because it needs the startup count at zero on entry. The guards in the
// other tests give back what they took, so the order of the tests does not matter.
TEST(Winsock, NothingWorksBeforeStartup) {
    EXPECT_EQ(INVALID_SOCKET, socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    EXPECT_EQ(WSANOTINITIALISED, WSAGetLastError());
    WSADATA data;
    // The low byte is the major version, so this asks for 0.9. The refused call must not count as
    // a startup: after the one good call below, the first cleanup succeeds and the second has
    // nothing left to undo.
    EXPECT_EQ(WSAVERNOTSUPPORTED, WSAStartup(MAKEWORD(0, 9), &data));
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 2), &data));
    EXPECT_EQ(MAKEWORD(2, 2), data.wVersion);
    EXPECT_EQ(0, WSACleanup());
    EXPECT_EQ(SOCKET_ERROR, WSACleanup());
}

// Follows one datagram out and back through an event: silent before the request, signalled with
// the reply, and silent again once the reply has been reported and read.
TEST(Winsock, DatagramExchangeWithEvents) {
    if (!RunsAsRoot()) GTEST_SKIP() << "port 123 needs root";
    SntpTestServer server([](int) { return SntpReply{}; });
    ASSERT_TRUE(server.ok());
    Winsock ws;
    ASSERT_TRUE(ws.ok);
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(INVALID_SOCKET, s);
    sockaddr_in to = AddressOf(server.ip(), 123);
    // On a datagram socket this sends nothing. It fixes the peer, so that send and recv below need
    // no address.
    ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
    WSAEVENT ev = WSACreateEvent();
    // Selecting events also makes the socket non-blocking. Without that, the second recv below
    // would hang instead of failing with WSAEWOULDBLOCK.
    ASSERT_EQ(0, WSAEventSelect(s, ev, FD_READ));
    // Nothing to read yet: the wait runs out.
    auto start = Clock::now();
    EXPECT_EQ(WSA_WAIT_TIMEOUT, WSAWaitForMultipleEvents(1, &ev, FALSE, 150, FALSE));
    // The 10 ms of slack under the 150 ms wait cover timer granularity and the fraction MsSince
    // drops.
    EXPECT_GE(MsSince(start), 140);
    char request[48] = {0x23};
    // Marks the last byte of the transmit timestamp, which fills bytes 40 to 47 of the packet. A
    // server returns it as the originate timestamp in bytes 24 to 31, so the mark is looked for at
    // 31.
    request[47] = 7;
    ASSERT_EQ(48, send(s, request, 48, 0));
    EXPECT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(1, &ev, FALSE, 2000, FALSE));
    WSANETWORKEVENTS ne;
    // Besides copying the record, this clears it and resets the event. If it were skipped, the
    // event would stay signalled and the last wait of this test could not time out.
    ASSERT_EQ(0, WSAEnumNetworkEvents(s, ev, &ne));
    EXPECT_EQ(FD_READ, ne.lNetworkEvents);
    EXPECT_EQ(0, ne.iErrorCode[FD_READ_BIT]);
    // Larger than the 48 bytes expected, so that a reply that is too long shows up in the count
    // recv returns.
    char reply[61];
    EXPECT_EQ(48, recv(s, reply, sizeof(reply), 0));
    EXPECT_EQ(7, reply[31]);  // our transmit stamp came back as the originate
    // Read and reported: the socket is quiet again.
    EXPECT_EQ(SOCKET_ERROR, recv(s, reply, sizeof(reply), 0));
    EXPECT_EQ(WSAEWOULDBLOCK, WSAGetLastError());
    EXPECT_EQ(WSA_WAIT_TIMEOUT, WSAWaitForMultipleEvents(1, &ev, FALSE, 50, FALSE));
    EXPECT_TRUE(WSACloseEvent(ev));
    EXPECT_EQ(0, closesocket(s));
}

// A datagram to a port with no listener is answered by a port-unreachable message from the host.
// The socket has to report that as a read event carrying an error, not as silence.
TEST(Winsock, UnreachablePortIsAReadWithAResetCode) {
    // The port is above 1024, so this test needs no root, unlike the exchange on port 123.
    std::string ip = testserver::FreeLoopbackAddress(5123);
    ASSERT_FALSE(ip.empty());
    Winsock ws;
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in to = AddressOf(ip, 5123);
    // The fixed peer is needed here: the system hands a port-unreachable error back to a connected
    // datagram socket.
    ASSERT_EQ(0, connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)));
    WSAEVENT ev = WSACreateEvent();
    ASSERT_EQ(0, WSAEventSelect(s, ev, FD_READ));
    char request[48] = {0x23};
    // The send itself succeeds, because the refusal only comes back after the datagram has gone
    // out.
    ASSERT_EQ(48, send(s, request, 48, 0));
    ASSERT_EQ(WSA_WAIT_EVENT_0, WSAWaitForMultipleEvents(1, &ev, FALSE, 2000, FALSE));
    WSANETWORKEVENTS ne;
    ASSERT_EQ(0, WSAEnumNetworkEvents(s, ev, &ne));
    EXPECT_EQ(FD_READ, ne.lNetworkEvents);
    // FD_READ is the bit in the event mask, while FD_READ_BIT is the index into the array of error
    // codes. The event reads as plain FD_READ, and only this entry tells a reset from data.
    EXPECT_EQ(WSAECONNRESET, ne.iErrorCode[FD_READ_BIT]);
    WSACloseEvent(ev);
    closesocket(s);
}

TEST(Winsock, NameResolution) {
    Winsock ws;
    ADDRINFOA hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    PADDRINFOA result = nullptr;
    // Both strings are numeric, so the answer depends on no name server or services file.
    ASSERT_EQ(0, getaddrinfo("127.0.0.9", "123", &hints, &result));
    ASSERT_NE(nullptr, result);
    ASSERT_EQ(sizeof(sockaddr_in), result->ai_addrlen);
    auto* a = reinterpret_cast<sockaddr_in*>(result->ai_addr);
    EXPECT_EQ(AF_INET, a->sin_family);
    EXPECT_EQ(123, ntohs(a->sin_port));
    EXPECT_EQ(inet_addr("127.0.0.9"), a->sin_addr.s_addr);
    // The list belongs to the caller, and the address read through a lies inside it, so it is
    // freed only after the last check on a.
    freeaddrinfo(result);

    // With this flag a host that is not a numeric address fails at once, without any name lookup.
    hints.ai_flags = AI_NUMERICHOST;
    EXPECT_EQ(EAI_NONAME, getaddrinfo("not-an-address", "123", &hints, &result));
    // The variable still held the freed pointer of the first lookup, so null here shows that the
    // failing call overwrote it.
    EXPECT_EQ(nullptr, result);
    EXPECT_EQ(INADDR_NONE, inet_addr("300.1.1.1"));
}

namespace {

// A fresh device whose network state is set per test.
class ConnMgrTest : public ::testing::Test {
protected:
    // Drops the requests that earlier tests in this process recorded. RequestsAreRecordedAsMade
    // counts exactly one and would otherwise see theirs too.
    void SetUp() override { devicenet::ClearRequests(); }
    // Saves a whole new configuration, so whatever the caller leaves out goes back to its default;
    // a plain SetNetwork(state) therefore also ends a script set before. The assertion leaves only
    // this helper, and the test goes on after a failed save.
    void SetNetwork(NetworkState state, bool scripted = false, DWORD status = 0, DWORD delay = 0, bool fail = false) {
        NetworkConfig c;
        c.state = state;
        c.establish.active = scripted;
        c.establish.status = status;
        c.establish.delayMs = delay;
        c.establish.fail = fail;
        std::string error;
        ASSERT_TRUE(devicenet::SaveNetwork(c, &error)) << error;
    }
    // Reads the saved state back, which is how a test sees a change that Connection Manager made
    // itself, such as Down becoming Up after a request.
    NetworkState Network() {
        NetworkConfig c;
        std::string error;
        EXPECT_TRUE(devicenet::LoadNetwork(&c, &error));
        return c.state;
    }
    // Builds a valid request that tests then alter. With query set, bDisabled asks for the state
    // only and must not connect. The message number and the 77 are filled in only for a window,
    // and the tests look for these same two values in what is posted.
    CONNMGR_CONNECTIONINFO Info(bool query, HWND hwnd = nullptr) {
        CONNMGR_CONNECTIONINFO info{};
        info.cbSize = sizeof(info);
        // Names the optional fields that count. The latency is one of them and stays at zero from
        // the initialiser.
        info.dwParams = CONNMGR_PARAM_GUIDDESTNET | CONNMGR_PARAM_MAXCONNLATENCY;
        info.dwFlags = CONNMGR_FLAG_PROXY_HTTP;
        info.dwPriority = CONNMGR_PRIORITY_USERINTERACTIVE;
        info.bDisabled = query;
        ConnMgrMapURL(L"http://./", &info.guidDestNet, nullptr);
        info.hWnd = hwnd;
        info.uMsg = hwnd ? 0x50B : 0;
        info.lParam = hwnd ? 77 : 0;
        return info;
    }

    TempDevice device_;
};

}  // namespace

TEST_F(ConnMgrTest, QueryAndRequestAnswerFromTheNetworkState) {
    // Each row is one state with a query followed by a real request. In the Down row the query
    // reports 0x20 and leaves the network down; the request then ends at 0x10, and the saved state
    // reads Up.
    struct Case {
        NetworkState state;
        bool querySignalled;
        DWORD queryStatus;
        DWORD syncStatus;
        NetworkState after;
    } cases[] = {
        {NetworkState::Up, true, 0x10, 0x10, NetworkState::Up},
        {NetworkState::Down, true, 0x20, 0x10, NetworkState::Up},
        {NetworkState::Suspended, true, 0x11, 0x11, NetworkState::Suspended},
        {NetworkState::Unavailable, false, 0x40, 0x40, NetworkState::Unavailable},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(devicenet::StateName(k.state));
        SetNetwork(k.state);
        CONNMGR_CONNECTIONINFO query = Info(true);
        HANDLE h = nullptr;
        ASSERT_EQ(S_OK, ConnMgrEstablishConnection(&query, &h));
        // The handle is signalled once the answer is known. The Unavailable row still stands at
        // 0x40 after 400 ms, so its wait runs out.
        EXPECT_EQ(k.querySignalled ? WAIT_OBJECT_0 : WAIT_TIMEOUT, WaitForSingleObject(h, 400));
        DWORD status = 0;
        ASSERT_EQ(S_OK, ConnMgrConnectionStatus(h, &status));
        EXPECT_EQ(k.queryStatus, status);
        EXPECT_EQ(S_OK, ConnMgrReleaseConnection(h, 0));
        // A query connects nothing.
        EXPECT_EQ(k.state, Network());

        CONNMGR_CONNECTIONINFO request = Info(false);
        auto start = Clock::now();
        ASSERT_EQ(S_OK, ConnMgrEstablishConnectionSync(&request, &h, 300, &status));
        EXPECT_EQ(k.syncStatus, status);
        // A settled status has to come back promptly. The row that stays at 0x40 may use up its
        // 300 ms timeout, so it gets the wider limit.
        EXPECT_LT(MsSince(start), k.syncStatus == 0x40 ? 1500 : 500);
        EXPECT_EQ(k.after, Network());
        EXPECT_EQ(S_OK, ConnMgrReleaseConnection(h, 0));
    }
    EXPECT_EQ(E_INVALIDARG, ConnMgrReleaseConnection(reinterpret_cast<HANDLE>(0x1234), 0));
}

TEST_F(ConnMgrTest, ScriptedEstablish) {
    device::ClockSettings clock;
    clock.scale = 100;  // 30 s of device time in 0.3 s
    std::string error;
    ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    // Times are device milliseconds, a hundred times faster than real ones. A delay of 60000 lies
    // beyond the 30000 limit, so the call gives up after about 300 ms with 0x40; a delay of 10000
    // ends after about 100 ms with 0x10. The minimums of 290 and 90 leave 10 ms of slack.
    struct Case {
        const char* name;
        DWORD status;
        DWORD delay;
        bool fail;
        HRESULT result;
        DWORD final;
        long long atLeastMs;
    } cases[] = {
        {"waiting at the limit", 0x40, 60000, false, S_OK, 0x40, 290},
        {"connected after a delay", 0x10, 10000, false, S_OK, 0x10, 90},
        {"failed connection", 0x21, 0, false, S_OK, 0x21, 0},
        {"call fails", 0, 0, true, E_FAIL, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Starts each row from Down again, whatever the row before it did to the network.
        SetNetwork(NetworkState::Down, true, k.status, k.delay, k.fail);
        // The query still tells the real state.
        CONNMGR_CONNECTIONINFO query = Info(true);
        HANDLE q = nullptr;
        ASSERT_EQ(S_OK, ConnMgrEstablishConnection(&query, &q));
        DWORD status = 0;
        ConnMgrConnectionStatus(q, &status);
        EXPECT_EQ(0x20u, status);
        ConnMgrReleaseConnection(q, 0);

        CONNMGR_CONNECTIONINFO request = Info(false);
        HANDLE h = nullptr;
        // Wipes the 0x20 the query left, so that a call which writes no status cannot pass on an
        // old value.
        status = 0;
        auto start = Clock::now();
        EXPECT_EQ(k.result, ConnMgrEstablishConnectionSync(&request, &h, 30000, &status));
        // A failed call gives no handle, so there is nothing to release and no status or time to
        // check.
        if (k.fail) {
            EXPECT_EQ(nullptr, h);
            continue;
        }
        EXPECT_EQ(k.final, status);
        EXPECT_GE(MsSince(start), k.atLeastMs);
        // Catches a delay that ignores the scale: 10 s in real time would be far over this limit.
        EXPECT_LT(MsSince(start), 2000);
        ConnMgrReleaseConnection(h, 0);
    }
}

TEST_F(ConnMgrTest, StateChangesArePostedToTheConnectionsWindow) {
    SetNetwork(NetworkState::Down);
    testserver::TestWindow window;
    CONNMGR_CONNECTIONINFO request = Info(false, window.hwnd());
    HANDLE h = nullptr;
    DWORD status = 0;
    ASSERT_EQ(S_OK, ConnMgrEstablishConnectionSync(&request, &h, 30000, &status));
    ASSERT_EQ(0x10u, status);
    // A query with no window posts nothing.
    CONNMGR_CONNECTIONINFO query = Info(true);
    HANDLE q = nullptr;
    ConnMgrEstablishConnection(&query, &q);
    ConnMgrReleaseConnection(q, 0);

    // The connection itself posts the first 0x10, so the list of expected messages starts with it.
    std::vector<WPARAM> want = {0x10};
    for (auto [state, posted] : {std::pair{NetworkState::Suspended, WPARAM(0x11)},
                                 {NetworkState::Up, WPARAM(0x10)},
                                 {NetworkState::Down, WPARAM(0x20)}}) {
        SetNetwork(state);
        want.push_back(posted);
        // The window keeps what it has received, so the count is cumulative. Waiting for each
        // message before the next change keeps two changes from being seen as one.
        ASSERT_TRUE(window.PumpUntil([&] { return window.Of(0x50B).size() == want.size(); }))
            << devicenet::StateName(state) << " got " << window.Of(0x50B).size() << " of " << want.size() << " all "
            << window.messages().size();
    }
    // Dropped stays dropped, even when the network comes back.
    SetNetwork(NetworkState::Up);
    // There is no event for a message that does not come, so the queue is given 300 ms in which a
    // wrong one could turn up.
    window.PumpFor(300);
    std::vector<WPARAM> got;
    for (const auto& m : window.Of(0x50B)) {
        got.push_back(m.wParam);
        EXPECT_EQ(77, m.lParam);
    }
    // The whole sequence must be 0x10, 0x11, 0x10, 0x20; a fifth entry would mean the dropped
    // connection had been revived.
    EXPECT_EQ(want, got);
    ConnMgrConnectionStatus(h, &status);
    EXPECT_EQ(0x20u, status);
    ConnMgrReleaseConnection(h, 0);

    // A released connection hears nothing more.
    SetNetwork(NetworkState::Suspended);
    window.PumpFor(300);
    EXPECT_EQ(want.size(), window.Of(0x50B).size());
}

TEST_F(ConnMgrTest, RequestsAreRecordedAsMade) {
    testserver::TestWindow window;
    CONNMGR_CONNECTIONINFO request = Info(false, window.hwnd());
    // Differs from the priority Info sets, so the recorded value can only come from this request.
    request.dwPriority = CONNMGR_PRIORITY_USERIDLE;
    HANDLE h = nullptr;
    DWORD status;
    ASSERT_EQ(S_OK, ConnMgrEstablishConnectionSync(&request, &h, 1234, &status));
    EXPECT_EQ(S_OK, ConnMgrRegisterForStatusChangeNotification(TRUE, window.hwnd()));
    auto history = devicenet::Requests();
    // Still one entry after the registration above, which is kept in a list of its own.
    ASSERT_EQ(1u, history.size());
    EXPECT_TRUE(history[0].sync);
    EXPECT_EQ(1234u, history[0].timeoutMs);
    EXPECT_EQ(static_cast<DWORD>(CONNMGR_PRIORITY_USERIDLE), history[0].info.dwPriority);
    EXPECT_EQ(std::vector<HWND>{window.hwnd()}, devicenet::RegisteredWindows());
    ConnMgrReleaseConnection(h, 0);

    CONNMGR_CONNECTIONINFO bad = Info(false);
    // Everything else in the struct is valid, so the size alone has to cause the refusal.
    bad.cbSize = 64 + 1;
    EXPECT_EQ(E_INVALIDARG, ConnMgrEstablishConnection(&bad, &h));
    GUID guid{};
    EXPECT_EQ(E_INVALIDARG, ConnMgrMapURL(L"", &guid, nullptr));
}

namespace {
// Runs the tool through the shell, so root and args are split on spaces and must hold nothing the
// shell would interpret. The value from std::system is a wait status and must be unpacked; a tool
// ended by a signal gives -1, which matches no expected code.
int Devicectl(const std::string& root, const std::string& args) {
    std::string cmd = std::string(DEVICECTL_PATH) + " --root " + root + " " + args + " >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
}  // namespace

TEST_F(ConnMgrTest, DevicectlInAnotherProcessDrivesTheConnections) {
    testserver::TestWindow window;
    CONNMGR_CONNECTIONINFO request = Info(false, window.hwnd());
    HANDLE h = nullptr;
    DWORD status = 0;
    ASSERT_EQ(S_OK, ConnMgrEstablishConnectionSync(&request, &h, 30000, &status));
    ASSERT_EQ(0x10u, status);
    // The other process gets the same device root, and that is all the two share. The change has
    // to reach this process through the device's stored state.
    ASSERT_EQ(0, Devicectl(device_.root(), "network suspend"));
    // Two messages, because the 0x10 from establishing the connection comes before the 0x11 of the
    // suspend.
    ASSERT_TRUE(window.PumpUntil([&] { return window.Of(0x50B).size() == 2; }));
    EXPECT_EQ(0x11u, window.Of(0x50B)[1].wParam);
    ConnMgrReleaseConnection(h, 0);

    // Words the tool does not understand give 2. A command that is well formed but cannot be
    // carried out gives 1, as with the eight-letter country here and the missing root at the end.
    struct Case {
        const char* args;
        int exit;
    } cases[] = {
        {"network establish status 0x40 delay 30000", 0},
        {"network establish reset", 0},
        {"network sideways", 2},
        {"network establish status x", 2},
        {"radio country TW", 0},
        {"radio country EIGHTCHR", 1},
        {"radio attach maybe", 2},
        {"radio absent", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(k.exit, Devicectl(device_.root(), k.args)) << k.args;
    devicenet::RadioConfig radio;
    std::string error;
    ASSERT_TRUE(devicenet::LoadRadio(&radio, &error));
    // The refused eight-letter country must not have replaced the accepted one, and the later
    // radio commands must have left it alone.
    EXPECT_EQ("TW", radio.country);
    EXPECT_EQ(1, Devicectl("/nonexistent-device-root", "network down"));
}
