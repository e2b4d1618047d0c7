// The device's network and radio state, kept in files of the device root
// so that `devicectl network` and `devicectl radio` drive every process.
// The files are always replaced whole by a rename, which is what the
// watching threads listen for.
// Our own helpers, not platform calls; the system's code never includes
// this header.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "connmgr.h"

namespace devicenet {

enum class NetworkState { Up, Down, Suspended, Unavailable };

// How requests that are not queries end, instead of the state's answer:
// after delayMs (device time; the status is waiting meanwhile) with status,
// or at once with a failed call.
struct EstablishScript {
    bool active = false;
    DWORD status = CONNMGR_STATUS_CONNECTED;
    DWORD delayMs = 0;
    bool fail = false;
};

struct NetworkConfig {
    NetworkState state = NetworkState::Up;  // a device starts with its data network up
    EstablishScript establish;
};

// Without a root, the calls use device::Root(). Threads of the platform
// pass the root they were started for, as a test may move it meanwhile.
std::string NetworkFile(const std::string& root);  // <root>/network.conf
bool LoadNetwork(NetworkConfig* config, std::string* error);
bool LoadNetwork(const std::string& root, NetworkConfig* config, std::string* error);
bool SaveNetwork(const NetworkConfig& config, std::string* error);
// Reads, changes and writes the state under a lock of the device, so two
// writers never lose each other's change.
bool UpdateNetwork(const std::function<void(NetworkConfig&)>& change, std::string* error);
bool UpdateNetwork(const std::string& root, const std::function<void(NetworkConfig&)>& change, std::string* error);
const char* StateName(NetworkState state);
bool ParseState(const std::string& name, NetworkState* state);

// The requests this process made, in order, for tests.
struct RequestRecord {
    CONNMGR_CONNECTIONINFO info;
    bool sync;
    DWORD timeoutMs;
};
std::vector<RequestRecord> Requests();
std::vector<HWND> RegisteredWindows();
void ClearRequests();

enum class AttachMode { Ok, Refuse, Silent };

struct RadioConfig {
    bool registered = true;      // false: operator requests fail
    std::string country = "US";  // the operator's country code, up to 7 characters
    AttachMode attach = AttachMode::Ok;
};

std::string RadioFile(const std::string& root);  // <root>/radio.conf
bool LoadRadio(RadioConfig* config, std::string* error);
bool LoadRadio(const std::string& root, RadioConfig* config, std::string* error);
bool SaveRadio(const RadioConfig& config, std::string* error);
bool UpdateRadio(const std::function<void(RadioConfig&)>& change, std::string* error);
const char* AttachName(AttachMode mode);
bool ParseAttach(const std::string& name, AttachMode* mode);

}  // namespace devicenet
