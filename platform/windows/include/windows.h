// Everything a device program includes: the core's calls and the window
// layer's, as on the platform.
#pragma once

#include "wintypes.h"
#include "winbase.h"
#include "winnls.h"
#include "winreg.h"
#include "notify.h"
#include "winuser.h"
