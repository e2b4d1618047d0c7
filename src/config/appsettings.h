// The one settings record of the program, filled from the registry.
#pragma once

#include <windows.h>

#include "common/contract.h"

struct AppSettings {
    WCHAR EEFile[24];
    WCHAR INIFile[40];
    WCHAR region[8];
    WCHAR INIDate[16];
    WCHAR path[80];
    DWORD autoUpdate;  // registry value "auto"
    DWORD remind;
    DWORD actSync;
    LONG curRegion;
    LONG curIP;
    DWORD port;
    WCHAR IP[64];
    LONG Bias;
    WCHAR authname[16];  // held decoded
    WCHAR pwd[16];       // held decoded
    DWORD ExpiredTime;   // minutes
    WCHAR folder[64];
};

extern AppSettings g_appSettings;
