// The stored server entries, rebuilt from a downloaded site list.
#pragma once

#include <windows.h>

// Reads the site list at a device path and, when its date or the device's
// region differs from what the stored entries were built from, replaces
// them with the servers of the home region's priority regions in order.
// A document that yields no entry leaves the stored ones as they are.
void ApplySiteList(LPCWSTR path);
