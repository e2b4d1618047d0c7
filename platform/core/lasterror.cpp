// The last error: one value per thread, as every platform call sets it.
#include "winbase.h"

namespace {
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

/***********************************************************************
 *           GetLastError
 * The calling thread's last error code.
 */
DWORD GetLastError() { return t_lastError; }

/***********************************************************************
 *           SetLastError
 * Sets the calling thread's last error code.
 */
void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }
