// Posting, sending and finding across processes: a second process runs
// user_peer, which prints what its window receives.
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "aygshell.h"
#include "device_user.h"
#include "temp_device.h"
#include "user_support.h"

using usertest::Hex;
using usertest::Peer;
using usertest::PumpUntil;
using usertest::Watchdog;

namespace {

// These numbers must stay equal to those in user_peer.cpp. With a mismatch the peer would run
// another case or pass the message to DefWindowProcW, and the test would fail far from the cause.
constexpr UINT kEcho = WM_USER + 1;
constexpr UINT kModal = WM_USER + 2;
constexpr UINT kEndModal = WM_USER + 3;
constexpr UINT kCallBack = WM_USER + 4;
constexpr UINT kCallee = WM_USER + 5;
constexpr UINT kPopup = WM_USER + 6;
constexpr UINT kHang = WM_USER + 7;

// The activation lines of this process's own windows, oldest first. SetUp clears them, since a
// global outlives a single test.
std::vector<std::string> g_local;

LRESULT LocalProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    // The answer to the peer's kCallBack, which adds one to it before replying.
    if (m == kCallee) return 7;
    if (m == WM_ACTIVATE) {
        char line[64];
        std::snprintf(line, sizeof line, "activate %u other 0x%x", LOWORD(w), Hex(reinterpret_cast<HWND>(l)));
        g_local.push_back(line);
    }
    return DefWindowProcW(h, m, w, l);
}

// Gives each test its own device and destroys the windows made with Local() at the end. The
// windows go in TearDown, while device_ still exists, because members are destroyed only
// afterwards.
class CrossProcess : public ::testing::Test {
protected:
    void SetUp() override {
        g_local.clear();
        WNDCLASSW wc = {};
        wc.lpfnWndProc = LocalProc;
        wc.lpszClassName = L"LocalWindow";
        RegisterClassW(&wc);
    }
    void TearDown() override {
        // A test may have destroyed a window itself, so only handles that still name one are
        // destroyed.
        for (HWND h : local_)
            if (IsWindow(h)) DestroyWindow(h);
    }
    HWND Local(DWORD style) {
        HWND h = CreateWindowExW(0, L"LocalWindow", L"Local", style, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
        local_.push_back(h);
        return h;
    }
    // The format must have exactly one conversion, for an unsigned value. A text with two handles
    // is joined from two calls.
    static std::string Line(const char* fmt, unsigned v) {
        char buf[96];
        std::snprintf(buf, sizeof buf, fmt, v);
        return buf;
    }

    TempDevice device_;
    std::vector<HWND> local_;
};

// Returns standard output only. A command that fails without output and a pipe that cannot be
// opened both give an empty string, so callers check for text they expect.
std::string RunCommand(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

std::string PortOf(pid_t pid) {
    // The dash after the number keeps process 12 from matching the port of process 123.
    std::string prefix = "port-" + std::to_string(pid) + "-";
    std::string found;
    DIR* d = opendir(device::RunDir().c_str());
    // A directory that cannot be opened yields null at once, so the loop is skipped and the result
    // stays empty.
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found = device::RunDir() + "/" + e->d_name;
    if (d) closedir(d);
    return found;
}

// Counts the entries of the process's fd directory, leaving out "." and "..". An unreadable
// directory counts as 0.
int OpenFds(pid_t pid) {
    int n = 0;
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.') ++n;
    if (d) closedir(d);
    return n;
}

// User and system time of a process, in clock ticks.
long CpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses and may itself contain spaces or
    // parentheses, so parsing starts after the last ")". Skipping two characters lands on field 3,
    // which is why the loop counts from 3 up to the two times at 14 and 15.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return utime + stime;
}

// Connections held open to a port, closed at the end.
struct Connections {
    explicit Connections(const std::string& path, int count) {
        for (int i = 0; i < count; ++i) {
            // Non-blocking, so that connect fails at once when the port's queue is full instead of
            // waiting for the peer to accept.
            int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
            if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
                // A refused attempt is dropped and the loop goes on, so fds can hold fewer than
                // count. A test that needs some number of connections has to check the size.
                close(fd);
                continue;
            }
            fds.push_back(fd);
        }
    }
    // Closing happens at the end of the scope, so the braces around an instance decide how long
    // the peer stays under load.
    ~Connections() {
        for (int fd : fds) close(fd);
    }
    std::vector<int> fds;
};

}  // namespace

