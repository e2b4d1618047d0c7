// A user's update in the running program against the worker alone, on the
// same server in the same run: from the tap on the update button to the
// installed file and the repainted view, and from the worker's start to
// its end message. Also the program's peak resident memory per file size.
//
//   bench_view_update [RUNS]        (RUNS per size, default 7; medians)
//
// Needs a build with the program (bin/Fixora) and devicectl. The server is
// the scripted test server on loopback; no SNTP step (as a cradled run).
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fetchinfo.h"
#include "common/messages.h"
#include "config/appsettings.h"
#include "config/settingsstore.h"
#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "httpserver.h"
#include "registry_helpers.h"
#include "temp_device.h"
#include "update/fetchee.h"
#include "winbase.h"
#include "winuser.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::wstring kKey = L"\\Software\\Vessik\\Fixora";

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::string HostPath(const std::wstring& device) {
    std::string host;
    device::MapPath(device, &host);
    return host;
}

bool Complete(const std::string& path, uintmax_t size) {
    std::error_code ec;
    return fs::file_size(path, ec) == size && !ec;
}

// Peak resident set of a process, in KiB.
long PeakKiB(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// One worker run on this process, as the view starts it; the end message
// pumped here.
double WorkerRun(HWND hwnd) {
    CWinThread* thread = reinterpret_cast<CWinThread*>(1);
    auto* info = new FetchInfo{hwnd, &g_bCancelFetch, 0, &thread, FetchSettingsOf(g_appSettings)};
    g_bCancelFetch = 0;
    auto start = Clock::now();
    HANDLE h = CreateThread(
        nullptr, 0, [](LPVOID p) -> DWORD { return FetchEE(p); }, info, 0, nullptr);
    MSG msg;
    bool done = false;
    while (!done && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_USER_THREAD_FINISHED) {
            done = true;
            if (msg.wParam != 1) std::fprintf(stderr, "worker run failed: code %ld\n", long(msg.lParam));
        }
        DispatchMessageW(&msg);
    }
    double ms = Ms(Clock::now() - start);
    WaitForSingleObject(h, 5000);
    CloseHandle(h);
    return ms;
}

const device::user::WindowInfo* Find(const std::vector<device::user::WindowInfo>& all, DWORD pid, int id,
                                     const wchar_t* cls = nullptr) {
    for (const auto& w : all)
        if (w.pid == pid && w.visible && (id == 0 || w.id == id) && (cls == nullptr || w.className == cls)) return &w;
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    TempDevice dev;
    std::string init = std::string(DEVICECTL_PATH) + " --root " + dev.root() + " init --quiet --server 127.0.0.1";
    if (std::system(init.c_str()) != 0) {
        std::fprintf(stderr, "bench_view_update: devicectl init failed\n");
        return 1;
    }
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, 0, &k) == ERROR_SUCCESS) {
        RegDeleteKeyW(k, L"SNTP");
        RegCloseKey(k);
    }
    std::memset(&g_appSettings, 0, sizeof g_appSettings);
    SettingsStore store;
    store.WriteDefaults();

    std::string body;
    testserver::HttpTestServer server([&](const testserver::HttpRequest& r) {
        testserver::HttpReply reply;
        if (r.target.find(".INI") != std::string::npos)
            reply.body = "<?xml version=\"1.0\"?><SITE_LIST></SITE_LIST>";
        else
            reply.body = body;
        return reply;
    });
    testreg::SetString(HKEY_LOCAL_MACHINE, kKey + L"\\0\\0", L"IP", L"127.0.0.1");
    testreg::SetDword(HKEY_LOCAL_MACHINE, kKey + L"\\0\\0", L"port", server.port());
    store.Load();

    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = L"BenchWorkerWindow";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"bench", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);

    const std::string installed = HostPath(L"\\Windows\\packedEphemeris.ee");
    std::printf("%-10s %10s %10s %8s %12s %10s %14s %10s\n", "file", "worker ms", "view ms", "added", "install ms",
                "shot ms", "view own ms", "peak KiB");
    for (size_t size : {size_t(54562), size_t(20) * 1024 * 1024}) {
        body.assign(size, '\0');
        for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);

        // A fresh program per size, so that its peak belongs to this size.
        PROCESS_INFORMATION pi{};
        std::wstring line;
        if (!CreateProcessW(L"\\Windows\\Fixora.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            nullptr, &pi)) {
            std::fprintf(stderr, "bench_view_update: cannot start the program\n");
            return 1;
        }
        POINT tap{};
        auto deadline = Clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto all = device::user::ListWindows();
            if (const auto* b = Find(all, pi.dwProcessId, 206)) {
                tap = {(b->rect.left + b->rect.right) / 2, (b->rect.top + b->rect.bottom) / 2};
                break;
            }
            if (Clock::now() > deadline) {
                std::fprintf(stderr, "bench_view_update: no update button\n");
                TerminateProcess(pi.hProcess, 9);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));

        std::vector<double> worker, view, copy, shot;
        for (int i = 0; i < runs; ++i) {
            fs::remove(HostPath(L"\\Temp\\packedEphemeris.ee"));
            worker.push_back(WorkerRun(hwnd));
            // The install's own cost: the same durable copy the view makes.
            auto copyStart = Clock::now();
            CopyFileW(L"\\Temp\\packedEphemeris.ee", L"\\Windows\\bench-copy.ee", FALSE);
            copy.push_back(Ms(Clock::now() - copyStart));

            fs::remove(installed);
            std::string error;
            auto start = Clock::now();
            device::screen::StylusSend(device::screen::Stylus::Press, tap, &error);
            device::screen::StylusSend(device::screen::Stylus::Release, tap, &error);
            // Done: the file is whole, the progress dialog is gone, and a
            // screenshot came back, which the program composes after
            // painting what was invalid (the view, after the install). The
            // screenshot's own cost counts against the view.
            bool sawDialog = false;
            for (;;) {
                auto all = device::user::ListWindows();
                bool dialog = Find(all, pi.dwProcessId, 1006) != nullptr;
                sawDialog = sawDialog || dialog;
                if (Complete(installed, size) && !dialog) {
                    gdi::Surface shot;
                    if (!device::screen::Capture(&shot, &error))
                        std::fprintf(stderr, "bench_view_update: screenshot: %s\n", error.c_str());
                    break;
                }
                if (Clock::now() - start > std::chrono::seconds(60)) {
                    std::fprintf(stderr, "bench_view_update: the view's run did not finish\n");
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            view.push_back(Ms(Clock::now() - start));
            if (!sawDialog) std::fprintf(stderr, "bench_view_update: no progress dialog seen\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            // What the closing screenshot itself costs, with nothing to paint.
            gdi::Surface idle;
            auto shotStart = Clock::now();
            device::screen::Capture(&idle, &error);
            shot.push_back(Ms(Clock::now() - shotStart));
        }
        long peak = PeakKiB(pi.dwProcessId);
        HWND frame = FindWindowW(nullptr, L"Fixora");
        if (frame != nullptr) PostMessageW(frame, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(pi.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 9);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);

        double w = Median(worker), v = Median(view), c = Median(copy), s = Median(shot);
        std::printf("%-10zu %10.2f %10.2f %7.1f%% %12.2f %10.2f %14.2f %10ld\n", size, w, v,
                    w > 0 ? (v - w) * 100 / w : 0.0, c, s, v - w - c - s, peak);
    }
    DestroyWindow(hwnd);
    return 0;
}
