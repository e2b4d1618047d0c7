// Reading the site-list document from a device file. Kept apart from the
// reader itself, which needs nothing of the platform.
#include <malloc.h>

#include <cstdio>
#include <new>
#include <vector>

#include "common/trace.h"
#include "sitelist.h"

namespace {

// Real site lists are a few kilobytes. A parse costs many times the size
// of the document, so a larger one from the server is not read at all.
constexpr DWORD kMaxSiteListBytes = 1024 * 1024;

}  // namespace

LONG SiteList::Parse(LPCWSTR path) {
    HANDLE file =
        CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    if (high != 0 || (size != 0xFFFFFFFFu && size > kMaxSiteListBytes)) {
        char text[128];
        std::snprintf(text, sizeof(text), "SiteList::Parse(): %lu%s bytes, over %lu: refused",
                      static_cast<unsigned long>(size), high != 0 ? " and more" : "",
                      static_cast<unsigned long>(kMaxSiteListBytes));
        FixoraTrace(text);
        CloseHandle(file);
        return -1;
    }
    std::vector<char> content;
    bool ok = size != 0xFFFFFFFFu;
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
        if (!ReadFile(file, content.data() + total, size - total, &got, nullptr))
            ok = false;
        else if (got == 0)
            break;
        total += got;
    }
    CloseHandle(file);
    if (!ok || total == 0) return -1;
    LONG result = ParseBuffer(content.data(), total);
    // The document and the parser's tree are freed by now; the pages they
    // took go back to the system rather than staying with the program.
    std::vector<char>().swap(content);
    malloc_trim(0);
    return result;
}
