// The SNTP client against scripted responders on loopback port 123.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <thread>

#include "sntpserver.h"
#include "time/sntpreply.h"
#include "time/sntpclient.h"
#include "update_fixture.h"

using testserver::SntpKind;
using testserver::SntpReply;
using testserver::SntpTestServer;
using updatetest::Count;
using updatetest::UpdateTest;

namespace {

const wchar_t kSntpKey[] = L"SOFTWARE\\Vessik\\Fixora\\SNTP";
constexpr int64_t kUnixToGpsMs = 315964800000LL;  // 1970-01-01 to 1980-01-06

int64_t NowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

class SntpTest : public UpdateTest {
public:
    // The skip returns before the base fixture is set up, and GoogleTest then leaves out the test
    // body, so without root no responder tries to bind port 123.
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "SNTP uses port 123, which needs root";
        UpdateTest::SetUp();
    }
    // n selects the registry value, so 2 writes "Server2". Widening the address character by
    // character is enough for digits and dots. A failed ASSERT here leaves this helper but not the
    // test that called it.
    void SetServer(int n, const std::string& ip) {
        std::wstring wide(ip.begin(), ip.end());
        std::wstring name = L"Server" + std::to_wstring(n);
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kSntpKey, name, wide));
    }
    void SetTimeOut(DWORD ms) { ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSntpKey, L"GettingTimeOut", ms)); }
    // The stored time in GPS ms, or -1.
    int64_t Stored() {
        std::string bytes = updatetest::ReadBinary(HKEY_LOCAL_MACHINE, kSntpKey, L"SNTPtime");
        // Any other size counts as no stored time, so a test that compares the result with a real
        // time fails clearly on -1.
        if (bytes.size() != 8) return -1;
        uint64_t v = 0;
        // Lowest byte first: the bytes 0, 1, 0, 0, 0, 0, 0, 0 give 256.
        for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[i]);
        return static_cast<int64_t>(v);
    }
    // One run as the worker makes it; true when "SNTP_Success" was set.
    bool GetTime() {
        CSNTPClient* client = CreateSNTPClient();
        // Both events are auto-reset and start unsignalled. The context is a local that the
        // callback reaches by pointer, so this function has to stay here until a result has come
        // in.
        SNTPWaitContext wait{CreateEventW(nullptr, FALSE, FALSE, L"SNTP_Success"),
                             CreateEventW(nullptr, FALSE, FALSE, L"SNTP_Failure"), client};
        SNTPCallerInfo info{window().hwnd(), SNTPResultCallback, &wait};
        EXPECT_TRUE(StartGetSNTPtime(client, &info));
        HANDLE events[2] = {wait.hSuccess, wait.hFailure};
        DWORD which = WaitForMultipleObjects(2, events, FALSE, 20000);
        CloseHandle(wait.hSuccess);
        CloseHandle(wait.hFailure);
        CloseSNTPClient(client);
        // Index 0 is the success event. A signalled failure event and a wait that runs out after
        // 20 seconds both give false, so a test that expects failure also checks the log, the
        // request counts or the elapsed time where the difference matters.
        return which == WAIT_OBJECT_0;
    }
};

}  // namespace

TEST_F(SntpTest, FirstServerThatAnswersWellGivesTheTime) {
    SntpTestServer first([](int) { return SntpReply{}; });
    SntpTestServer second([](int) { return SntpReply{}; });
    ASSERT_TRUE(first.ok() && second.ok());
    SetServer(1, first.ip());
    SetServer(2, second.ip());
    SetTimeOut(500);
    ASSERT_TRUE(GetTime());
    EXPECT_NEAR(static_cast<double>(NowUnixMs() - kUnixToGpsMs), static_cast<double>(Stored()), 2000.0);
    EXPECT_EQ(1, first.Requests());
    // The search ends at the first good answer, so the second server must not be asked at all.
    EXPECT_EQ(0, second.Requests());
    // The request: client mode, version 4, and a transmit timestamp of its own.
    auto packets = first.RequestPackets();
    ASSERT_EQ(1u, packets.size());
    // 0x23 is 4 << 3 plus 3: leap indicator 0, version 4, mode 3 for a client.
    EXPECT_EQ(0x23, packets[0][0]);
    uint64_t stamp = 0;
    // The transmit timestamp takes bytes 40 to 47 of the packet, highest byte first as on the
    // network.
    for (int i = 40; i < 48; ++i) stamp = (stamp << 8) | packets[0][i];
    EXPECT_NE(0u, stamp);
    ASSERT_TRUE(GetTime());
    auto again = first.RequestPackets();
    ASSERT_EQ(2u, again.size());
    // A server returns this stamp as the originate timestamp, and the client checks it there. If
    // two requests carried the same stamp, a late reply to the first would be accepted for the
    // second.
    EXPECT_NE(0, std::memcmp(packets[0].data() + 40, again[1].data() + 40, 8));
}

