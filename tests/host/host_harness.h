// Running the device's tools from a test, and waiting with a deadline.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "hostlock.h"
#include "process_end.h"
#include "temp_device.h"
#include "wait_for.h"

namespace hosttest {

using ::WaitFor;

struct ToolResult {
    int status = -1;
    std::string output;  // standard output and error together
};

// Every host a test started, in order, for the device to check how each
// ended.
inline std::vector<pid_t>& StartedHosts() {
    static std::vector<pid_t> pids;
    return pids;
}

// Runs devicectl with the test's device root. Arguments are passed
// without a shell, so nothing in them is interpreted.
inline ToolResult Devicectl(const std::vector<std::string>& args) {
    const bool hostStart = args.size() == 2 && args[0] == "host" && args[1] == "start";
    // The host outlives the tool; this process adopts it to see its end.
    if (hostStart) procend::AdoptOrphans();
    // Everything is allocated before the fork: the test process has
    // threads, and the child may only exec.
    std::vector<std::string> all = {DEVICECTL_PATH, "--root", device::Root()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    ToolResult result;
    if (pipe(pipeFds) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(DEVICECTL_PATH, argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    size_t at = result.output.find("host started (pid ");
    if (hostStart && result.status == 0 && at != std::string::npos)
        StartedHosts().push_back(static_cast<pid_t>(std::stol(result.output.substr(at + 18))));
    return result;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Whether a process runs; one that ended but was not reaped yet (its
// parent, the tool, is gone) does not.
inline bool Alive(pid_t pid) {
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    return stat[paren + 2] != 'Z' && stat[paren + 2] != 'X';
}

// Copies a built file into the device.
inline void Install(const std::string& built, const std::string& relativeUnderFs) {
    namespace fs = std::filesystem;
    fs::path target = fs::path(device::FsDir()) / relativeUnderFs;
    fs::create_directories(target.parent_path());
    fs::copy_file(built, target, fs::copy_options::overwrite_existing);
}

// A device made by devicectl init, with the stand-in program installed as
// \Windows\Fixora.exe; the host is stopped at the end, by force if need be,
// and every host started on it must have ended by its own exit.
class HostDevice : public TempDevice {
public:
    HostDevice() {
        StartedHosts().clear();
        ToolResult init = Devicectl({"init", "--quiet"});
        if (init.status != 0) throw std::runtime_error("devicectl init: " + init.output);
        Install(STANDIN_PATH, "Windows/Fixora.exe");
    }
    ~HostDevice() {
        if (hostlock::RunningPid() != 0) {
            ToolResult stop = Devicectl({"host", "stop"});
            pid_t pid = hostlock::RunningPid();
            if (stop.status != 0 && pid > 0) procend::Kill(pid);
        }
        for (pid_t pid : StartedHosts()) EXPECT_TRUE(procend::EndedByExit("devicehost", pid));
        StartedHosts().clear();
    }

    // What the stand-in recorded: one line per start, its command line.
    std::vector<std::string> Starts() const { return Lines(ReadFile(device::FsDir() + "/Temp/standin.log")); }
};

}  // namespace hosttest
