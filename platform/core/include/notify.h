// The scheduler store: one armed run per program, kept in the registry database.
#pragma once

#include "wintypes.h"

// Arms a run of the program at a local time, replacing its earlier one; a
// null time removes it.
BOOL CeRunAppAtTime(LPCWSTR pwszAppName, const SYSTEMTIME* lpTime);
