// Code pages: the system code page is UTF-8, so CP_ACP and CP_UTF8 are the
// same conversion. WCHAR is 32-bit here; a wide string holds code points,
// and a surrogate pair that slipped in is joined.
#include <cstring>
#include <string>

#include "device.h"
#include "winbase.h"
#include "winnls.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHigh(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLow(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Next code point of a wide string; false for a lone surrogate or a value
// beyond Unicode.
bool NextWide(const wchar_t* s, size_t n, size_t* i, char32_t* cp) {
    char32_t c = static_cast<char32_t>(s[*i]);
    ++*i;
    if (IsHigh(c)) {
        if (*i < n && IsLow(static_cast<char32_t>(s[*i]))) {
            char32_t lo = static_cast<char32_t>(s[*i]);
            ++*i;
            *cp = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
            return true;
        }
        return false;
    }
    if (IsLow(c) || c > 0x10FFFF) return false;
    *cp = c;
    return true;
}

void PutUtf8(char32_t c, std::string* out) {
    if (c < 0x80) {
        out->push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (c >> 12)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (c >> 18)));
        out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Next code point of UTF-8 text; false for a malformed, overlong,
// surrogate or out-of-range sequence, of which one byte is then consumed
// so that the caller can go on with a replacement.
bool NextUtf8(const unsigned char* s, size_t n, size_t* i, char32_t* cp) {
    unsigned char b = s[*i];
    size_t len;
    char32_t c;
    char32_t min;
    if (b < 0x80) {
        *cp = b;
        ++*i;
        return true;
    } else if ((b & 0xE0) == 0xC0) {
        len = 2, c = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3, c = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4, c = b & 0x07, min = 0x10000;
    } else {
        ++*i;
        return false;
    }
    if (*i + len > n) {
        ++*i;
        return false;
    }
    for (size_t k = 1; k < len; ++k) {
        unsigned char cb = s[*i + k];
        if ((cb & 0xC0) != 0x80) {
            ++*i;
            return false;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++*i;
        return false;
    }
    *i += len;
    *cp = c;
    return true;
}

bool KnownCodePage(UINT cp) { return cp == CP_ACP || cp == CP_UTF8; }

}  // namespace

/***********************************************************************
 *           WideCharToMultiByte
 * Wide to UTF-8. Differs from the platform: a lone surrogate always fails
 * with ERROR_NO_UNICODE_TRANSLATION rather than becoming invalid output;
 * every character maps, so no default character is ever used.
 */
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (!KnownCodePage(CodePage) || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr) ||
        (CodePage == CP_UTF8 && (lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (lpUsedDefaultChar != nullptr) *lpUsedDefaultChar = FALSE;
    size_t n = cchWideChar == -1 ? std::wcslen(lpWideCharStr) + 1 : static_cast<size_t>(cchWideChar);
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        char32_t cp;
        if (!NextWide(lpWideCharStr, n, &i, &cp)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        PutUtf8(cp, &out);
    }
    if (cbMultiByte == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(lpMultiByteStr, out.size());
    return static_cast<int>(out.size());
}

/***********************************************************************
 *           MultiByteToWideChar
 * UTF-8 to wide. A malformed sequence fails with
 * ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS and becomes
 * U+FFFD otherwise.
 */
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar) {
    if (!KnownCodePage(CodePage) || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    const auto* s = reinterpret_cast<const unsigned char*>(lpMultiByteStr);
    std::wstring out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        char32_t cp;
        if (!NextUtf8(s, n, &i, &cp)) {
            if (dwFlags & MB_ERR_INVALID_CHARS) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            cp = kReplacement;
        }
        out.push_back(static_cast<wchar_t>(cp));
    }
    if (cchWideChar == 0) return static_cast<int>(out.size());
    if (out.size() > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    out.copy(lpWideCharStr, out.size());
    return static_cast<int>(out.size());
}

namespace device {

// These never fail: what does not convert becomes U+FFFD, as they serve
// file names, log lines and registry text at the platform's edges.
std::string ToUtf8(const std::wstring& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (!NextWide(s.data(), s.size(), &i, &cp)) cp = kReplacement;
        PutUtf8(cp, &out);
    }
    return out;
}

std::wstring FromUtf8(const std::string& s) {
    std::wstring out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (!NextUtf8(p, s.size(), &i, &cp)) cp = kReplacement;
        out.push_back(static_cast<wchar_t>(cp));
    }
    return out;
}

std::u16string ToUtf16(const std::wstring& s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (!NextWide(s.data(), s.size(), &i, &cp)) cp = kReplacement;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::wstring FromUtf16(const std::u16string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (IsHigh(c) && i + 1 < s.size() && IsLow(s[i + 1])) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (IsHigh(c) || IsLow(c)) {
            c = kReplacement;
        }
        out.push_back(static_cast<wchar_t>(c));
    }
    return out;
}

size_t Utf16Length(const std::wstring& s) {
    size_t n = 0;
    for (size_t i = 0; i < s.size();) {
        char32_t cp;
        if (!NextWide(s.data(), s.size(), &i, &cp)) cp = kReplacement;
        n += cp >= 0x10000 ? 2 : 1;
    }
    return n;
}

}  // namespace device
