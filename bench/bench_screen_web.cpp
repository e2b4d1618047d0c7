// The browser page of `devicectl screen web`, in Debian's Chromium on
// loopback: the time from a change of the device's screen to the page
// showing it, and from a click in the page to the stylus's press reaching
// the window under it (median and 99th percentile), then the CPU the
// server and the browser use while the screen stays as it is.
//
// The device's program is this process: one window filling the screen,
// painted in a colour that each round changes. The page's time stamps and
// ours are both the host's wall clock.
//
//   build/bin/bench_screen_web [--rounds N] [--idle SECONDS] [--page-png FILE]
#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "chromium_cdp.h"
#include "device.h"
#include "device_screen.h"
#include "windows.h"
#include "proc_ticks.h"

namespace {

// wParam is the new colour as 0xRRGGBB.
constexpr UINT WM_APP_COLOUR = WM_APP + 1;

std::atomic<uint32_t> g_colour{0x202020};
// Guards g_pressedUs, which the window's thread writes and main resets and reads. Zero there means
// that no press has arrived since the reset.
std::mutex g_mutex;
std::condition_variable g_cv;
int64_t g_pressedUs = 0;  // wall clock, microseconds

// The wall clock rather than a monotonic one, because the result is subtracted from the page's
// time, which also counts from the epoch.
int64_t NowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        case WM_APP_COLOUR:
            // Stored before the window is invalidated, so that the paint that follows uses the new
            // colour. No erase is asked for, since the paint fills the whole client area.
            g_colour = uint32_t(wp);
            InvalidateRect(h, nullptr, FALSE);
            return 0;
        case WM_LBUTTONDOWN: {
            // Taken before the lock, so that waiting for the mutex does not count as latency.
            int64_t now = NowUs();
            {
                std::lock_guard<std::mutex> g(g_mutex);
                g_pressedUs = now;
            }
            // Notified after the lock is released, so that the woken thread can take it at once.
            g_cv.notify_all();
            return 0;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(h, &ps);
            uint32_t c = g_colour;
            // The parts are split out because a COLORREF has red in its lowest byte, while
            // g_colour has it in the highest of its three: 0x010055 is red 1, green 0, blue 0x55.
            HBRUSH b = CreateSolidBrush(RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
            RECT r;
            GetClientRect(h, &r);
            FillRect(dc, &r, b);
            DeleteObject(b);
            EndPaint(h, &ps);
            return 0;
        }
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

struct Stats {
    double median = 0, p99 = 0, min = 0, max = 0;
};
// Works on a sorted copy. With 10 samples the median is element 5 and the 99th percentile is
// element 9, the largest. With none, all figures stay 0.
Stats Of(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.median = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, size_t(double(v.size()) * 0.99))];
    s.min = v.front();
    s.max = v.back();
    return s;
}

