// The device root and the layout of a device image.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "device.h"

namespace device {

namespace {

std::mutex g_rootMutex;
std::string g_root;
bool g_rootSet = false;
std::atomic<uint64_t> g_rootGeneration{1};

// Children and helpers may run from another folder, so the root is kept
// absolute; symlinks are left as the user gave them.
std::string Absolute(const std::string& path) {
    std::string p = path.empty() ? std::string(".") : path;
    if (p[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) p = std::string(cwd) + "/" + p;
    }
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

std::string DefaultRoot() {
    const char* env = std::getenv("DEVICE_ROOT");
    if (env != nullptr && *env != '\0') return env;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/fixora-device";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') home = "/tmp";
    return std::string(home) + "/.local/share/fixora-device";
}

bool MakeDir(const std::string& path, std::string* error) {
    if (mkdir(path.c_str(), 0755) == 0) return true;
    int err = errno;
    struct stat st;
    if (err == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    if (error != nullptr) *error = "cannot create " + path + ": " + std::strerror(err == EEXIST ? ENOTDIR : err);
    return false;
}

}  // namespace

void SetRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = Absolute(root);
    g_rootSet = true;
    g_rootGeneration.fetch_add(1);
}

uint64_t RootGeneration() {
    // The default root is settled first, so that it counts as generation 1.
    Root();
    return g_rootGeneration.load();
}

const std::string& Root() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    if (!g_rootSet) {
        g_root = Absolute(DefaultRoot());
        g_rootSet = true;
    }
    return g_root;
}

std::string RegistryFile() { return Root() + "/registry.db"; }
std::string FsDir() { return Root() + "/fs"; }
std::string RunDir() { return Root() + "/run"; }
std::string DebugLogFile() { return Root() + "/debug.log"; }

bool EnsureLayout(std::string* error) {
    const std::string root = Root();
    // The parents of a fresh root may be missing too.
    for (size_t pos = 1; (pos = root.find('/', pos)) != std::string::npos; ++pos) {
        std::string parent = root.substr(0, pos);
        struct stat st;
        if (stat(parent.c_str(), &st) != 0 && !MakeDir(parent, error)) return false;
    }
    for (const std::string& dir : {root, root + "/fs", root + "/fs/Windows", root + "/fs/Temp", root + "/run"})
        if (!MakeDir(dir, error)) return false;
    return true;
}

}  // namespace device
