// devicectl: create, inspect and drive a device from the shell.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "verb.h"
#include "windows.h"

namespace devicectl {

// Runs one verb per call: static registrations fill a table before main, and main takes out
// --root, finds the verb named by the first remaining word and returns its status. The table is a
// static inside a function so that it exists whichever file registers first. The remaining
// functions give verbs shared wording for errors, usage and quoted text. The root is set before
// the verb runs, so that the paths a verb asks for belong to the chosen device.
static std::vector<Verb>& Table() {
    static std::vector<Verb> verbs;
    return verbs;
}

// Copies the Verb, but its name and texts remain pointers, so they must live as long as the
// program. The order of verbs from different files depends on static initialization and is not
// fixed.
VerbRegistration::VerbRegistration(const Verb& verb) { Table().push_back(verb); }

const std::vector<Verb>& Verbs() { return Table(); }

int Fail(const std::string& why) {
    std::fprintf(stderr, "devicectl: %s\n", why.c_str());
    return kFailed;
}

std::string StoreProblem(long error) {
    const std::string file = device::RegistryFile();
    struct stat st;
    // Tested before the error code, since a folder in the file's place explains the failure better
    // than whichever code it led to.
    if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return file + " is a folder, not a registry file";
    switch (error) {
        case ERROR_BADDB: return file + " is not a registry (ERROR_BADDB)";
        case ERROR_REGISTRY_CORRUPT: return file + " is damaged (ERROR_REGISTRY_CORRUPT)";
        case ERROR_CANTOPEN: return "cannot open " + file + " (ERROR_CANTOPEN)";
        case ERROR_ACCESS_DENIED: return file + " may not be written (ERROR_ACCESS_DENIED)";
        case ERROR_DISK_FULL: return "the disk of " + file + " is full (ERROR_DISK_FULL)";
        case ERROR_BUSY: return file + " is locked by another process (ERROR_BUSY)";
        default: return "registry error " + std::to_string(error) + " on " + file;
    }
}

std::string NotADevice() {
    struct stat st;
    if (stat(device::RegistryFile().c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return device::Root() + " is not a device: " + device::RegistryFile() + " is a folder, not a registry file";
    return device::Root() + " is not a device (no registry.db; run devicectl init)";
}

std::string AccessProblem() {
    struct Need {
        std::string path;
        int mode;
    };
    // What is missing is made, or reported, by the verb itself.
    const std::string run = device::RunDir();
    const Need needs[] = {
        {device::Root(), X_OK},
        // A registry that may not be written is still a device's.
        {device::RegistryFile(), R_OK},
        {run, R_OK | W_OK | X_OK},
        {run + "/windows.tbl", R_OK | W_OK},
        {device::DebugLogFile(), W_OK},
    };
    // Goes from the root inwards and reports the first obstacle. A missing path counts as no
    // obstacle.
    for (const Need& need : needs) {
        // AT_EACCESS tests the effective user, the one that later opens are judged by; without it
        // the real user would be tested.
        if (faccessat(AT_FDCWD, need.path.c_str(), need.mode, AT_EACCESS) == 0 || errno == ENOENT) continue;
        // Saved at once, because stat and getpwuid below may overwrite errno.
        int err = errno;
        std::string owner;
        struct stat st;
        if (stat(need.path.c_str(), &st) == 0) {
            // The name is copied into owner before getpwuid is called again, as both calls may
            // share one static buffer. A user without an account entry is shown by number.
            const passwd* pw = getpwuid(st.st_uid);
            owner = " (it belongs to " + (pw != nullptr ? std::string(pw->pw_name) : std::to_string(st.st_uid)) + ")";
        }
        const passwd* me = getpwuid(geteuid());
        std::string user = me != nullptr ? me->pw_name : std::to_string(geteuid());
        return "user " + user + " may not use " + need.path + owner + ": " + std::strerror(err);
    }
    return {};
}

int Usage(const Verb& verb) {
    std::fprintf(stderr, "usage: devicectl [--root DIR] %s\n", verb.usage);
    return kUsage;
}

bool WantsHelp(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--help" || a == "-h") return true;
    return false;
}

std::string Quote(const std::wstring& text) {
    std::string out = "\"";
    for (char c : device::ToUtf8(text)) {
        switch (c) {
            case '"':
            case '\\':
                out += '\\';
                out += c;
                break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

}  // namespace devicectl

using namespace devicectl;

static void PrintOverview(FILE* out) {
    std::fprintf(out, "usage: devicectl [--root DIR] VERB [ARG...]\n\nverbs:\n");
    for (const auto& v : Verbs()) std::fprintf(out, "  %-14s %s\n", v.name, v.summary);
    std::fprintf(out, "\nThe device root is --root, else DEVICE_ROOT, else a default folder.\n");
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // --root may stand before the verb or anywhere after it.
    for (size_t i = 0; i < args.size(); ++i) {
        // The rfind at position 0 is a starts-with test; "--root=" has 7 characters, hence
        // substr(7) below.
        if (args[i] == "--root" || args[i].rfind("--root=", 0) == 0) {
            std::string value;
            if (args[i] == "--root") {
                if (i + 1 >= args.size()) {
                    std::fprintf(stderr, "devicectl: --root needs a folder\n");
                    return kUsage;
                }
                value = args[i + 1];
                // Option and value both go, so the verb sees neither. The loop ends after the
                // first --root, and a second one would stay among the arguments.
                args.erase(args.begin() + i, args.begin() + i + 2);
            } else {
                value = args[i].substr(7);
                args.erase(args.begin() + i);
            }
            // Reached by "--root=" with nothing after it as well as by an empty argument.
            if (value.empty()) {
                std::fprintf(stderr, "devicectl: --root needs a folder\n");
                return kUsage;
            }
            device::SetRoot(value);
            break;
        }
    }
    if (args.empty()) {
        PrintOverview(stderr);
        return kUsage;
    }
    // Help that was asked for goes to standard output with kOk; a missing verb above prints the
    // same text to standard error with kUsage.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintOverview(stdout);
        return kOk;
    }
    for (const auto& v : Verbs()) {
        if (args[0] == v.name) {
            std::vector<std::string> rest(args.begin() + 1, args.end());
            // Answered before the verb runs, so help works without a usable device.
            if (WantsHelp(rest)) {
                std::printf("usage: devicectl [--root DIR] %s\n", v.usage);
                return kOk;
            }
            return v.run(rest);
        }
    }
    std::fprintf(stderr, "devicectl: unknown verb '%s'\n", args[0].c_str());
    PrintOverview(stderr);
    return kUsage;
}