// The steps build on each other: the window is renamed halfway, and the later text reads and the
// listing expect the new title. Each WaitLine also confirms that the peer has handled the message
// before the next step.
TEST_F(CrossProcess, PostSendAndFind) {
    Watchdog dog;
    Peer peer(USER_PEER_PATH, {"serve", "PeerWinclass", "Peer"});
    HWND h = peer.Ready();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(FindWindowW(L"PeerWinclass", L"Peer"), h);
    // Class and title match without regard to case, and a null argument matches everything.
    EXPECT_EQ(FindWindowW(L"peerwinclass", nullptr), h);
    EXPECT_EQ(FindWindowW(nullptr, L"PEER"), h);
    EXPECT_EQ(FindWindowW(L"PeerWinclass", L"Other"), nullptr);
    EXPECT_TRUE(IsWindow(h));
    DWORD pid = 0;
    GetWindowThreadProcessId(h, &pid);
    EXPECT_EQ(static_cast<pid_t>(pid), peer.pid());

    EXPECT_EQ(SendMessageW(h, kEcho, 21, 0), 42);
    EXPECT_EQ(peer.WaitLine("echo"), "echo 21 modal=0");

    ASSERT_TRUE(PostMessageW(h, WM_COMMAND, MAKEWPARAM(40000, 1), 77));
    EXPECT_EQ(peer.WaitLine("command"), "command 40000 code 1 lparam 77");
    ASSERT_TRUE(PostMessageW(h, WM_TIMER, 204, 0x1234));
    EXPECT_EQ(peer.WaitLine("timer"), "timer 204 lparam 0") << "a callback address does not cross";

    NMSHN nm = {};
    nm.hdr.idFrom = 6501;
    nm.hdr.code = SHNN_LINKSEL;
    // Both the structure and the string it points to have to reach the peer's address space. The
    // last character, U+00E9, comes back as the two UTF-8 bytes c3 a9.
    nm.pszLink = L"cmd:?c=1988&x=\u00e9";
    EXPECT_EQ(SendMessageW(h, WM_NOTIFY, 6501, reinterpret_cast<LPARAM>(&nm)), 0);
    EXPECT_EQ(peer.WaitLine("notify"), "notify code -1000 id 6501 wparam 6501 link cmd:?c=1988&x=\xc3\xa9");
    NMHDR plain = {nullptr, 3, 12345};
    ASSERT_TRUE(PostMessageW(h, WM_NOTIFY, 3, reinterpret_cast<LPARAM>(&plain)));
    EXPECT_EQ(peer.WaitLine("notify"), "notify code 12345 id 3 wparam 3 link ");

    EXPECT_TRUE(SetWindowTextW(h, L"Renamed"));
    EXPECT_EQ(peer.WaitLine("settext"), "settext Renamed");
    EXPECT_EQ(FindWindowW(nullptr, L"Renamed"), h);
    // Room for four characters and the terminator, so "Renamed" is cut to "Rena" and the call
    // returns 4.
    WCHAR buf[5];
    EXPECT_EQ(GetWindowTextW(h, buf, 5), 4);
    EXPECT_STREQ(buf, L"Rena");
    WCHAR sent[32] = {};
    EXPECT_EQ(SendMessageW(h, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(sent)), 7);
    EXPECT_STREQ(sent, L"Renamed");
    // The answer to WM_GETTEXT is written to the caller's buffer while the caller waits. A post
    // does not wait, so it has to be refused.
    EXPECT_FALSE(PostMessageW(h, WM_GETTEXT, 32, reinterpret_cast<LPARAM>(sent)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MESSAGE_SYNC_ONLY));

    char data[] = "payload";
    // The length 7 leaves out the terminating zero of "payload", so the peer must rely on cbData.
    COPYDATASTRUCT cds = {9, 7, data};
    EXPECT_EQ(SendMessageW(h, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)), 5);
    EXPECT_EQ(peer.WaitLine("copydata"), "copydata 9 payload");

    std::string listing = RunCommand(std::string(DEVICECTL_PATH) + " --root " + device::Root() + " windows");
    EXPECT_NE(listing.find(Line("0x%08x\tpid=", Hex(h))), std::string::npos) << listing;
    EXPECT_NE(listing.find("class=\"PeerWinclass\"\ttitle=\"Renamed\""), std::string::npos) << listing;
    // The size is the one the peer passes when it creates its window, and the window is hidden
    // because "visible" was not on the command line.
    EXPECT_NE(listing.find("rect=0,0,240,320\thidden"), std::string::npos) << listing;
}

