// Typed registry reads with the program's size rules.
#pragma once

#include <windows.h>

// A REG_DWORD of exactly four bytes; anything else fails and leaves *dest.
bool ReadRegDword(HKEY key, LPCWSTR name, DWORD* dest);
// A REG_SZ of at most units - 1 characters, always terminated; a longer
// string, another type or a missing value fails and leaves dest as it was.
bool ReadRegString(HKEY key, LPCWSTR name, WCHAR* dest, size_t units);
