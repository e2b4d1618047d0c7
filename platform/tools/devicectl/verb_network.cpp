// devicectl network: the device's data network as Connection Manager
// reports it, and a scripted answer to connection requests for tests.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "device.h"
#include "devicenet.h"
#include "verb.h"

namespace devicectl {
namespace {

// Shows or changes the stored settings of the device's simulated data network. Run loads the
// settings, turns the arguments into a single change function, passes that to UpdateNetwork, and
// then loads and prints the settings again. The connection state and the establish script are
// changed separately, so setting one leaves the other as it was.
int Run(const std::vector<std::string>& args);

const Verb kVerb = {
    "network", "the data network: up|down|suspend|unavailable|establish ...",
    "network [show] | up | down | suspend | unavailable | establish [status S] [delay MS] [fail] | establish reset\n"
    "  show         the state and the establish script\n"
    "  up           connected; a connection request connects at once\n"
    "  down         not connected; a connection request brings it up\n"
    "  suspend      connections are suspended (a voice call)\n"
    "  unavailable  no path: requests wait until the state changes\n"
    "  establish    requests (not queries) end with status S (default 0x10) after MS ms of\n"
    "               device time, waiting (0x40) meanwhile; with fail the request call fails\n"
    "  establish reset  requests answer from the state again\n"
    "  Connections follow each change of state and tell their windows.",
    Run};

// Base 0 lets the prefix choose the notation: 16, 0x10 and 020 all give 16. A leading minus is
// refused because strtoul would wrap it to a large positive number.
bool ParseNumber(const std::string& text, DWORD* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || v > 0xFFFFFFFFul || text[0] == '-') return false;
    *value = static_cast<DWORD>(v);
    return true;
}

// An inactive script prints nothing. With fail set, status and delay are left out because the
// request call itself fails.
void Show(const devicenet::NetworkConfig& c) {
    std::printf("state %s\n", devicenet::StateName(c.state));
    if (c.establish.active) {
        if (c.establish.fail)
            std::printf("establish fail\n");
        else
            std::printf("establish status 0x%02X delay %u\n", c.establish.status, c.establish.delayMs);
    }
}

int Run(const std::vector<std::string>& args) {
    std::error_code ec;
    if (!std::filesystem::is_directory(device::FsDir(), ec))
        return Fail(device::Root() + " is not a device (no fs/; run devicectl init)");
    devicenet::NetworkConfig config;
    std::string error;
    // Loaded even when a change follows, so settings that cannot be read stop the verb before
    // anything is written.
    if (!devicenet::LoadNetwork(&config, &error)) return Fail(error);
    if (args.empty() || (args.size() == 1 && args[0] == "show")) {
        Show(config);
        return kOk;
    }
    devicenet::NetworkState state;
    std::function<void(devicenet::NetworkConfig&)> change;
    if (args.size() == 1 && devicenet::ParseState(args[0], &state)) {
        // Captures the parsed state by value and touches only that field, leaving the script
        // alone.
        change = [state](devicenet::NetworkConfig& c) { c.state = state; };
    } else if (args[0] == "establish") {
        // Starts from the type's defaults, not from the stored script. "establish delay 500"
        // therefore drops a status set by an earlier command.
        devicenet::EstablishScript script;
        script.active = true;
        if (args.size() == 2 && args[1] == "reset") {
            script = devicenet::EstablishScript();
        } else {
            // The words may come in any order, and a repeated one overrides the earlier. A final
            // "status" or "delay" without a number matches no branch and ends in the usage text.
            for (size_t i = 1; i < args.size(); ++i) {
                if (args[i] == "fail") {
                    script.fail = true;
                } else if (args[i] == "status" && i + 1 < args.size()) {
                    if (!ParseNumber(args[++i], &script.status)) return Usage(kVerb);
                } else if (args[i] == "delay" && i + 1 < args.size()) {
                    if (!ParseNumber(args[++i], &script.delayMs)) return Usage(kVerb);
                } else {
                    return Usage(kVerb);
                }
            }
        }
        change = [script](devicenet::NetworkConfig& c) { c.establish = script; };
    } else {
        return Usage(kVerb);
    }
    if (!devicenet::UpdateNetwork(change, &error)) return Fail(error);
    // Read back so that the output shows what was stored, not what was asked for.
    if (!devicenet::LoadNetwork(&config, &error)) return Fail(error);
    Show(config);
    return kOk;
}

const VerbRegistration kRegistration(kVerb);

}  // namespace
}  // namespace devicectl
