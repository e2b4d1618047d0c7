// Opening device files beneath fs/, for the core's files and modules.
// Internal to platform_core.
#pragma once

#include <sys/types.h>

#include <string>

namespace core {

// open() of a host path that MapPath gave, resolved by the kernel beneath
// fs/: a link that leads out (swapped in after the path was checked, say)
// fails with EXDEV.
int OpenBeneathFs(const std::string& host, int flags, mode_t mode);

}  // namespace core
