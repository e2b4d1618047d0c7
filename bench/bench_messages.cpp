// Messages between two processes: posted messages (one-way latency and
// throughput), sent messages (round trip), and FindWindowW. Runs on a
// fresh device in a temporary folder; the second process is this program
// started again with --peer.
//
//   bench_messages [--count N]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device.h"
#include "windows.h"
#include "winuser.h"

// Read in main to build the peer's environment from this process's own.
extern char** environ;

namespace {

constexpr UINT kPing = WM_USER + 1;    // posted; lParam: the send time
constexpr UINT kMarker = WM_USER + 2;  // posted last; wParam: the window to tell
// The peer posts this back to the window named in kMarker's wParam; waitDone in main waits for it.
constexpr UINT kDone = WM_USER + 3;
constexpr UINT kEcho = WM_USER + 4;
constexpr UINT kStat = WM_USER + 5;  // wParam 0: count, 50: median, 99: p99 (ns)
constexpr UINT kReset = WM_USER + 6;

// Whole nanoseconds in one number: 2 s and 5 ns give 2000000005.
int64_t NowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);  // one clock for every process of the host
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Filled only in the peer process. The measuring process has its own, empty copy and asks for the
// figures with kStat.
std::vector<int64_t> g_latencies;

// Takes a copy, so sorting leaves the caller's order alone. The index is size * p / 100, held to
// the last element: 20000 samples at p = 99 give index 19800, and p = 100 gives the largest. An
// empty list gives 0.
int64_t Percentile(std::vector<int64_t> v, int p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = std::min(v.size() - 1, v.size() * static_cast<size_t>(p) / 100);
    return v[i];
}

LRESULT PeerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        // The time is taken when the procedure handles the message, so the latency includes the
        // wait in the queue.
        case kPing: g_latencies.push_back(NowNs() - static_cast<int64_t>(l)); return 0;
        // Posted messages are handled in the order they were posted, so when the marker is reached
        // every ping posted before it has been recorded.
        case kMarker: PostMessageW(reinterpret_cast<HWND>(w), kDone, 0, 0); return 0;
        // Adding one makes even the first send, with w = 0, return something other than the 0 of a
        // failed send.
        case kEcho: return static_cast<LRESULT>(w + 1);
        // Each percentile request sorts a fresh copy of the list; main asks only after it has
        // stopped the clock.
        case kStat:
            return w == 0 ? static_cast<LRESULT>(g_latencies.size()) : Percentile(g_latencies, static_cast<int>(w));
        case kReset: g_latencies.clear(); return 0;
        case WM_CLOSE: PostQuitMessage(0); return 0;
        default: return DefWindowProcW(h, m, w, l);
    }
}

// The class and title must match what main passes to FindWindowW. The loop ends when WM_CLOSE
// leads to PostQuitMessage.
int RunPeer() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = PeerProc;
    wc.lpszClassName = L"BenchPeer";
    RegisterClassW(&wc);
    HWND h = CreateWindowExW(0, L"BenchPeer", L"Bench peer", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    if (h == nullptr) return 1;
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    return 0;
}

