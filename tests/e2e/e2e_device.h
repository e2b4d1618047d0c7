// A fresh device driven from outside as its user would: the real program
// and service, devicehost, devicectl for every touch, and the program's
// peers on loopback (nginx or our scripted server on port 80, as server
// entries from a site list have, and chrony on port 123).
#pragma once

#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "httpserver.h"
#include "peers.h"
#include "process_end.h"
#include "registry_helpers.h"
#include "sntpserver.h"
#include "temp_device.h"
#include "wait_for.h"
#include "windows.h"

namespace e2e {

using ::WaitFor;

using namespace std::chrono_literals;

inline const std::wstring kSettings = L"\\Software\\Vessik\\Fixora";
inline const std::string kUser = "VessikGPSAid";
inline const std::string kSiteList = "CLM_SITE_LIST_UPDATE.INI";
inline const std::string kEphemeris = "packedEphemeris.ee";

struct ToolResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Runs devicectl on the test's device, without a shell. Its output goes
// to a file, not a pipe: a program it starts keeps what it inherited open.
inline ToolResult Devicectl(const std::vector<std::string>& args) {
    // Everything is allocated before the fork: the child may only exec.
    std::vector<std::string> all = {DEVICECTL_PATH, "--root", device::Root()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    ToolResult result;
    char name[] = "/tmp/fixora-e2e-out-XXXXXX";
    int out = mkstemp(name);
    if (out < 0) return result;
    unlink(name);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        close(out);
        execv(DEVICECTL_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    lseek(out, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
    close(out);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool Alive(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

// Bytes of a generated ephemeris file; `seed` tells two apart.
inline std::string EphemerisBytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = 2463534242u ^ seed;
    for (auto& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

// A site list whose one region, for the default country, holds `servers`,
// and a second region for DE holding `deServers`.
inline std::string SiteListXml(const std::vector<std::string>& servers, const std::vector<std::string>& deServers = {},
                               const std::string& date = "YEAR=\"2026\" MONTH=\"12\" DAY=\"20\"") {
    std::string xml = "<?xml version=\"1.0\"?>\n<SITE_LIST>\n  <DATE " + date + "/>\n";
    auto region = [&](const char* name, const char* priority, const char* countries,
                      const std::vector<std::string>& list) {
        xml += std::string("  <REGION NAME=\"") + name + "\" PRIORITY=\"" + priority + "\" COUNTRYLIST=\"" + countries +
               "\">\n    <LIST>";
        for (const auto& s : list) xml += "<SERVER>" + s + "</SERVER>";
        xml += "</LIST>\n  </REGION>\n";
    };
    region("NA", "NA", "US CA", servers);
    if (!deServers.empty()) region("EU", "EU", "DE FR", deServers);
    return xml + "</SITE_LIST>\n";
}

// A random loopback address 127.0.0.N, as the other peers choose theirs.
inline std::string RandomLoopback() {
    // Seeded apart from the peers' own generators, which would pick the
    // same addresses in the same order.
    static std::mt19937 rng(std::random_device{}());
    return "127.0.0." + std::to_string(std::uniform_int_distribution<int>(2, 254)(rng));
}

// A loopback address where nothing serves TCP port 80, held for as long
// as this lives: a socket bound there that never listens, so a connection
// is refused at once, and no other test's server (ours set SO_REUSEADDR,
// this one does not) can take the address meanwhile.
class DeadAddress {
public:
    DeadAddress() {
        for (int attempt = 0; attempt < 50 && fd_ < 0; ++attempt) {
            std::string ip = RandomLoopback();
            int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(80);
            inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
                fd_ = fd;
                ip_ = ip;
            } else if (fd >= 0) {
                close(fd);
            }
        }
    }
    ~DeadAddress() { Release(); }
    DeadAddress(const DeadAddress&) = delete;
    DeadAddress& operator=(const DeadAddress&) = delete;

    bool ok() const { return !ip_.empty(); }
    const std::string& ip() const { return ip_; }
    // Gives the address up, for a server that comes back there.
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    std::string ip_;
};

// Our scripted server on port 80 of a loopback address of its own, with
// the device's account, serving the two files until a fault is set.
class ScriptedServer {
public:
    // PortalPage: a network's login page, 200 for every address.
    // TrickleBody: the ephemeris file at one byte a second.
    enum class Fault { None, WrongPassword, NoEphemeris, StallInBody, PortalPage, TrickleBody };

    ScriptedServer(std::string password, std::string ee, std::string siteList, const std::string& ip = "")
        : password_(std::move(password)), ee_(std::move(ee)), siteList_(std::move(siteList)) {
        for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
            std::string where = ip.empty() ? RandomLoopback() : ip;
            try {
                server_ = std::make_unique<testserver::HttpTestServer>(
                    [this](const testserver::HttpRequest& r) { return Reply(r); }, where, 80);
            } catch (const std::exception&) {
                if (!ip.empty()) break;
            }
        }
    }
    bool ok() const { return server_ != nullptr; }
    const std::string& ip() const { return server_->ip(); }
    void SetFault(Fault f) {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = f;
    }
    void SetSiteList(std::string xml) {
        std::lock_guard<std::mutex> lock(mutex_);
        siteList_ = std::move(xml);
    }
    void SetEphemeris(std::string ee) {
        std::lock_guard<std::mutex> lock(mutex_);
        ee_ = std::move(ee);
    }
    std::vector<testserver::HttpRequest> Requests() const { return server_->Requests(); }

private:
    testserver::HttpReply Reply(const testserver::HttpRequest& r) {
        std::lock_guard<std::mutex> lock(mutex_);
        testserver::HttpReply reply;
        if (fault_ == Fault::PortalPage) {
            reply.body = "<html><body><a href=\"/login\">Log in to use this network</a></body></html>";
            reply.headers.push_back("Content-Type: text/html");
            return reply;
        }
        std::string password = fault_ == Fault::WrongPassword ? password_ + "x" : password_;
        if (!testserver::HasBasicAuth(r, kUser, password)) return testserver::Unauthorized();
        if (r.target == "/clm/" + kSiteList) {
            reply.body = siteList_;
        } else if (r.target == "/clm/" + kEphemeris && fault_ != Fault::NoEphemeris) {
            reply.body = ee_;
            if (fault_ == Fault::StallInBody) {
                reply.stallAfter = ee_.size() / 2;
                reply.stallMs = 60000;
            } else if (fault_ == Fault::TrickleBody) {
                reply.pieceSize = 1;
                reply.pieceGapMs = 1000;
            }
        } else {
            reply.status = 404;
            reply.body = "not found";
        }
        return reply;
    }

    std::mutex mutex_;
    std::string password_, ee_, siteList_;
    Fault fault_ = Fault::None;
    std::unique_ptr<testserver::HttpTestServer> server_;
};

// The device, its program and its services host. Everything it started is
// ended when it goes, by force if need be; what ended before that must have
// ended by its own exit (or by the test's Kill), and so must every host.
class Device : public TempDevice {
public:
    // server: the first-run download server; sntp: the SNTP server.
    Device(const std::string& password, const std::string& server, const std::string& sntp) {
        // Programs and hosts outlive devicectl; this process adopts them.
        procend::AdoptOrphans();
        std::string pwFile = root() + "/../" + std::filesystem::path(root()).filename().string() + ".pw";
        { std::ofstream(pwFile) << password << "\n"; }
        chmod(pwFile.c_str(), 0600);
        ToolResult init =
            Devicectl({"init", "--quiet", "--password-file", pwFile, "--server", server, "--sntp-server", sntp});
        std::filesystem::remove(pwFile);
        if (init.status != 0) throw std::runtime_error("devicectl init: " + init.output);
        if (!std::filesystem::exists(device::FsDir() + "/Windows/Fixora.exe"))
            throw std::runtime_error("the program was not installed");
    }
    ~Device() {
        // Asked before anything is ended here: a program that is already
        // gone ended on its own, and how is checked below.
        std::vector<pid_t> ended;
        for (pid_t pid : started_)
            if (!Alive(pid)) ended.push_back(pid);
        auto endedAlready = [&](pid_t pid) { return std::find(ended.begin(), ended.end(), pid) != ended.end(); };
        // A crashed program may leave its windows in the table.
        for (pid_t pid : ProgramPids())
            if (!endedAlready(pid)) procend::Kill(pid);
        for (pid_t pid : started_)
            if (!endedAlready(pid)) procend::Kill(pid);
        if (Devicectl({"host", "status"}).status == 0) Devicectl({"host", "stop"});
        for (pid_t pid : started_) EXPECT_TRUE(procend::EndedByExit("Fixora.exe", pid, 10s, true));
        for (pid_t pid : hosts_) EXPECT_TRUE(procend::EndedByExit("devicehost", pid));
    }

    // Ends a process of the device on purpose, as a power cut would.
    int Kill(pid_t pid) { return procend::Kill(pid); }

    // Starts \Windows\Fixora.exe with these arguments, as the shell would.
    pid_t StartProgram(const std::vector<std::string>& args = {}) {
        std::vector<std::string> all = {"run", "--detach", "\\Windows\\Fixora.exe"};
        all.insert(all.end(), args.begin(), args.end());
        ToolResult r = Devicectl(all);
        pid_t pid = r.status == 0 ? static_cast<pid_t>(std::atol(r.output.c_str())) : -1;
        if (pid > 0) started_.push_back(pid);
        return pid;
    }
    // Starts the program with no verb and waits for its visible frame.
    bool StartVisible() {
        if (StartProgram() <= 0) return false;
        return WaitFor([&] { return Control(206).has_value(); }, 20s);
    }
    bool StartHost() {
        ToolResult start = Devicectl({"host", "start"});
        if (start.status != 0) return false;
        size_t at = start.output.find("host started (pid ");
        if (at != std::string::npos) hosts_.push_back(static_cast<pid_t>(std::stol(start.output.substr(at + 18))));
        return WaitFor([&] { return DebugLog().find("(CORVEL) IOCTL_SERVICE_STARTED") != std::string::npos; }, 20s);
    }

    // Every process whose windows belong to the program.
    std::vector<pid_t> ProgramPids() const {
        std::vector<pid_t> pids;
        for (const auto& w : device::user::ListWindows())
            if (IsProgram(w) && std::find(pids.begin(), pids.end(), static_cast<pid_t>(w.pid)) == pids.end())
                pids.push_back(static_cast<pid_t>(w.pid));
        return pids;
    }
    static bool IsProgram(const device::user::WindowInfo& w) {
        std::wstring image = w.image;
        for (auto& c : image) c = static_cast<wchar_t>(towlower(c));
        return image.size() >= 10 && image.compare(image.size() - 10, 10, L"fixora.exe") == 0;
    }
    // The program's frame: its top-level window titled Fixora.
    std::optional<device::user::WindowInfo> Frame() const {
        for (const auto& w : device::user::ListWindows())
            if (w.parent == nullptr && IsProgram(w) && w.text == L"Fixora") return w;
        return std::nullopt;
    }
    // A visible control of the program by id, in any of its windows.
    std::optional<device::user::WindowInfo> Control(int id) const {
        for (const auto& w : device::user::ListWindows())
            if (w.parent != nullptr && IsProgram(w) && w.id == id && w.visible) return w;
        return std::nullopt;
    }
    // A control of the program by id, shown or not (the view paints the
    // texts of hidden ones itself).
    std::optional<device::user::WindowInfo> AnyControl(int id) const {
        for (const auto& w : device::user::ListWindows())
            if (w.parent != nullptr && IsProgram(w) && w.id == id) return w;
        return std::nullopt;
    }
    std::wstring Text(int id) const {
        auto c = AnyControl(id);
        return c ? c->text : L"";
    }
    // Waits until the program's frame is the foreground window: its
    // update button acts only while the program is in front.
    bool WaitFront(std::chrono::milliseconds limit = 5s) const {
        return WaitFor(
            [&] {
                auto f = Frame();
                return f && GetForegroundWindow() == f->hwnd;
            },
            limit);
    }
    // Taps the middle of a visible control; false when it is not there.
    bool Tap(int id) {
        auto c = Control(id);
        if (!c) return false;
        int x = (c->rect.left + c->rect.right) / 2;
        int y = (c->rect.top + c->rect.bottom) / 2;
        return Devicectl({"tap", std::to_string(x), std::to_string(y)}).status == 0;
    }

    // Waits for a debug-log line holding `text`, written after `from` bytes.
    bool WaitLog(const std::string& text, size_t from, std::chrono::milliseconds limit) const {
        return WaitFor([&] { return LogSince(from).find(text) != std::string::npos; }, limit);
    }
    std::string LogSince(size_t from) const {
        std::string log = DebugLog();
        return from < log.size() ? log.substr(from) : std::string();
    }
    size_t LogSize() const { return DebugLog().size(); }

    std::string Installed() const { return ReadFile(device::FsDir() + "/Windows/" + kEphemeris); }
    bool HasInstalled() const { return std::filesystem::exists(device::FsDir() + "/Windows/" + kEphemeris); }
    std::optional<DWORD> Setting(const wchar_t* name) const {
        return testreg::GetDword(HKEY_LOCAL_MACHINE, kSettings, name);
    }
    std::wstring SettingText(const wchar_t* name) const {
        return testreg::GetString(HKEY_LOCAL_MACHINE, kSettings, name).value_or(L"");
    }
    // The stored network time (ms since the GPS epoch) as Unix ms.
    std::optional<int64_t> NetworkTimeUnixMs() const {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kSettings + L"\\SNTP").c_str(), 0, 0, &key) != ERROR_SUCCESS)
            return std::nullopt;
        uint8_t raw[8] = {};
        DWORD type = 0, size = sizeof(raw);
        LONG r = RegQueryValueExW(key, L"SNTPtime", nullptr, &type, raw, &size);
        RegCloseKey(key);
        if (r != ERROR_SUCCESS || type != REG_BINARY || size != 8) return std::nullopt;
        uint64_t ms = 0;
        for (int i = 7; i >= 0; --i) ms = (ms << 8) | raw[i];
        return static_cast<int64_t>(ms) + 315964800000LL;  // 1980-01-06 in Unix ms
    }
    // The settings a user chose: what a fault must leave alone.
    std::map<std::wstring, DWORD> Options() const {
        std::map<std::wstring, DWORD> o;
        for (const wchar_t* name : {L"auto", L"remind", L"actSync"}) o[name] = Setting(name).value_or(~0u);
        return o;
    }

    // The screen now, through devicectl screenshot.
    bool Screenshot(const std::string& name, gdi::Surface* shot) const {
        std::string path = root() + "/" + name + ".png";
        ToolResult r = Devicectl({"screenshot", path});
        std::string error;
        return r.status == 0 && device::screen::ReadPng(path, shot, &error);
    }

private:
    std::vector<pid_t> started_;
    std::vector<pid_t> hosts_;
};

// Runs as root only: the servers use ports 80 and 123.
inline bool CanRunPeers(std::string* why) {
    if (geteuid() != 0) {
        *why = "needs root for ports 80 and 123";
        return false;
    }
    for (const char* p : {"nginx", "chronyd", "openssl"})
        if (!testserver::HaveProgram(p)) {
            *why = std::string(p) + " not installed";
            return false;
        }
    return true;
}

}  // namespace e2e