TEST_F(CrossProcess, HandlesAreUniqueOnTheDevice) {
    Watchdog dog;
    Peer one(USER_PEER_PATH, {"serve", "PeerWinclass", "One"});
    Peer two(USER_PEER_PATH, {"serve", "PeerWinclass", "Two"});
    // Three processes each create a window on the same device, so handles that were unique only
    // within a process could collide here.
    HWND a = one.Ready(), b = two.Ready(), c = Local(0);
    ASSERT_TRUE(a != nullptr && b != nullptr && c != nullptr);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
    EXPECT_EQ(FindWindowW(nullptr, L"One"), a);
    EXPECT_EQ(FindWindowW(nullptr, L"Two"), b);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) & 1, 0u) << "the lowest bit stays free for SetForegroundWindow";
}

TEST_F(CrossProcess, SendIsAnsweredInsideTheReceiversNestedLoop) {
    Watchdog dog;
    Peer peer(USER_PEER_PATH, {"serve", "PeerWinclass", "Peer"});
    HWND h = peer.Ready();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(PostMessageW(h, kModal, 0, 0));
    // Waits until the nested loop has been entered. Without this the echo could be handled by the
    // outer loop and print modal=0.
    ASSERT_EQ(peer.WaitLine("modal"), "modal in");
    EXPECT_EQ(SendMessageW(h, kEcho, 21, 0), 42);
    EXPECT_EQ(peer.WaitLine("echo"), "echo 21 modal=1");
    ASSERT_TRUE(PostMessageW(h, kEndModal, 0, 0));
    EXPECT_EQ(peer.WaitLine("modal"), "modal out");
}

TEST_F(CrossProcess, SenderAnswersSendsWhileItWaits) {
    Watchdog dog;
    Peer peer(USER_PEER_PATH, {"serve", "PeerWinclass", "Peer"});
    HWND h = peer.Ready();
    HWND mine = Local(0);
    ASSERT_NE(h, nullptr);
    // The peer sends back to this thread's window inside its handler.
    EXPECT_EQ(SendMessageW(h, kCallBack, reinterpret_cast<WPARAM>(mine), 0), 8);
    EXPECT_EQ(peer.WaitLine("callback"), "callback 7");
}