// The browser's processes: its own and every one in its process group,
// the page's renderer apart.
void BrowserProcesses(pid_t group, std::vector<pid_t>* renderers, std::vector<pid_t>* others) {
    DIR* d = opendir("/proc");
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        // Names that are not numbers become 0 and are skipped. A process that has ended meanwhile
        // has no group and does not match either.
        pid_t pid = std::atoi(e->d_name);
        if (pid <= 0 || getpgid(pid) != group) continue;
        // The arguments are separated by zero bytes, so the file is read whole into a string, and
        // the search runs across them.
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::string cmd((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        (cmd.find("--type=renderer") != std::string::npos ? renderers : others)->push_back(pid);
    }
    closedir(d);
}

// A negative tick count adds nothing instead of lowering the sum.
long long Sum(const std::vector<pid_t>& pids) {
    long long t = 0;
    for (pid_t p : pids) t += std::max(0LL, CpuTicks(p));
    return t;
}

// Returns 1 so that main can report and leave in one statement.
int Fail(const std::string& why) {
    std::fprintf(stderr, "bench_screen_web: %s\n", why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 200, idleSeconds = 10;
    std::string pagePng;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // At least 10 rounds, and below at least one idle second, which pct later divides by.
        if (a == "--rounds" && i + 1 < argc)
            rounds = std::max(10, std::atoi(argv[++i]));
        else if (a == "--idle" && i + 1 < argc)
            idleSeconds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--page-png" && i + 1 < argc)
            pagePng = argv[++i];
        else
            return Fail("usage: bench_screen_web [--rounds N] [--idle SECONDS] [--page-png FILE]");
    }
    char tmpl[] = "/tmp/fixora-bench-web-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return Fail("mkdtemp failed");
    std::string root = tmpl;
    if (std::system((std::string(DEVICECTL_PATH) + " --root " + root + " init --quiet >/dev/null 2>&1").c_str()) != 0)
        return Fail("devicectl init failed");
    device::SetRoot(root);

    // The window, on a thread of its own that does nothing but its messages.
    std::atomic<HWND> window{nullptr};
    // A window's messages go to the thread that created it, so the window is made on the same
    // thread that runs the loop.
    std::thread ui([&] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = Proc;
        wc.lpszClassName = L"BenchScreen";
        RegisterClassW(&wc);
        device::screen::Size size = device::screen::Current();
        HWND h = CreateWindowExW(0, L"BenchScreen", L"Bench", WS_VISIBLE | WS_POPUP, 0, 0, size.width, size.height,
                                 nullptr, nullptr, nullptr, nullptr);
        SetForegroundWindow(h);
        // Set last: main waits for a non-null handle and may then count on the window being up and
        // in front.
        window = h;
        MSG m;
        while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
    });
    while (window.load() == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    // Carries the server's standard output, on which it prints the page's address.
    int out[2];
    if (pipe(out) != 0) return Fail("pipe failed");
    pid_t server = fork();
    if (server == 0) {
        dup2(out[1], 1);
        close(out[0]);
        // Port 0 lets the system choose a free port, so the address is known only from what the
        // server prints.
        execl(DEVICECTL_PATH, DEVICECTL_PATH, "--root", root.c_str(), "screen", "web", "--listen", "127.0.0.1:0",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that the
        // child copied from this process.
        _exit(127);
    }
    // With the parent's write end closed, the read below sees the end of the pipe if the server
    // dies, instead of blocking for good.
    close(out[1]);
    std::string url;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') url += c;
    close(out[0]);
    if (url.find("token=") == std::string::npos) return Fail("the server printed no address");

    cdp::Browser browser;
    std::string error;
    if (!browser.Start(&error)) return Fail(error);
    if (!browser.Navigate(url)) return Fail("the page did not load");
    // The page's sequence mark as JSON, or an empty string while it has none; the loop below waits
    // for the first one, with 500 tries.
    auto shown = [&] { return browser.Eval("document.getElementById('screen').dataset.seq || ''"); };
    for (int i = 0; i < 500 && shown() == cdp::Json(""); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Each picture the page draws reports its time and the colour at 0,0.
    browser.Page("Runtime.addBinding", {{"name", "benchShown"}});
    // Each report is [milliseconds since the epoch, red, green, blue]. The binding is added first
    // because the listener calls it. The final true listens in the capture phase, which also sees
    // events that do not bubble.
    browser.Eval(R"(document.addEventListener("screenshown", () => {
        const p = document.getElementById("screen").getContext("2d").getImageData(0, 0, 1, 1).data;
        benchShown(JSON.stringify([performance.timeOrigin + performance.now(), p[0], p[1], p[2]]));
    }); true)");

    std::vector<double> toPage;
    for (int i = 0; i < rounds; ++i) {
        // Each round gets its own colour: i = 0 gives 0x010055, i = 255 gives 0x000155. The fixed
        // 0x55 in blue also sets them apart from the starting 0x202020.
        uint32_t colour = (uint32_t(i + 1) & 0xFF) << 16 | (uint32_t(i + 1) >> 8 & 0xFF) << 8 | 0x55;
        int64_t t0 = NowUs();
        PostMessageW(window, WM_APP_COLOUR, colour, 0);
        bool seen = false;
        // Reports with another colour, such as a late one for an earlier picture, are passed over.
        // The round fails only when no report arrives for 5 seconds.
        while (!seen) {
            auto e = browser.WaitEvent("Runtime.bindingCalled", 5000);
            if (!e) return Fail("the page did not show round " + std::to_string(i));
            auto v = cdp::Json::parse((*e)["payload"].get<std::string>());
            uint32_t got = uint32_t(v[1].get<int>()) << 16 | uint32_t(v[2].get<int>()) << 8 | uint32_t(v[3].get<int>());
            if (got == colour) {
                // The page's time is in milliseconds and t0 in microseconds: 5012.5 against
                // 5000000 gives 12.5 ms.
                toPage.push_back(v[0].get<double>() - double(t0) / 1000.0);
                seen = true;
            }
        }
        // A short pause, so that the next change does not run into the work of this one.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // The canvas's middle, in page coordinates.
    auto r = browser.Eval(R"((() => { const r = document.getElementById("screen").getBoundingClientRect();
        return [r.left + r.width / 2, r.top + r.height / 2]; })())");
    if (!r) return Fail("no canvas");
    // Relative to the page's visible area, which is also what the mouse events are given in.
    double cx = (*r)[0].get<double>(), cy = (*r)[1].get<double>();
    std::vector<double> toStylus;
    for (int i = 0; i < rounds; ++i) {
        {
            // Cleared before the click is sent; otherwise the wait below would accept the press of
            // the round before.
            std::lock_guard<std::mutex> g(g_mutex);
            g_pressedUs = 0;
        }
        int64_t t0 = NowUs();
        browser.Mouse("mousePressed", cx, cy);
        std::unique_lock<std::mutex> lock(g_mutex);
        // The condition is checked before sleeping, so a press that arrived while the mouse call
        // was still running is not missed.
        if (!g_cv.wait_for(lock, std::chrono::seconds(5), [] { return g_pressedUs != 0; }))
            return Fail("the press did not reach the window in round " + std::to_string(i));
        toStylus.push_back(double(g_pressedUs - t0) / 1000.0);
        // Released before the pause, so that the window's thread is not held up if it needs the
        // mutex.
        lock.unlock();
        browser.Mouse("mouseReleased", cx, cy);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    // Saved before the idle measurement, so that its cost stays out of the CPU figures.
    if (!pagePng.empty()) {
        auto png = browser.Screenshot();
        if (png) std::ofstream(pagePng, std::ios::binary) << *png;
    }

    // Nothing changes from here on.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<pid_t> renderers, others;
    // Listed once, so that both readings sum the same processes; one started during the idle time
    // is not counted.
    BrowserProcesses(browser.pid(), &renderers, &others);
    // Both readings take the processes in the same order, so the spans between them are nearly
    // equal.
    long long s0 = CpuTicks(server), r0 = Sum(renderers), b0 = Sum(others), me0 = CpuTicks(getpid());
    std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
    long long s1 = CpuTicks(server), r1 = Sum(renderers), b1 = Sum(others), me1 = CpuTicks(getpid());
    double tick = double(sysconf(_SC_CLK_TCK));
    // Ticks spent, as a share of the ticks in the idle time: with 100 ticks a second, 50 ticks
    // over 10 s are 5 %. A group busy on several cores can pass 100.
    auto pct = [&](long long a, long long b) { return 100.0 * double(b - a) / tick / idleSeconds; };

    Stats a = Of(toPage), b = Of(toStylus);
    std::printf("rounds %d, screen %dx%d, loopback, %s\n", rounds, device::screen::Current().width,
                device::screen::Current().height, cdp::FindChromium().c_str());
    std::printf("screen change -> page shows it: median %.2f ms, p99 %.2f ms (min %.2f, max %.2f)\n", a.median, a.p99,
                a.min, a.max);
    std::printf("click in page -> stylus press : median %.2f ms, p99 %.2f ms (min %.2f, max %.2f)\n", b.median, b.p99,
                b.min, b.max);
    std::printf(
        "idle %d s, CPU: server %.2f %%, page's renderer %.2f %%, rest of the browser %.2f %%, device %.2f %%\n",
        idleSeconds, pct(s0, s1), pct(r0, r1), pct(b0, b1), pct(me0, me1));

    // The browser goes before the server, so that the page does not see its server vanish.
    browser.Close();
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    PostMessageW(window, WM_CLOSE, 0, 0);
    PostThreadMessageW(GetWindowThreadProcessId(window, nullptr), WM_QUIT, 0, 0);
    ui.join();
    // Removed only after the window's thread has ended, as that thread works on this device. The
    // exit status is 0 only if the removal worked.
    std::string rm = "rm -rf " + root;
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
