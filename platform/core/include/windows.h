// Everything a device program includes.
#pragma once

#include "wintypes.h"
#include "winbase.h"
#include "winnls.h"
#include "winreg.h"
#include "notify.h"