TEST_F(CrossProcess, KilledTargetFailsAndIsNeverFound) {
    Watchdog dog;
    Peer peer(USER_PEER_PATH, {"serve", "PeerWinclass", "Peer"});
    HWND h = peer.Ready();
    ASSERT_NE(h, nullptr);
    // The main thread is blocked in the send below, so another thread has to kill the peer. It
    // waits for "hang", so the process dies with the message already in its handler.
    std::thread killer([&] {
        if (peer.WaitLine("hang").empty()) return;
        peer.Kill();
    });
    auto start = std::chrono::steady_clock::now();
    SetLastError(0);
    EXPECT_EQ(SendMessageW(h, kHang, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // The send has no time-out of its own. The bound shows that the peer's death ended the wait,
    // well before the watchdog would.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    killer.join();
    // Not reaped yet: a zombie's windows are gone as well.
    peer.WaitZombie();
    // The first pass checks the zombie and reaps it at its end; the second repeats the checks on a
    // process that is gone. Reap() thus runs twice and must accept a second call.
    for (int reaped = 0; reaped < 2; ++reaped) {
        SCOPED_TRACE(reaped ? "reaped" : "zombie");
        EXPECT_EQ(FindWindowW(L"PeerWinclass", nullptr), nullptr);
        EXPECT_FALSE(IsWindow(h));
        SetLastError(0);
        EXPECT_FALSE(PostMessageW(h, WM_COMMAND, 1, 0));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        EXPECT_EQ(SendMessageW(h, kEcho, 1, 0), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
        peer.Reap();
    }
    EXPECT_EQ(device::user::ListWindows().size(), 0u);
}

TEST_F(CrossProcess, ForegroundIsOneForTheDevice) {
    Watchdog dog;
    HWND mine = Local(WS_VISIBLE);
    ASSERT_EQ(GetForegroundWindow(), mine);
    Peer peer(USER_PEER_PATH, {"serve", "PeerWinclass", "Peer"});
    HWND h = peer.Ready();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GetForegroundWindow(), mine) << "a hidden window does not take the foreground";

    ASSERT_TRUE(SetForegroundWindow(h));
    EXPECT_EQ(GetForegroundWindow(), h);
    EXPECT_EQ(peer.WaitLine("activate"), Line("activate 0x%x state 1 other 0x", Hex(h)) + Line("%x", Hex(mine)));
    // The deactivation is delivered to this process's own thread, so messages have to be pumped
    // before LocalProc records it.
    ASSERT_TRUE(PumpUntil([&] { return !g_local.empty(); }));
    EXPECT_EQ(g_local.back(), Line("activate 0 other 0x%x", Hex(h))) << "deactivated on its own thread";
    // The active window belongs to the calling thread, unlike the foreground window, so this
    // thread has none although the device's foreground window is set.
    EXPECT_EQ(GetActiveWindow(), nullptr);

    // The peer's pop-up takes the foreground when it shows.
    HWND popup = reinterpret_cast<HWND>(SendMessageW(h, kPopup, 0, 0));
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(GetForegroundWindow(), popup);
    ASSERT_TRUE(SetForegroundWindow(mine));
    EXPECT_EQ(GetForegroundWindow(), mine);
    // The handle is h with its lowest bit set. That bit is a flag to SetForegroundWindow, which is
    // why real handles must be even.
    ASSERT_TRUE(SetForegroundWindow(reinterpret_cast<HWND>(reinterpret_cast<uintptr_t>(h) | 1)));
    EXPECT_EQ(GetForegroundWindow(), popup) << "with the lowest bit the owned pop-up comes along";
    ASSERT_TRUE(SetForegroundWindow(h));
    EXPECT_EQ(GetForegroundWindow(), h) << "without it the window alone";
}

// A process at its descriptor limit cannot take the connections that wait
// on its port: the port turns them away and pauses instead of retrying at
// once, answers again when descriptors are free, and takes no more than a
// few dozen connections from any one process.
TEST_F(CrossProcess, PortBacksOffWithoutDescriptorsAndCapsEachPeer) {
    Watchdog dog(std::chrono::seconds(40));
    Peer peer(USER_PEER_PATH, {"serve", "PeerWinclass", "Peer"});
    HWND h = peer.Ready();
    ASSERT_NE(h, nullptr);
    std::string port = PortOf(peer.pid());
    ASSERT_FALSE(port.empty());
    // Taken before any load, so both limits below are relative to what the idle peer holds open.
    int base = OpenFds(peer.pid());

    rlimit old{};
    ASSERT_EQ(prlimit(peer.pid(), RLIMIT_NOFILE, nullptr, &old), 0);
    rlimit tight = old;
    // Only the soft limit is lowered. The hard limit stays, so the old value can be restored later
    // without privileges. The peer can now open about four more descriptors.
    tight.rlim_cur = static_cast<rlim_t>(base + 4);
    ASSERT_EQ(prlimit(peer.pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
    {
        Connections held(port, 40);
        // More connections than the spare descriptors can serve must be open, or the peer would
        // never reach the state under test.
        ASSERT_GT(held.fds.size(), 8u);
        // Lets the peer accept what it can first, so that the measured second covers only the time
        // when it cannot accept.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        long before = CpuTicks(peer.pid());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        long used = CpuTicks(peer.pid()) - before;
        // A quarter of a second of processor time in one second: at 100 ticks per second, fewer
        // than 25. A loop that retried without a pause would use close to 100.
        EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 4) << "the port spins while it cannot accept";
    }
    ASSERT_EQ(prlimit(peer.pid(), RLIMIT_NOFILE, &old, nullptr), 0);
    DWORD_PTR r = 0;
    // The time-out turns a port that does not recover into a failed assertion instead of a hang.
    ASSERT_NE(SendMessageTimeoutW(h, kEcho, 4, 0, SMTO_NORMAL, 5000, &r), 0);
    EXPECT_EQ(r, 8u);

    {
        Connections held(port, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // With 200 attempts, at most 64 connections may stay open, plus an allowance of four for
        // other descriptors.
        EXPECT_LE(OpenFds(peer.pid()), base + 64 + 4) << "one process holds the port's descriptors";
    }
    ASSERT_NE(SendMessageTimeoutW(h, kEcho, 5, 0, SMTO_NORMAL, 5000, &r), 0);
    EXPECT_EQ(r, 10u);
}

// Another process shrinks or scribbles over the window table: no process
// touches the mapping past the file's end, and the table is rebuilt from
// the processes that live, each putting its own windows back.
TEST_F(CrossProcess, ADamagedWindowTableIsRebuiltFromTheLiveProcesses) {
    Watchdog dog(std::chrono::seconds(40));
    Peer peer(USER_PEER_PATH, {"serve", "PeerWinclass", "Peer"});
    HWND h = peer.Ready();
    ASSERT_NE(h, nullptr);
    HWND local = Local(0);
    ASSERT_NE(local, nullptr);
    const std::string table = device::RunDir() + "/windows.tbl";
    struct Damage {
        const char* name;
        std::function<void()> apply;
    };
    // The damages are applied in turn to the same table, each to what was rebuilt after the one
    // before. An ASSERT inside a lambda leaves only that lambda, not the test.
    const Damage damages[] = {
        {"entries cut off", [&] { ASSERT_EQ(truncate(table.c_str(), 4096), 0); }},
        {"emptied", [&] { ASSERT_EQ(truncate(table.c_str(), 0), 0); }},
        {"header overwritten",
         [&] {
             // Opening for both reading and writing keeps the existing content, so just the first
             // 16 bytes change and the file keeps its size.
             std::fstream f(table, std::ios::in | std::ios::out | std::ios::binary);
             f.write("garbage!garbage!", 16);
         }},
    };
    int n = 0;
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        d.apply();
        // Checked without pumping: this process's window has to be found by the first lookup after
        // the damage. The peer's may take a while to return, so the next check retries, and it
        // must come back under the same handle.
        EXPECT_EQ(FindWindowW(L"LocalWindow", L"Local"), local) << "this process's own window";
        EXPECT_TRUE(PumpUntil([&] { return FindWindowW(L"PeerWinclass", L"Peer") == h; }))
            << "the other process puts its window back";
        // A different command id in each pass, 40001 to 40003, so a line left over from an earlier
        // pass cannot satisfy the check.
        ASSERT_TRUE(PostMessageW(h, WM_COMMAND, MAKEWPARAM(40001 + n, 0), 0));
        EXPECT_EQ(peer.WaitLine("command"), "command " + std::to_string(40001 + n) + " code 0 lparam 0");
        ++n;
    }
    EXPECT_NE(device_.DebugLog().find("window table was damaged"), std::string::npos);
}
