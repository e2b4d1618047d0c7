// Process-wide values that the program's frame and view keep; the tests
// stand in for them.
#include <windows.h>

#include "common/fetchinfo.h"

LONG g_bCancelFetch = 0;
BOOL g_bAppActive = FALSE;
