// Process-wide values that the program's frame and view keep; the tests
// stand in for them.
#include <windows.h>

#include "common/fetchinfo.h"

std::atomic<LONG> g_bCancelFetch{0};
std::atomic<BOOL> g_bAppActive{FALSE};