LRESULT SelfProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// Times come in as nanoseconds and are printed as microseconds: 1500 prints as 1.5.
void Report(const char* what, size_t n, double seconds, int64_t median, int64_t p99) {
    std::printf("%-36s %9zu msgs %12.0f /s   median %8.1f us   p99 %8.1f us\n", what, n, n / seconds, median / 1000.0,
                p99 / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before anything else so that the peer makes no folder of its own; its root comes
    // through DEVICE_ROOT in the environment set below.
    if (argc >= 2 && std::strcmp(argv[1], "--peer") == 0) return RunPeer();
    size_t count = 20000;
    if (argc >= 3 && std::strcmp(argv[1], "--count") == 0) count = std::strtoul(argv[2], nullptr, 10);

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char tmpl[] = "/tmp/fixora-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    std::string root = tmpl;
    device::SetRoot(root);
    std::string error;
    if (!device::EnsureLayout(&error)) return 1;

    // envp points into this string, so it must live until the spawn.
    std::string env = "DEVICE_ROOT=" + root;
    std::vector<char*> envp{env.data()};
    // An inherited DEVICE_ROOT is left out, so that the peer sees only the one set above.
    for (char** e = environ; *e != nullptr; ++e)
        if (std::strncmp(*e, "DEVICE_ROOT=", 12) != 0) envp.push_back(*e);
    envp.push_back(nullptr);
    char peerArg[] = "--peer";
    char* args[] = {argv[0], peerArg, nullptr};
    pid_t pid;
    // /proc/self/exe starts this same program whatever argv[0] or the current folder is.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, args, envp.data()) != 0) return 1;

    HWND peer = nullptr;
    // Up to 500 looks, 10 ms apart: about five seconds for the peer to create its window.
    for (int i = 0; i < 500 && peer == nullptr; ++i) {
        usleep(10000);
        peer = FindWindowW(L"BenchPeer", L"Bench peer");
    }
    if (peer == nullptr) {
        std::fprintf(stderr, "bench_messages: the peer did not start\n");
        kill(pid, SIGKILL);
        return 1;
    }
    WNDCLASSW wc = {};
    wc.lpfnWndProc = SelfProc;
    wc.lpszClassName = L"BenchSelf";
    RegisterClassW(&wc);
    HWND self = CreateWindowExW(0, L"BenchSelf", L"Bench", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);

    // Messages other than kDone are taken off the queue and dropped, which is fine here because
    // this window has no work of its own.
    auto waitDone = [&] {
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0)
            if (m.message == kDone) return;
    };

    // One at a time: how long a single post takes to reach the peer's loop.
    SendMessageW(peer, kReset, 0, 0);
    int64_t t0 = NowNs();
    // Waiting for the marker's answer keeps the peer's queue empty for the next ping. The rate
    // printed therefore covers the marker and the answer as well, while the latencies cover the
    // ping alone.
    for (size_t i = 0; i < count; ++i) {
        PostMessageW(peer, kPing, 0, static_cast<LPARAM>(NowNs()));
        PostMessageW(peer, kMarker, reinterpret_cast<WPARAM>(self), 0);
        waitDone();
    }
    double secs = (NowNs() - t0) / 1e9;
    Report("post, one at a time (one-way)", static_cast<size_t>(SendMessageW(peer, kStat, 0, 0)), secs,
           SendMessageW(peer, kStat, 50, 0), SendMessageW(peer, kStat, 99, 0));

    // A stream of posts: throughput, and latency including queueing.
    SendMessageW(peer, kReset, 0, 0);
    t0 = NowNs();
    for (size_t i = 0; i < count; ++i) PostMessageW(peer, kPing, 0, static_cast<LPARAM>(NowNs()));
    // One marker behind the whole stream: its answer means all pings have been handled, so the
    // elapsed time covers every one.
    PostMessageW(peer, kMarker, reinterpret_cast<WPARAM>(self), 0);
    waitDone();
    secs = (NowNs() - t0) / 1e9;
    Report("post, streamed (one-way)", static_cast<size_t>(SendMessageW(peer, kStat, 0, 0)), secs,
           SendMessageW(peer, kStat, 50, 0), SendMessageW(peer, kStat, 99, 0));

    // Sends: the full round trip to the peer's procedure and back.
    std::vector<int64_t> rtt;
    // Reserved up front so that the vector does not grow inside the timed loop.
    rtt.reserve(count);
    t0 = NowNs();
    for (size_t i = 0; i < count; ++i) {
        int64_t s = NowNs();
        if (SendMessageW(peer, kEcho, i, 0) != static_cast<LRESULT>(i + 1)) {
            std::fprintf(stderr, "bench_messages: a send came back wrong\n");
            break;
        }
        rtt.push_back(NowNs() - s);
    }
    secs = (NowNs() - t0) / 1e9;
    Report("send (round trip)", rtt.size(), secs, Percentile(rtt, 50), Percentile(rtt, 99));

    // FindWindowW with a few windows on the device.
    std::vector<HWND> extra;
    // More windows of another class, with the titles "Extra 0" to "Extra 7", so that the peer is
    // not the only candidate.
    for (int i = 0; i < 8; ++i)
        extra.push_back(CreateWindowExW(0, L"BenchSelf", (L"Extra " + std::to_wstring(i)).c_str(), 0, 0, 0, 1, 1,
                                        nullptr, nullptr, nullptr, nullptr));
    std::vector<int64_t> finds;
    t0 = NowNs();
    for (size_t i = 0; i < count; ++i) {
        int64_t s = NowNs();
        if (FindWindowW(L"BenchPeer", L"Bench peer") != peer) {
            std::fprintf(stderr, "bench_messages: FindWindowW lost the peer\n");
            break;
        }
        finds.push_back(NowNs() - s);
    }
    secs = (NowNs() - t0) / 1e9;
    Report("FindWindowW (class and title)", finds.size(), secs, Percentile(finds, 50), Percentile(finds, 99));

    // The peer has to be gone before its device folder is removed, so it is asked to close and
    // then waited for.
    PostMessageW(peer, WM_CLOSE, 0, 0);
    waitpid(pid, nullptr, 0);
    for (HWND h : extra) DestroyWindow(h);
    DestroyWindow(self);
    // With an error code, a failed removal does not throw and the benchmark still ends with 0.
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