TEST_F(SntpTest, AFaultyReplyCountsAsNoReply) {
    struct Case {
        SntpKind kind;
        const char* trace;
        std::optional<int64_t> unixMs;
    } cases[] = {
        {SntpKind::Short47, "FD_READ error #"},
        // 1990-01-01: a time before the program was built cannot be right.
        {SntpKind::Good, "SNTP reply rejected: time before the program was built", 631152000000LL},
        {SntpKind::ZeroTimestamps, "SNTP reply rejected: transmit timestamp is zero"},
        {SntpKind::ZeroTransmit, "SNTP reply rejected: transmit timestamp is zero"},
        // Read as 2036 by the era rule, it would store a time in 2031.
        {SntpKind::ZeroReceive, "SNTP reply rejected: receive timestamp is zero"},
        {SntpKind::WrongOriginate, "SNTP reply rejected: originate timestamp is not the request's"},
        {SntpKind::ModeClient, "SNTP reply rejected: mode is not server"},
        {SntpKind::Leap3, "SNTP reply rejected: server clock not synchronised"},
        {SntpKind::Stratum0, "SNTP reply rejected: stratum out of range"},
        {SntpKind::Stratum16, "SNTP reply rejected: stratum out of range"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(static_cast<int>(k.kind));
        Fresh();
        SntpTestServer bad([&](int) { return SntpReply{k.kind, k.unixMs}; });
        SntpTestServer good([](int) { return SntpReply{}; });
        ASSERT_TRUE(bad.ok() && good.ok());
        SetServer(1, bad.ip());
        SetServer(2, good.ip());
        SetTimeOut(500);
        ASSERT_TRUE(GetTime());
        EXPECT_EQ(1, bad.Requests());
        EXPECT_EQ(1, good.Requests());
        EXPECT_EQ(1u, Count(device().DebugLog(), k.trace)) << device().DebugLog();
        EXPECT_NEAR(static_cast<double>(NowUnixMs() - kUnixToGpsMs), static_cast<double>(Stored()), 2000.0);
    }
}

// The server holds the request for a second between its two timestamps and
// the reply then takes 400 ms back: the client's estimate is the middle of
// the server's timestamps plus half its own turnaround, 1200 ms after the
// server's receive time. Using the transmit timestamp for both, or the
// transmit timestamp alone, or no turnaround at all, misses by 200 ms or more.
TEST_F(SntpTest, TheTimeIsTheServersEstimatedAtTheReplysArrival) {
    // Two days after the earliest time a reply may give, whole seconds.
    const int64_t serverMs = static_cast<int64_t>(SNTPBuildFloorMs()) - 2208988800000LL + 2 * 86400000LL;
    SntpTestServer late([&](int) {
        SntpReply r;
        r.unixMs = serverMs;
        r.processMs = 1000;
        r.lateMs = 400;
        return r;
    });
    ASSERT_TRUE(late.ok());
    SetServer(1, late.ip());
    SetTimeOut(3000);
    ASSERT_TRUE(GetTime());
    EXPECT_NEAR(static_cast<double>(serverMs + 1200 - kUnixToGpsMs), static_cast<double>(Stored()), 100.0);
}

TEST_F(SntpTest, AllSilentFailsAndKeepsTheOldTime) {
    SntpTestServer silent([](int) { return SntpReply{SntpKind::Silent, {}}; });
    ASSERT_TRUE(silent.ok());
    for (int n = 1; n <= 3; ++n) SetServer(n, silent.ip());
    SetTimeOut(150);
    BYTE old[8] = {1, 2, 3, 4, 5, 6, 7, 0};
    HKEY key;
    // Opening is enough because SetServer and SetTimeOut have already created the key.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSntpKey, 0, 0, &key));
    RegSetValueExW(key, L"SNTPtime", 0, REG_BINARY, old, sizeof(old));
    RegCloseKey(key);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(GetTime());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // Three tries of 150 ms make 450 ms; the 10 ms taken off allow for timer granularity.
    EXPECT_GE(ms, 3 * 150 - 10);
    EXPECT_EQ(3, silent.Requests());
    EXPECT_EQ(3u, Count(device().DebugLog(), "WSAWaitForMultipleEvents timeout"));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(old), 8),
              updatetest::ReadBinary(HKEY_LOCAL_MACHINE, kSntpKey, L"SNTPtime"));
}

TEST_F(SntpTest, MissingServerNameUsesTheDefaultAddress) {
    SntpTestServer silent([](int) { return SntpReply{SntpKind::Silent, {}}; });
    SntpTestServer good([](int) { return SntpReply{}; });
    ASSERT_TRUE(silent.ok() && good.ok());
    // Server2 is left out on purpose, between a silent first server and a good third one, so the
    // fallback address has to be tried and passed over before the time arrives.
    SetServer(1, silent.ip());
    SetServer(3, good.ip());
    SetTimeOut(150);
    ASSERT_TRUE(GetTime());
    std::string log = device().DebugLog();
    // The second try goes to the built-in loopback address.
    EXPECT_EQ(1u, Count(log, "Connecting to  100007f"));
    EXPECT_EQ(1, good.Requests());
}

