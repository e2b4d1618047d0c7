// Everything a device program includes.
#pragma once

#include "wintypes.h"
#include "winbase.h"
#include "winnls.h"
#include "winreg.h"
#include "notify.h"

// The window layer is a library of its own; programs that link it see it
// through this header too, as on the platform.
#if __has_include(<winuser.h>)
#include <winuser.h>
#endif
