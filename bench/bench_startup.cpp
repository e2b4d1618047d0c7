// Start-up of the program against the framework's sample program, on a
// fresh device for every run: time from the process start to the first
// frame the screen can show (the program's window in front with its menu
// bar drawn), time for a second start to hand over to the first and end,
// the first frame again once the first run has left its settings, and the
// CPU a hidden instance uses while it waits.
//
//   build/bin/bench_startup [--runs N]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "windows.h"
#include "proc_ticks.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One program to measure. The path is a device path, and hiddenArgs is the command line that
// starts it without a visible window, used only for the idle measurement.
struct Program {
    const char* name;
    const wchar_t* path;
    const wchar_t* hiddenArgs;
};

// The positions count: figures in main uses the same indexes, and the last line printed divides
// entry 0 by entry 1.
const Program kPrograms[] = {
    {"Fixora", L"\\Windows\\Fixora.exe", L"90"},
    {"FwSample", L"\\Windows\\FwSample.exe", L"hidden"},
};

// The folder of the current device. FreshDevice replaces it, and main removes the last one.
std::string g_root;

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Overwrites an existing file and sets the execute bits, which a program needs to be started.
void Copy(const std::string& from, const wchar_t* to) {
    std::string host;
    device::MapPath(to, &host);
    fs::copy_file(from, host, fs::copy_options::overwrite_existing);
    chmod(host.c_str(), 0755);
}

// A fresh device with both programs installed, as devicectl init leaves it.
bool FreshDevice() {
    if (!g_root.empty()) fs::remove_all(g_root);
    char tmpl[] = "/tmp/fixora-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    g_root = tmpl;
    device::SetRoot(g_root);
    std::string error;
    if (!device::EnsureLayout(&error)) return false;
    if (!Sh(std::string(DEVICECTL_PATH) + " --root " + g_root + " init --quiet")) return false;
    Copy(FW_SAMPLE_PATH, L"\\Windows\\FwSample.exe");
    Copy(FW_SAMPLE_RESOURCES, L"\\Windows\\FwSample.xml");
    // The image just made is written out before the clock starts: else the
    // first program to sync a file of its own pays for writing out the
    // whole image, which a device that was set up a while ago never does.
    sync();
    return true;
}

// Returns the process handle, which the caller must close, or null on failure. The arguments are
// copied into a local string because CreateProcessW needs a command line it may write to.
HANDLE Start(const wchar_t* path, const wchar_t* args, DWORD* pid) {
    PROCESS_INFORMATION pi{};
    std::wstring line = args;
    if (!CreateProcessW(path, line.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        nullptr, &pi))
        return nullptr;
    CloseHandle(pi.hThread);
    *pid = pi.dwProcessId;
    return pi.hProcess;
}

// Finds the first visible top-level window of the process, or null while there is none yet.
HWND FrameOf(DWORD pid) {
    for (const auto& w : device::user::ListWindows())
        if (w.pid == pid && w.parent == nullptr && w.visible) return w.hwnd;
    return nullptr;
}

