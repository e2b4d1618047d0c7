// Reading the site-list document from a device file. Kept apart from the
// reader itself, which needs nothing of the platform.
#include <new>
#include <vector>

#include "sitelist.h"

LONG SiteList::Parse(LPCWSTR path) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    std::vector<char> content;
    bool ok = high == 0 && size != 0xFFFFFFFFu;
    if (ok) {
        try {
            content.resize(size);
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    DWORD total = 0;
    while (ok && total < size) {
        DWORD got = 0;
        if (!ReadFile(file, content.data() + total, size - total, &got, nullptr)) ok = false;
        else if (got == 0) break;
        total += got;
    }
    CloseHandle(file);
    if (!ok || total == 0) return -1;
    return ParseBuffer(content.data(), total);
}
