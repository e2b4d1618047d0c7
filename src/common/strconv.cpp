// The 8-bit copies of wide strings that cross the transport's interface.
#include "strconv.h"

#include <cwchar>
#include <new>
#include <string>

#include "device.h"

DWORD RegStringSize(LPCWSTR text) {
    // Null is sized like an empty string, 2 bytes for the NUL alone; L"US" gives 6.
    return text == nullptr ? RegStringBytes(1) : RegStringBytes(device::Utf16Length(text) + 1);
}

char* NewAnsiCopy(LPCWSTR text) {
    if (text == nullptr) return nullptr;
    // Length -1 makes the count include the NUL, so in a single-byte code page "abc" needs 4
    // bytes.
    int bytes = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return nullptr;
    char* copy = new (std::nothrow) char[bytes];
    if (copy == nullptr) return nullptr;
    if (WideCharToMultiByte(CP_ACP, 0, text, -1, copy, bytes, nullptr, nullptr) != bytes) {
        delete[] copy;
        return nullptr;
    }
    return copy;
}

BOOL JoinFolderFile(WCHAR* out, size_t units, LPCWSTR folder, LPCWSTR name) {
    if (units == 0) return FALSE;
    size_t folderLen = wcslen(folder);
    while (folderLen > 0 && folder[folderLen - 1] == L'\\') --folderLen;
    while (*name == L'\\') ++name;
    size_t nameLen = wcslen(name);
    if (folderLen + 1 + nameLen >= units) {
        out[0] = L'\0';
        return FALSE;
    }
    wmemcpy(out, folder, folderLen);
    out[folderLen] = L'\\';
    wmemcpy(out + folderLen + 1, name, nameLen);
    out[folderLen + 1 + nameLen] = L'\0';
    return TRUE;
}