// The first moment the screen shows the program: its frame in front and
// its menu bar painted.
bool WaitForFirstFrame(DWORD pid, HWND* frame) {
    // Polls for at most 20 s. The cheap checks for the window and the foreground come first, so
    // the screen is captured only once the frame is in front.
    auto deadline = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        HWND f = FrameOf(pid);
        if (f != nullptr && GetForegroundWindow() == f) {
            gdi::Surface s;
            std::string error;
            // Samples one pixel near the lower left corner, where the menu bar is drawn, and
            // compares it with the bar's colour. The width check keeps x = 2 inside the picture.
            if (device::screen::Capture(&s, &error) && s.width > 2 &&
                gdi::ToColorRef(s.At(2, s.height - 2)) == GetSysColor(COLOR_ACTIVECAPTION)) {
                *frame = f;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
}

// Asks the window to close, waits up to 10 s and ends the process by force if it is still there.
// Without a frame it can only wait and then terminate. The handle is closed in each case and must
// not be used afterwards.
void Close(HWND frame, HANDLE process) {
    if (frame != nullptr) PostMessageW(frame, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) TerminateProcess(process, 9);
    CloseHandle(process);
}

// Results of one program over all runs, in milliseconds. An idleTicks of -1 means that no value
// could be read.
struct Figures {
    std::vector<double> firstFrame, handOver, again;
    long idleTicks = -1;
};

// Sorts its own copy. For an even count it takes the upper of the two middle values: with 10 runs
// that is index 5, the sixth smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    // At least one run is made, even if the text isn't a number. The tables below depend on it,
    // since they read the minimum and maximum of each list.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));

    Figures figures[2];
    for (int run = 0; run < runs; ++run) {
        // Alternate the order, so that neither program always goes first.
        for (int k = 0; k < 2; ++k) {
            // Run 0 gives the order 0, 1 and run 1 the order 1, 0.
            int which = (run + k) % 2;
            const Program& p = kPrograms[which];
            if (!FreshDevice()) {
                std::fprintf(stderr, "bench_startup: cannot make a device\n");
                return 1;
            }
            DWORD pid = 0;
            auto t0 = Clock::now();
            HANDLE first = Start(p.path, L"", &pid);
            HWND frame = nullptr;
            if (first == nullptr || !WaitForFirstFrame(pid, &frame)) {
                std::fprintf(stderr, "bench_startup: %s showed no frame\n", p.name);
                return 1;
            }
            figures[which].firstFrame.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

            DWORD pid2 = 0;
            // The first instance is still running, so the time until the second process ends is
            // the time it needs to hand over.
            auto t1 = Clock::now();
            HANDLE second = Start(p.path, L"", &pid2);
            if (second == nullptr || WaitForSingleObject(second, 20000) != WAIT_OBJECT_0) {
                std::fprintf(stderr, "bench_startup: %s's second start did not end\n", p.name);
                return 1;
            }
            figures[which].handOver.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t1).count());
            CloseHandle(second);
            // The first instance must have ended before the restart, or that start would hand over
            // to it too. The device is kept, so its settings are still there.
            Close(frame, first);

            auto t2 = Clock::now();
            HANDLE restart = Start(p.path, L"", &pid);
            if (restart == nullptr || !WaitForFirstFrame(pid, &frame)) {
                std::fprintf(stderr, "bench_startup: %s showed no frame on its second run\n", p.name);
                return 1;
            }
            figures[which].again.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t2).count());
            Close(frame, restart);
        }
    }

    // A hidden instance, once it has started, for five seconds.
    for (int which = 0; which < 2; ++which) {
        const Program& p = kPrograms[which];
        if (!FreshDevice()) return 1;
        DWORD pid = 0;
        HANDLE h = Start(p.path, p.hiddenArgs, &pid);
        // Two seconds to settle, so the start-up work stays out of the idle figure.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        long before = CpuTicks(pid);
        std::this_thread::sleep_for(std::chrono::seconds(5));
        long after = CpuTicks(pid);
        figures[which].idleTicks = before < 0 || after < 0 ? -1 : after - before;
        // FrameOf finds visible windows only, so the hidden instance's top-level window is looked
        // up here without that test. It is needed to close the program in the normal way.
        HWND frame = nullptr;
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pid && w.parent == nullptr) frame = w.hwnd;
        Close(frame, h);
    }
    fs::remove_all(g_root);

    std::printf("%d runs, each on a fresh device (milliseconds: median, min, max)\n", runs);
    std::printf("%-10s %-28s %-28s %-28s %s\n", "program", "start to first frame", "second start hands over",
                "first frame, second run", "hidden, idle 5 s (CPU ticks)");
    for (int which = 0; which < 2; ++which) {
        const Figures& f = figures[which];
        auto [fmin, fmax] = std::minmax_element(f.firstFrame.begin(), f.firstFrame.end());
        auto [hmin, hmax] = std::minmax_element(f.handOver.begin(), f.handOver.end());
        auto [amin, amax] = std::minmax_element(f.again.begin(), f.again.end());
        std::printf("%-10s %6.1f (%6.1f .. %6.1f)     %6.1f (%6.1f .. %6.1f)     %6.1f (%6.1f .. %6.1f)     %ld\n",
                    kPrograms[which].name, Median(f.firstFrame), *fmin, *fmax, Median(f.handOver), *hmin, *hmax,
                    Median(f.again), *amin, *amax, f.idleTicks);
    }
    // Compares medians: 150 ms against 100 ms prints 1.50, and a value below 1 means Fixora was
    // faster.
    std::printf("ratio Fixora / FwSample: first frame %.2f, hand-over %.2f, first frame on a second run %.2f\n",
                Median(figures[0].firstFrame) / Median(figures[1].firstFrame),
                Median(figures[0].handOver) / Median(figures[1].handOver),
                Median(figures[0].again) / Median(figures[1].again));
    return 0;
}
