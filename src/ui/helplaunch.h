// Opens the program's help file in the device's help viewer.
#pragma once

#include <windows.h>

// Starts the viewer at that anchor of Fixora.htm ("useGPS", "GPSintro")
// and does not wait for it.
void launchHelp(LPCWSTR anchor);

// Hands the launches to another function, or back to the viewer with
// nullptr, and returns the one it replaces: the tests record anchors so.
using HelpLauncher = void (*)(LPCWSTR anchor);
HelpLauncher setHelpLauncher(HelpLauncher launcher);
