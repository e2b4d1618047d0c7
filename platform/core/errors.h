// errno to the platform's error codes. Internal to platform_core.
#pragma once

#include "wintypes.h"

namespace core {

// The platform's code for an errno of a file operation on `hostPath`
// (which tells a missing file from a missing folder).
DWORD ErrorFromErrno(int err, const char* hostPath = nullptr);
// Sets it as the last error.
void SetErrorFromErrno(int err, const char* hostPath = nullptr);

}  // namespace core
