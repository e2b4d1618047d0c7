// The worst unattended case: every stored server fails (a dead address,
// 401, 404, an empty file), the service's reminder time has come with
// automatic updates on, so that its tick makes one unattended start; then
// an hour of device time at a time scale with the services host running. Counts the requests
// at the servers, the runs, the notifications, and the CPU of the program
// and the host over that hour, beside the same hour when nothing is due.
//
//   bench_unattended [--scale N] [--minutes M]
//
// Needs root only if the loopback servers cannot bind (they use free ports
// on 127.0.0.1). Default: scale 60, 60 minutes (one real minute).
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "device_user.h"
#include "httpserver.h"
#include "registry_helpers.h"
#include "windows.h"
#include "proc_ticks.h"

namespace fs = std::filesystem;
using testserver::HttpReply;
using testserver::HttpRequest;
using testserver::HttpTestServer;

namespace {

const std::wstring kKey = L"\\Software\\Vessik\\Fixora";
std::string g_root;

std::string Ctl(const std::string& args) {
    std::string cmd = std::string(DEVICECTL_PATH) + " --root " + g_root + " " + args + " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

bool FreshDevice() {
    if (!g_root.empty()) {
        Ctl("host stop");
        fs::remove_all(g_root);
    }
    char tmpl[] = "/tmp/fixora-bench-unattended-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return false;
    g_root = tmpl;
    device::SetRoot(g_root);
    std::string error;
    if (!device::EnsureLayout(&error)) return false;
    Ctl("init --quiet --server 127.0.0.1");
    return fs::exists(g_root + "/fs/Windows/Fixora.exe");
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

std::string Log() {
    std::ifstream in(device::DebugLogFile(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

long ProgramPid() {
    for (const auto& w : device::user::ListWindows())
        if (w.parent == nullptr && w.text == L"Fixora") return static_cast<long>(w.pid);
    return -1;
}

bool WaitFor(const std::function<bool()>& pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void StartProgram(const wchar_t* verb) {
    PROCESS_INFORMATION pi{};
    std::wstring line = verb;
    if (CreateProcessW(L"\\Windows\\Fixora.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr,
                       &pi)) {
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

// The first run writes the settings and the service registration.
bool FirstRun() {
    StartProgram(L"90");
    if (!WaitFor([] { return testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curIP").has_value() && ProgramPid() > 0; },
                 20000))
        return false;
    long pid = ProgramPid();
    kill(static_cast<pid_t>(pid), SIGKILL);
    return WaitFor([] { return ProgramPid() < 0; }, 5000);
}

void SetEntry(int region, int server, uint16_t port) {
    std::wstring key = kKey + L"\\" + std::to_wstring(region) + L"\\" + std::to_wstring(server);
    testreg::SetString(HKEY_LOCAL_MACHINE, key, L"IP", L"127.0.0.1");
    testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"port", port);
}

void InstallFile(long ageSeconds) {
    std::string path = g_root + "/fs/Windows/packedEphemeris.ee";
    std::ofstream(path, std::ios::binary) << std::string(54562, 'e');
    // The device clock is the host's plus an offset: a fresh device has none.
    utimbuf t{};
    t.actime = t.modtime = time(nullptr) - ageSeconds;
    utime(path.c_str(), &t);
}

struct Hour {
    size_t runs = 0, requests401 = 0, requests404 = 0, requestsEmpty = 0, programNotes = 0, serviceNotes = 0,
           scheduledStarts = 0;
    long programTicks = 0, hostTicks = 0;
};

long HostPid() {
    std::string status = Ctl("host status");
    size_t p = status.find("pid ");
    return p == std::string::npos ? -1 : std::atol(status.c_str() + p + 4);
}

// One measured hour: `failing` sets the failing servers and an expired
// file, otherwise good data and nothing due.
bool Measure(bool failing, double scale, int minutes, Hour* out) {
    HttpTestServer unauthorized([](const HttpRequest&) { return testserver::Unauthorized(); });
    HttpTestServer missing([](const HttpRequest&) {
        HttpReply r;
        r.status = 404;
        return r;
    });
    HttpTestServer empty([](const HttpRequest&) { return HttpReply{}; });
    if (!FreshDevice() || !FirstRun()) return false;
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey.c_str(), 0, 0, &k) == ERROR_SUCCESS) {
        RegDeleteKeyW(k, L"SNTP");
        RegCloseKey(k);
    }
    SetEntry(0, 0, 1);  // nothing listens on port 1
    SetEntry(0, 1, unauthorized.port());
    SetEntry(1, 0, missing.port());
    SetEntry(1, 1, empty.port());
    testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"curRegion", 0);
    testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"curIP", 0);
    testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", 1);
    testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"remind", 1);
    InstallFile(failing ? 4 * 86400 : 60);
    if (failing) {
        // The reminder time has come: the service's first tick arms the
        // unattended start, as when the data ran out with updates on.
        SYSTEMTIME due;
        GetSystemTime(&due);
        wchar_t text[32];
        std::swprintf(text, 32, L"%04d%02d%02d%02d%02d%02d", due.wYear, due.wMonth, due.wDay, due.wHour, due.wMinute,
                      due.wSecond);
        testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"RemindTime", text);
    }
    Ctl("clock scale " + std::to_string(scale));
    Ctl("host start");
    long host = HostPid();
    if (host < 0 || !WaitFor([] { return Log().find("(CORVEL) IOCTL_SERVICE_STARTED") != std::string::npos; }, 20000))
        return false;
    size_t logFrom = Log().size();
    long host0 = CpuTicks(host);
    if (!failing) StartProgram(L"90");
    auto start = std::chrono::steady_clock::now();
    // The scheduler starts the program about a tick and 30 s on.
    if (!WaitFor([] { return ProgramPid() > 0; }, static_cast<int>(200 * 1000 / scale) + 20000)) return false;
    long program = ProgramPid();
    std::this_thread::sleep_until(start + std::chrono::milliseconds(static_cast<long>(minutes * 60 * 1000 / scale)));
    // From the program's start: the unattended start is part of the hour.
    long program0 = 0;
    out->programTicks = CpuTicks(program) - program0;
    out->hostTicks = CpuTicks(host) - host0;
    std::string log = Log().substr(logFrom);
    out->runs = Count(log, "new thread: FetchEE()");
    out->scheduledStarts = Count(log, "CFixoraView::OnStartFetch()");
    out->serviceNotes = Count(log, "(CORVEL) add notify-ID");
    out->programNotes = testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID").value_or(6500) - 6500;
    out->requests401 = unauthorized.Requests().size();
    out->requests404 = missing.Requests().size();
    out->requestsEmpty = empty.Requests().size();
    kill(static_cast<pid_t>(program), SIGKILL);
    Ctl("host stop");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    double scale = 60;
    int minutes = 60;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--scale") scale = std::atof(argv[i + 1]);
        if (a == "--minutes") minutes = std::atoi(argv[i + 1]);
    }
    long hz = sysconf(_SC_CLK_TCK);
    std::printf("every stored server failing, one unattended start, %d min of device time at scale %g (%d cores)\n",
                minutes, scale, static_cast<int>(std::thread::hardware_concurrency()));
    Hour failing, idle;
    if (!Measure(true, scale, minutes, &failing) || !Measure(false, scale, minutes, &idle)) {
        std::fprintf(stderr, "the device did not come up\n");
        return 1;
    }
    fs::remove_all(g_root);
    auto ms = [hz](long ticks) { return ticks * 1000.0 / static_cast<double>(hz); };
    std::printf("  stored servers 4 (dead address, 401, 404, empty file)\n");
    std::printf("  runs %zu, starts handled %zu\n", failing.runs, failing.scheduledStarts);
    std::printf("  requests: 401 server %zu, 404 server %zu, empty-file server %zu\n", failing.requests401,
                failing.requests404, failing.requestsEmpty);
    std::printf("  failure notifications %zu, service reminders %zu\n", failing.programNotes, failing.serviceNotes);
    std::printf("  CPU over the hour: program %.0f ms, host %.0f ms\n", ms(failing.programTicks),
                ms(failing.hostTicks));
    std::printf("idle hour (valid data, nothing due): program %.0f ms, host %.0f ms, runs %zu\n", ms(idle.programTicks),
                ms(idle.hostTicks), idle.runs);
    return 0;
}
