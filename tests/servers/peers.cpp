#include "peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "httpserver.h"
#include "sntpserver.h"

namespace testserver {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the X's in place, so it gets a writable, zero-terminated copy of the template.
// Returns "" when no directory could be made.
std::string MakeTempDir(const char* tag) {
    std::string tmpl = std::string("/tmp/fixora-") + tag + "-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char* d = mkdtemp(buf.data());
    return d ? d : "";
}

// Starts argv with stdin from inputFile (or /dev/null) and output to logFile.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& logFile, const std::string& inputFile = "") {
    // Everything the child needs is ready before the fork: a threaded
    // process may only make plain system calls in the child.
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the fork; execv wants a null-terminated
    // array of them.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const char* input = inputFile.empty() ? "/dev/null" : inputFile.c_str();
    const char* log = logFile.c_str();
    pid_t pid = fork();
    // The parent leaves here with the child's pid, or -1 when fork failed. What follows runs in
    // the child.
    if (pid != 0) return pid;
    int in = open(input, O_RDONLY);
    int out = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in >= 0) dup2(in, 0);
    if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
    }
    // A process group of its own keeps signals sent to the test's group, such as Ctrl-C in a
    // terminal, away from the child; Stop() has to end it.
    setpgid(0, 0);
    execv(args[0], args.data());
    // _exit skips the exit handlers and stdio buffers copied from the parent, which exit() would
    // run and flush a second time.
    _exit(127);
}

// Asks with SIGTERM, polls for about 2 s (100 times 20 ms), then kills and waits, so that no
// zombie remains. The guard matters: kill() with 0 signals the caller's own group, and with -1
// every process it may signal.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A true result also reaps the child, so its exit status is gone and a second call returns false.
bool Exited(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == pid; }

bool CanConnect(const std::string& ip, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    close(fd);
    return ok;
}

// True when chrony itself answers at ip:123. It serves stratum 8 (its
// configuration says so); our own SNTP responders never do, so one of theirs
// that holds the address already is not taken for it.
bool ChronyAnswers(const std::string& ip) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(123);
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    // 0x23 is 00 100 011 in bits: leap 0, version 4, mode 3 (client).
    unsigned char req[48] = {0x23};
    req[47] = 1;
    sendto(fd, req, sizeof(req), 0, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    pollfd p{fd, POLLIN, 0};
    // The reply overwrites the request, and byte 1 is its stratum. A silent address costs the full
    // 200 ms, which also paces the caller's retry loop.
    bool ok = poll(&p, 1, 200) > 0 && recv(fd, req, sizeof(req), 0) >= 48 && req[1] == 8;
    close(fd);
    return ok;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Both ends are included. The generator is seeded once per process, with the pid mixed in so that
// test processes started in the same second draw differently.
int RandomIndex(int from, int to) {
    static std::mt19937 rng(static_cast<unsigned>(getpid() ^ time(nullptr)));
    return std::uniform_int_distribution<int>(from, to)(rng);
}

}  // namespace

