// Local memory: the fixed kind only, on the C heap.
#include <cstdlib>

#include "winbase.h"

/***********************************************************************
 *           LocalAlloc
 * LMEM_FIXED memory, zeroed with LMEM_ZEROINIT (LPTR). A size of 0 still
 * gives a block of its own. Other flags fail with ERROR_INVALID_PARAMETER.
 */
HLOCAL LocalAlloc(UINT uFlags, size_t uBytes) {
    if ((uFlags & ~static_cast<UINT>(LMEM_ZEROINIT)) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    size_t n = uBytes == 0 ? 1 : uBytes;
    void* p = (uFlags & LMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
    if (p == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return p;
}

/***********************************************************************
 *           LocalFree
 * Null on success, as on the platform.
 */
HLOCAL LocalFree(HLOCAL hMem) {
    std::free(hMem);
    return nullptr;
}
