// devicectl host start|stop|status: the devicehost daemon of a device.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../host/include/hostlock.h"
#include "device.h"
#include "device_tray.h"
#include "verb.h"

namespace devicectl {
namespace {

namespace fs = std::filesystem;

// How long start waits for the services to load, and stop for them to
// unload; both are real seconds, whatever the device's time scale.
constexpr auto kStartLimit = std::chrono::seconds(60);
constexpr auto kStopLimit = std::chrono::seconds(60);

std::string HostBinary() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    return (fs::path(self).parent_path() / "devicehost").string();
}

bool IsDevice() {
    std::error_code ec;
    return fs::exists(device::RegistryFile(), ec);
}

int Start() {
    if (!IsDevice()) return Fail("not a device: " + device::Root() + " (run devicectl init first)");
    pid_t running = hostlock::RunningPid();
    if (running != 0)
        return Fail("a host already runs on this device" +
                    (running > 0 ? " (pid " + std::to_string(running) + ")" : std::string()));
    std::string binary = HostBinary();
    if (access(binary.c_str(), X_OK) != 0) return Fail("cannot find " + binary);
    // A start with no host running is the device's boot: as on a phone,
    // the tray comes up empty. A restarted service numbers its
    // notifications afresh and could never remove the old ones.
    if (!device::tray::Clear()) return Fail("cannot empty the tray in " + device::RunDir());

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return Fail(std::string("pipe: ") + std::strerror(errno));
    pid_t child = fork();
    if (child < 0) return Fail(std::string("fork: ") + std::strerror(errno));
    if (child == 0) {
        // The daemon: its own session, no terminal, the write end of the
        // pipe kept open across exec.
        setsid();
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
        }
        int readyFd = dup(pipeFds[1]);  // without close-on-exec
        std::string fdText = std::to_string(readyFd);
        std::string root = device::Root();
        execl(binary.c_str(), binary.c_str(), "--root", root.c_str(), "--ready-fd", fdText.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);

    // The first line says how the start went; end of file without one
    // means the host died before it could tell.
    std::string line;
    bool closed = false;
    auto deadline = std::chrono::steady_clock::now() + kStartLimit;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd pfd = {pipeFds[0], POLLIN, 0};
        int n = poll(&pfd, 1, 200);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        char buf[256];
        ssize_t got = read(pipeFds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            closed = true;
            break;
        }
        line.append(buf, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    // The daemon stays our child until we end; reap it now if it ended.
    // The pipe closes a moment before the process is gone, so a host that
    // closed it without a word is waited for.
    int status = 0;
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == 0 && closed && line.find('\n') == std::string::npos) {
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ended == 0 && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ended = waitpid(child, &status, WNOHANG);
        }
    }

    if (line.rfind("ready", 0) == 0) {
        std::printf("host started (pid %d)\n", static_cast<int>(child));
        return kOk;
    }
    if (line.rfind("error ", 0) == 0) {
        std::string why = line.substr(6);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        if (ended == 0) waitpid(child, &status, 0);
        return Fail(why);
    }
    if (ended == child) {
        if (WIFSIGNALED(status))
            return Fail("the host died before it was ready (signal " + std::to_string(WTERMSIG(status)) + ", " +
                        strsignal(WTERMSIG(status)) + "); see devicectl log");
        return Fail("the host ended before it was ready (exit status " + std::to_string(WEXITSTATUS(status)) +
                    "); see devicectl log");
    }
    kill(child, SIGTERM);
    if (closed) return Fail("the host closed its ready pipe without a word and was stopped");
    return Fail("the host did not get ready within " + std::to_string(kStartLimit.count()) + " s");
}

// Gone, or a zombie that only waits for its parent to reap it.
bool ProcessEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t paren = stat.rfind(')');
    if (!in.is_open() || paren == std::string::npos || paren + 2 >= stat.size()) return true;
    char state = stat[paren + 2];
    return state == 'Z' || state == 'X';
}

int Stop() {
    pid_t pid = hostlock::RunningPid();
    if (pid == 0) return Fail("the host is not running");
    auto deadline = std::chrono::steady_clock::now() + kStopLimit;
    // A host that holds the lock but has not written its pid yet is still
    // starting; give it a moment to say who it is.
    while (pid < 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pid = hostlock::RunningPid();
    }
    if (pid == 0) {
        std::printf("host stopped\n");
        return kOk;
    }
    if (pid < 0 || kill(pid, SIGTERM) != 0) return Fail("cannot signal the host");
    // The lock goes while the host's process ends: its files close a
    // moment before the process itself is gone, so both are waited for.
    while (hostlock::RunningPid() != 0 || !ProcessEnded(pid)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return Fail("the host (pid " + std::to_string(pid) + ") did not stop within " +
                        std::to_string(kStopLimit.count()) + " s");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("host stopped\n");
    return kOk;
}

int Status() {
    pid_t pid = hostlock::RunningPid();
    if (pid == 0) return Fail("the host is not running");
    if (pid < 0)
        std::printf("running (starting)\n");
    else
        std::printf("running (pid %d)\n", static_cast<int>(pid));
    return kOk;
}

int Run(const std::vector<std::string>& args);

const Verb kVerb = {"host", "the devicehost daemon (services host and scheduler): start, stop, status",
                    "host start|stop|status\n"
                    "  start   starts devicehost in the background; returns once its services are loaded\n"
                    "          (exit 1 when a host already runs on this device)\n"
                    "  stop    asks the host to end (services unloaded in order) and waits until it has\n"
                    "  status  prints whether the host runs (exit 0) or not (exit 1)",
                    Run};

int Run(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage(kVerb);
    if (args[0] == "start") return Start();
    if (args[0] == "stop") return Stop();
    if (args[0] == "status") return Status();
    return Usage(kVerb);
}

const VerbRegistration kRegistration(kVerb);

}  // namespace
}  // namespace devicectl
