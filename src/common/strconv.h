// Conversions between the program's UTF-16 strings and 8-bit text.
#pragma once

#include <windows.h>

// A newly allocated 8-bit copy of a wide string in the system code page;
// the caller frees it with delete[]. Null when the input is null or does not
// convert.
char* NewAnsiCopy(LPCWSTR text);

// Registry sizes count UTF-16 bytes, whatever the width of WCHAR.
constexpr DWORD RegStringBytes(size_t codeUnits) { return static_cast<DWORD>(codeUnits * 2); }
// The size of a string written with its NUL: (UTF-16 length + 1) * 2. A
// character beyond U+FFFF is two units, so never size by wcslen.
DWORD RegStringSize(LPCWSTR text);

// folder + name into out (units WCHARs) with exactly one backslash
// between them, whether or not the folder ends with one; an empty folder
// is the root. FALSE, and out empty, when the result does not fit.
BOOL JoinFolderFile(WCHAR* out, size_t units, LPCWSTR folder, LPCWSTR name);
