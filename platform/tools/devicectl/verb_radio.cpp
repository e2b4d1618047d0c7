// devicectl radio: what the device's radio module answers: the operator's
// country, GPRS attach, and whether the module is there at all.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "device.h"
#include "devicenet.h"
#include "verb.h"

namespace devicectl {
namespace {

namespace fs = std::filesystem;

// Shows or changes how the device's simulated radio behaves. Two kinds of state are involved:
// country and attach mode live in stored settings changed through UpdateRadio, while absent and
// present remove or copy the module file itself. Whichever was changed, Run ends by loading the
// settings again and printing them with the module's presence.
int Run(const std::vector<std::string>& args);

const Verb kVerb = {"radio", "the radio module: country CC|none, attach ok|refuse|silent, absent|present",
                    "radio [show] | country CC | country none | attach ok|refuse|silent | absent | present\n"
                    "  country CC   the operator's country code (up to 7 characters; \"\" for none given);\n"
                    "               initialised clients hear of the change as a registration change\n"
                    "  country none not registered: operator requests fail\n"
                    "  attach       GPRS attach requests succeed, are refused, or are never answered\n"
                    "  absent       removes \\Windows\\ril.dll from the device (a device may have no radio)\n"
                    "  present      installs the module built with this devicectl again",
                    Run};

// The same device path that init installs the module to, so both verbs act on one file.
const wchar_t kModule[] = L"\\Windows\\ril.dll";

// The built module, beside this devicectl's build.
fs::path BuiltModule() {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return {};
    // readlink returns the length without adding a NUL.
    self[n] = '\0';
    return fs::path(self).parent_path().parent_path() / "lib" / "libril.so";
}

// Translates the module's device path to a host path; false means that it cannot be mapped.
bool ModulePath(std::string* host) { return device::MapPath(kModule, host); }

void Show(const devicenet::RadioConfig& c) {
    std::string host;
    std::error_code ec;
    // Presence is read from the file system, not from the settings, so it also reflects a module
    // installed by init.
    bool present = ModulePath(&host) && fs::exists(host, ec);
    std::printf("module %s\n", present ? "present" : "absent");
    if (c.registered)
        std::printf("country \"%s\"\n", c.country.c_str());
    else
        std::printf("country none\n");
    std::printf("attach %s\n", devicenet::AttachName(c.attach));
}

// With present false the module is deleted, and deleting one that is already gone succeeds. With
// present true the built module is copied under a temporary name and renamed into place, so the
// device path never holds a partial file.
int Install(bool present) {
    std::string host;
    if (!ModulePath(&host)) return Fail("cannot map " + device::ToUtf8(kModule));
    std::error_code ec;
    if (!present) {
        fs::remove(host, ec);
        if (ec) return Fail("cannot remove " + host + ": " + ec.message());
        return kOk;
    }
    // Checked before anything is written, so a missing build leaves the device's current module as
    // it was.
    fs::path built = BuiltModule();
    if (built.empty() || !fs::exists(built, ec)) return Fail("no built radio module at " + built.string());
    fs::create_directories(fs::path(host).parent_path(), ec);
    std::string tmp = host + ".install-tmp";
    fs::copy_file(built, tmp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(tmp, host, ec);
    if (ec) {
        // The temporary file would otherwise stay behind in the device's folder.
        fs::remove(tmp);
        return Fail("cannot install " + built.string() + ": " + ec.message());
    }
    return kOk;
}

int Run(const std::vector<std::string>& args) {
    std::error_code ec;
    if (!fs::is_directory(device::FsDir(), ec))
        return Fail(device::Root() + " is not a device (no fs/; run devicectl init)");
    devicenet::RadioConfig config;
    std::string error;
    if (!devicenet::LoadRadio(&config, &error)) return Fail(error);
    // Stays empty for absent and present, which change no settings; the test before UpdateRadio
    // relies on that.
    std::function<void(devicenet::RadioConfig&)> change;
    if (args.empty() || (args.size() == 1 && args[0] == "show")) {
        Show(config);
        return kOk;
    } else if (args.size() == 1 && (args[0] == "absent" || args[0] == "present")) {
        int rc = Install(args[0] == "present");
        if (rc != kOk) return rc;
    } else if (args.size() == 2 && args[0] == "country") {
        std::string code = args[1];
        if (code == "none") {
            // Only the registration is cleared; the stored country code is kept.
            change = [](devicenet::RadioConfig& c) { c.registered = false; };
        } else {
            // An empty code passes both checks and is stored as registered with no country given,
            // which differs from none.
            if (code.size() > 7) return Fail("a country code has at most 7 characters");
            // The cast keeps bytes of 0x80 and above, as in UTF-8 text, from comparing as negative
            // and being refused as control characters.
            for (char ch : code)
                if (static_cast<unsigned char>(ch) < 0x20) return Fail("a country code is printable text");
            change = [code](devicenet::RadioConfig& c) {
                // Giving a code also registers the device again after "country none".
                c.registered = true;
                c.country = code;
            };
        }
    } else if (args.size() == 2 && args[0] == "attach") {
        devicenet::AttachMode mode;
        if (!devicenet::ParseAttach(args[1], &mode)) return Usage(kVerb);
        change = [mode](devicenet::RadioConfig& c) { c.attach = mode; };
    } else {
        return Usage(kVerb);
    }
    // Runs only when there is a change to the settings.
    if (change && !devicenet::UpdateRadio(change, &error)) return Fail(error);
    if (!devicenet::LoadRadio(&config, &error)) return Fail(error);
    Show(config);
    return kOk;
}

const VerbRegistration kRegistration(kVerb);

}  // namespace
}  // namespace devicectl
