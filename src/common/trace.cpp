// The diagnostic trace: one line per call on the platform's debug output.
#include "trace.h"

#include <cstdio>
#include <cstring>

#include <windows.h>

namespace {

constexpr size_t kLineBytes = 260;

// Builds "hh:mm:ss:<tag> message\n" in the 260-byte buffer, cut to 259
// bytes, widens it with the system code page and writes it. A line that
// does not convert is dropped, as nothing could be shown of it.
void WriteTraceLine(const char* tag, const char* message) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char line[kLineBytes];
    std::snprintf(line, sizeof(line), "%02d:%02d:%02d:%s%s\n", now.wHour, now.wMinute, now.wSecond, tag,
                  message ? message : "");
    WCHAR wide[kLineBytes];
    int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, line, -1, wide, static_cast<int>(kLineBytes));
    if (n <= 0) return;
    OutputDebugStringW(wide);
}

}  // namespace

void FixoraTrace(const char* message) { WriteTraceLine("(Fixora) ", message); }

void CorvelTrace(const char* message) { WriteTraceLine("(CORVEL) ", message); }