TEST_F(SntpTest, TimeAfter2036CountsInTheNextEra) {
    const int64_t when = 2209075200000LL;  // 2040-01-01 00:00:00 UTC
    // NTP counts seconds from 1900 in 32 bits. This moment is 2209075200 + 2208988800 =
    // 4418064000, which is over 2^32, so the packet carries 123096704. Taken in the first era,
    // that would be a date in 1903.
    SntpTestServer future([&](int) { return SntpReply{SntpKind::Good, when}; });
    ASSERT_TRUE(future.ok());
    SetServer(1, future.ip());
    SetTimeOut(500);
    ASSERT_TRUE(GetTime());
    EXPECT_NEAR(static_cast<double>(when - kUnixToGpsMs), static_cast<double>(Stored()), 1000.0);
}

// A reply time-out written by hand is bounded: the worker waits for the
// SNTP step without a limit of its own.
TEST_F(SntpTest, TimeOutAboveAMinuteIsBounded) {
    // 60000 itself passes unchanged and without a trace, and 60001 is the first value to be cut.
    // 0xFFFFFFFF matters most, because Windows waits take it as no limit.
    struct Case {
        DWORD stored;
        DWORD used;
        size_t traced;
    } cases[] = {{60000, 60000, 0}, {60001, 60000, 1}, {3600000, 60000, 1}, {0xFFFFFFFF, 60000, 1}, {250, 250, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        Fresh();
        SetTimeOut(k.stored);
        CSNTPClient* client = CreateSNTPClient();
        SNTPCallerInfo info{window().hwnd(), SNTPResultCallback, nullptr};
        // InitAllInfo reads the settings without starting the thread, so the limit can be checked
        // without waiting for it.
        ASSERT_TRUE(client->InitAllInfo(&info));
        EXPECT_EQ(k.used, client->m_dwGettingTimeOut);
        EXPECT_EQ(k.traced, Count(device().DebugLog(), "GettingTimeOut " + std::to_string(k.stored) + " is over"));
        CloseSNTPClient(client);
    }
}

TEST_F(SntpTest, CradledOrNoTimeOutValue) {
    SntpTestServer silent([](int) { return SntpReply{SntpKind::Silent, {}}; });
    SntpTestServer good([](int) { return SntpReply{}; });
    ASSERT_TRUE(silent.ok() && good.ok());
    SetServer(1, silent.ip());
    SetServer(2, good.ip());
    // GettingTimeOut absent: a silent server costs 1000 ms.
    auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(GetTime());
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(ms, 990);
    EXPECT_EQ(1u, Count(device().DebugLog(), "Error reading getting TimeOut"));
    // Cradled when the thread starts: failure at once, nothing sent.
    SetCradled(1);
    EXPECT_FALSE(GetTime());
    // Both counts are still those of the first run, which shows that the cradled run sent no
    // request.
    EXPECT_EQ(1, good.Requests());
    EXPECT_EQ(1, silent.Requests());
}

namespace {
// The client's thread sets these flags while the test thread polls them, hence atomics.
std::atomic<bool> g_callbackEntered{false};
std::atomic<bool> g_callbackLeft{false};

// Keeps the client's thread busy for 600 ms, twice the 300 ms that the scaled close is willing to
// wait, so the close has to give up first.
void SlowCallback(int result, DWORD lo, DWORD hi, void* data) {
    g_callbackEntered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    g_callbackLeft = true;
}
}  // namespace

TEST_F(SntpTest, ClosingWhileTheThreadStillRunsHandsTheClientOver) {
    g_callbackEntered = false;
    g_callbackLeft = false;
    const int live = CSNTPClient::LiveClients();
    SetCradled(1);     // the thread goes straight to the callback
    SetTimeScale(10);  // the 3000 ms wait of the close in 300 ms
    CSNTPClient* client = CreateSNTPClient();
    SNTPCallerInfo info{window().hwnd(), SlowCallback, nullptr};
    ASSERT_TRUE(StartGetSNTPtime(client, &info));
    while (!g_callbackEntered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto start = std::chrono::steady_clock::now();
    CloseSNTPClient(client);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(ms, 550);
    EXPECT_FALSE(g_callbackLeft.load());
    EXPECT_EQ(1u, Count(device().DebugLog(), "thread not closing:"));
    EXPECT_EQ(live + 1, CSNTPClient::LiveClients());
    // The thread finishes with the client it was given and frees it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (CSNTPClient::LiveClients() != live && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(g_callbackLeft.load());
    EXPECT_EQ(live, CSNTPClient::LiveClients());
}