// The fixed directories come before those of PATH, since an ordinary user's PATH often lacks the
// sbin ones. The first executable match wins, and "" means none.
std::string FindProgram(const std::string& name) {
    std::vector<std::string> dirs = {"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    if (const char* path = std::getenv("PATH")) {
        std::string p = path;
        size_t start = 0;
        // For "/a:/b" the first round adds "/a" and moves start to 3; the second finds no colon,
        // adds "/b" and ends.
        while (start <= p.size()) {
            size_t end = p.find(':', start);
            dirs.push_back(p.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    for (const auto& d : dirs) {
        std::string full = d + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
    }
    return {};
}

bool HaveProgram(const std::string& name) { return !FindProgram(name).empty(); }

// Each byte is Generated() of its offset in the file, so the block size leaves no trace in the
// content. A size of 150000 is written as 65536, 65536 and 18928 bytes.
bool NginxPeer::WriteGenerated(const std::string& path, uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 16);
    for (uint64_t done = 0; done < size;) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - done));
        for (size_t i = 0; i < n; ++i) block[i] = Generated(done + i);
        out.write(block.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    return static_cast<bool>(out);
}

NginxPeer::NginxPeer(const std::map<std::string, std::string>& files, const std::string& user,
                     const std::string& password, uint16_t port, unsigned limitRate) {
    std::string nginx = FindProgram("nginx");
    std::string openssl = FindProgram("openssl");
    if (nginx.empty() || openssl.empty()) {
        error_ = "nginx or openssl not installed";
        return;
    }
    dir_ = MakeTempDir("nginx");
    if (dir_.empty()) {
        error_ = "mkdtemp failed";
        return;
    }
    std::error_code ec;
    fs::create_directories(dir_ + "/www/clm", ec);
    fs::create_directories(dir_ + "/tmp", ec);
    for (const auto& [path, content] : files) {
        fs::create_directories(fs::path(dir_ + "/www/" + path).parent_path(), ec);
        std::ofstream(dir_ + "/www/" + path, std::ios::binary) << content;
    }
    // The password goes to openssl on its standard input, never on a
    // command line.
    {
        std::ofstream(dir_ + "/password.txt") << password << "\n";
        chmod((dir_ + "/password.txt").c_str(), 0600);
        pid_t p = Spawn({openssl, "passwd", "-apr1", "-stdin"}, dir_ + "/hash.txt", dir_ + "/password.txt");
        int status = 0;
        waitpid(p, &status, 0);
        fs::remove(dir_ + "/password.txt", ec);
        std::string hash = Slurp(dir_ + "/hash.txt");
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || hash.rfind("$apr1$", 0) != 0) {
            error_ = "openssl passwd failed: " + hash;
            return;
        }
        std::ofstream(dir_ + "/htpasswd") << user << ":" << hash << "\n";
    }
    for (int attempt = 0; attempt < 8 && pid_ <= 0; ++attempt) {
        ip_ = "127.0.0." + std::to_string(RandomIndex(2, 254));
        port_ = port != 0 ? port : static_cast<uint16_t>(RandomIndex(20000, 40000));
        // Someone else's server there would pass for ours.
        if (CanConnect(ip_, port_)) continue;
        std::ofstream conf(dir_ + "/nginx.conf", std::ios::trunc);
        conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
             << "pid " << dir_ << "/nginx.pid;\nerror_log " << dir_ << "/error.log;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n  access_log " << dir_ << "/access.log;\n"
             << "  client_body_temp_path " << dir_ << "/tmp/body;\n  proxy_temp_path " << dir_ << "/tmp/proxy;\n"
             << "  fastcgi_temp_path " << dir_ << "/tmp/fcgi;\n  uwsgi_temp_path " << dir_ << "/tmp/uwsgi;\n"
             << "  scgi_temp_path " << dir_ << "/tmp/scgi;\n  sendfile on;\n  keepalive_timeout 30;\n"
             << "  server {\n    listen " << ip_ << ":" << port_ << ";\n    root " << dir_ << "/www;\n"
             << "    location /clm/ {\n"
             << (limitRate ? "      limit_rate " + std::to_string(limitRate) + ";\n" : std::string())
             << "      auth_basic \"clm\";\n      auth_basic_user_file " << dir_ << "/htpasswd;\n    }\n  }\n}\n";
        conf.close();
        pid_t pid = Spawn({nginx, "-p", dir_, "-c", dir_ + "/nginx.conf"}, dir_ + "/nginx.out");
        for (int i = 0; i < 150; ++i) {
            if (CanConnect(ip_, port_)) {
                pid_ = pid;
                break;
            }
            if (Exited(pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (pid_ <= 0) {
            Stop(pid);
            error_ = Slurp(dir_ + "/error.log") + Slurp(dir_ + "/nginx.out");
        }
    }
}

NginxPeer::~NginxPeer() {
    Stop(pid_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// Works like the nginx start, but takes an address that could be bound a moment ago and waits for
// an NTP reply instead of a TCP connection.
ChronyPeer::ChronyPeer() {
    std::string chronyd = FindProgram("chronyd");
    if (chronyd.empty()) {
        error_ = "chronyd not installed";
        return;
    }
    dir_ = MakeTempDir("chrony");
    for (int attempt = 0; attempt < 8 && pid_ <= 0; ++attempt) {
        // An address nobody holds now; chrony cannot say when its bind fails.
        ip_ = FreeLoopbackAddress(123);
        if (ip_.empty()) break;
        std::ofstream conf(dir_ + "/chrony.conf", std::ios::trunc);
        // No sources: it serves its own clock, which is the host's.
        conf << "bindaddress " << ip_ << "\nport 123\nallow 127.0.0.0/8\nlocal stratum 8\ncmdport 0\n"
             << "pidfile " << dir_ << "/chronyd.pid\n";
        conf.close();
        // -x: never touch the host clock.
        pid_t pid = Spawn({chronyd, "-x", "-d", "-u", "root", "-f", dir_ + "/chrony.conf"}, dir_ + "/chronyd.out");
        // With -d chronyd stays in the foreground, so pid remains valid. The loop needs no sleep:
        // an unanswered probe waits 200 ms itself, about 10 s in all.
        for (int i = 0; i < 50; ++i) {
            if (ChronyAnswers(ip_)) {
                pid_ = pid;
                break;
            }
            if (Exited(pid)) break;
        }
        if (pid_ <= 0) {
            Stop(pid);
            error_ = Slurp(dir_ + "/chronyd.out");
        }
    }
}

ChronyPeer::~ChronyPeer() {
    Stop(pid_);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

}  // namespace testserver
