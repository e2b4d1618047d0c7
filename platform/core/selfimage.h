// What this process is on the device. Internal to platform_core.
#pragma once

#include <string>

namespace core {

// The running program's device path when it was started by CreateProcessW
// or lies under fs/, else its host path.
std::wstring SelfImagePath();
// Whether DEVICE_IMAGE names this very executable, so that the other
// DEVICE_ values in the environment were made for this process.
bool StartedByCreateProcess();

}  // namespace core
