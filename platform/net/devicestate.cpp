// The network and radio state files of the device root. Written whole
// beside their place and renamed, so a reader never sees half a file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "device.h"
#include "devicenet.h"

namespace devicenet {
namespace {

// Collects the key=value lines of a state file into pairs. A file that can't be opened sets
// *exists to false and still returns true, so callers fall back to their defaults. When a key
// comes twice, the last line wins.
bool ReadPairs(const std::string& path, std::map<std::string, std::string>* pairs, bool* exists, std::string* error) {
    std::ifstream in(path);
    *exists = in.good();
    if (!*exists) return true;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' splits the line: "a=b=c" gives key "a" and value "b=c", and "a="
        // gives an empty value.
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            if (error) *error = path + ":" + std::to_string(number) + ": no '='";
            return false;
        }
        (*pairs)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

// Writes text to a temporary file in the same directory, then renames it over path. rename swaps
// the name in one step only within a file system, so the temporary must not move elsewhere. On
// failure the temporary is removed and the old file stays as it was.
bool WriteWhole(const std::string& path, const std::string& text, std::string* error) {
    static std::atomic<unsigned> counter{0};
    // The process id keeps processes apart and the atomic counter keeps threads apart, for example
    // network.conf.tmp1234-1 and network.conf.tmp1234-2.
    std::string tmp = path + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(++counter);
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << text;
        // Pushes buffered text out now, so that a failed write, such as on a full disk, shows in
        // the check below and not after the rename.
        out.flush();
        if (!out) {
            if (error) *error = "cannot write " + tmp;
            std::remove(tmp.c_str());
            return false;
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        if (error) *error = "cannot replace " + path;
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// Accepts a number only if the whole text is used. Base 0 lets the prefix choose: "0x10" is 16,
// "16" is 16 and "010" is octal 8. "200ms" stops at 'm' and is refused. *value is untouched on
// failure.
bool ParseNumber(const std::string& text, DWORD* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFul) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

// Held while a writer reads, changes and replaces a state file.
class StateLock {
public:
    // Blocks until every other holder has let go. The lock sits on its own file because
    // network.conf and radio.conf are replaced by renames, and a lock on one of them would stay
    // with the replaced file. Each StateLock opens the file anew, so it also excludes other
    // threads of this process, and a thread that takes a second one for the same root waits for
    // itself.
    explicit StateLock(const std::string& root) {
        fd_ = open((root + "/state.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    // Closing the descriptor releases the flock. The file state.lock stays for the next holder.
    ~StateLock() {
        if (fd_ >= 0) close(fd_);
    }

private:
    int fd_ = -1;
};

}  // namespace

std::string NetworkFile(const std::string& root) { return root + "/network.conf"; }
std::string RadioFile(const std::string& root) { return root + "/radio.conf"; }

// These names are the values stored in network.conf. Note that Suspended is spelled "suspend".
const char* StateName(NetworkState state) {
    switch (state) {
        case NetworkState::Up: return "up";
        case NetworkState::Down: return "down";
        case NetworkState::Suspended: return "suspend";
        case NetworkState::Unavailable: return "unavailable";
    }
    return "up";
}

bool ParseState(const std::string& name, NetworkState* state) {
    // Matches against StateName, so reading and writing share one spelling. A new state needs a
    // case there and an entry in this list. An unknown name leaves *state as it was.
    for (NetworkState s : {NetworkState::Up, NetworkState::Down, NetworkState::Suspended, NetworkState::Unavailable})
        if (name == StateName(s)) {
            *state = s;
            return true;
        }
    return false;
}

bool LoadNetwork(NetworkConfig* config, std::string* error) { return LoadNetwork(device::Root(), config, error); }

// Starts from the defaults, so a missing file or key means a network that is up with no script.
// The map hands out keys in sorted order, establish.* before state, so after a bad value config
// may already hold some of the file's settings.
bool LoadNetwork(const std::string& root, NetworkConfig* config, std::string* error) {
    *config = NetworkConfig();
    std::map<std::string, std::string> pairs;
    bool exists;
    if (!ReadPairs(NetworkFile(root), &pairs, &exists, error)) return false;
    if (!exists) return true;
    // Unknown keys are skipped without an error. They are not kept either: the next save writes
    // only the keys it knows.
    for (const auto& [key, value] : pairs) {
        bool ok = true;
        if (key == "state") {
            ok = ParseState(value, &config->state);
        } else if (key == "establish.status") {
            ok = ParseNumber(value, &config->establish.status);
            // Any establish.* key switches the script on, even "establish.fail=0"; the keys not
            // given keep their defaults.
            config->establish.active = true;
        } else if (key == "establish.delay") {
            ok = ParseNumber(value, &config->establish.delayMs);
            config->establish.active = true;
        } else if (key == "establish.fail") {
            config->establish.fail = value == "1";
            config->establish.active = true;
        }
        if (!ok) {
            if (error) *error = NetworkFile(root) + ": bad " + key;
            return false;
        }
    }
    return true;
}

namespace {

// Takes the root as a parameter so that UpdateNetwork writes to the same root it locked and read.
bool SaveNetworkAt(const std::string& root, const NetworkConfig& config, std::string* error) {
    std::ostringstream out;
    out << "state=" << StateName(config.state) << "\n";
    // Without an active script no establish.* line is written, since the mere presence of one
    // would make LoadNetwork turn the script on.
    if (config.establish.active) {
        char status[16];
        std::snprintf(status, sizeof(status), "0x%02X", config.establish.status);
        out << "establish.status=" << status << "\n";
        out << "establish.delay=" << config.establish.delayMs << "\n";
        out << "establish.fail=" << (config.establish.fail ? 1 : 0) << "\n";
    }
    return WriteWhole(NetworkFile(root), out.str(), error);
}

}  // namespace

// Replaces the whole file without taking the state lock. To change one setting and keep the
// others, go through UpdateNetwork.
bool SaveNetwork(const NetworkConfig& config, std::string* error) {
    return SaveNetworkAt(device::Root(), config, error);
}

bool UpdateNetwork(const std::function<void(NetworkConfig&)>& change, std::string* error) {
    return UpdateNetwork(device::Root(), change, error);
}

// The lock lives until the return, so it covers load, change and save. change runs while it is
// held and must not call UpdateNetwork or UpdateRadio for the same root: both use the same lock
// file and would wait forever.
bool UpdateNetwork(const std::string& root, const std::function<void(NetworkConfig&)>& change, std::string* error) {
    StateLock lock(root);
    NetworkConfig config;
    // A file that can't be parsed stops the update before change runs, so it is not overwritten
    // with defaults.
    if (!LoadNetwork(root, &config, error)) return false;
    change(config);
    return SaveNetworkAt(root, config, error);
}

const char* AttachName(AttachMode mode) {
    switch (mode) {
        case AttachMode::Ok: return "ok";
        case AttachMode::Refuse: return "refuse";
        case AttachMode::Silent: return "silent";
    }
    return "ok";
}

// Works like ParseState: the names come from AttachName, and *mode changes only on a match.
bool ParseAttach(const std::string& name, AttachMode* mode) {
    for (AttachMode m : {AttachMode::Ok, AttachMode::Refuse, AttachMode::Silent})
        if (name == AttachName(m)) {
            *mode = m;
            return true;
        }
    return false;
}

bool LoadRadio(RadioConfig* config, std::string* error) { return LoadRadio(device::Root(), config, error); }

bool LoadRadio(const std::string& root, RadioConfig* config, std::string* error) {
    *config = RadioConfig();
    std::map<std::string, std::string> pairs;
    bool exists;
    if (!ReadPairs(RadioFile(root), &pairs, &exists, error)) return false;
    if (!exists) return true;
    for (const auto& [key, value] : pairs) {
        bool ok = true;
        if (key == "registered")
            config->registered = value == "1";
        else if (key == "country")
            ok = value.size() <= 7;
        else if (key == "attach")
            ok = ParseAttach(value, &config->attach);
        // Stored only after the length check, so a value of eight characters or more never reaches
        // config.
        if (key == "country" && ok) config->country = value;
        if (!ok) {
            if (error) *error = RadioFile(root) + ": bad " + key;
            return false;
        }
    }
    return true;
}

bool SaveRadio(const RadioConfig& config, std::string* error) {
    // Applies the same limit as LoadRadio, so a saved file can be read back. A newline in the code
    // would end the line early and turn the rest into a line of its own, read as another key or
    // refused for lack of '='.
    if (config.country.size() > 7 || config.country.find('\n') != std::string::npos) {
        if (error) *error = "a country code has at most 7 characters";
        return false;
    }
    std::ostringstream out;
    out << "registered=" << (config.registered ? 1 : 0) << "\n";
    out << "country=" << config.country << "\n";
    out << "attach=" << AttachName(config.attach) << "\n";
    return WriteWhole(RadioFile(device::Root()), out.str(), error);
}

// Same sequence as UpdateNetwork and the same lock file, so network and radio updates of a root
// also wait for each other.
bool UpdateRadio(const std::function<void(RadioConfig&)>& change, std::string* error) {
    StateLock lock(device::Root());
    RadioConfig config;
    if (!LoadRadio(&config, error)) return false;
    change(config);
    return SaveRadio(config, error);
}

}  // namespace devicenet
