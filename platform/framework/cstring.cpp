// CString.
#include <algorithm>
#include <cwctype>
#include <vector>

#include "afxwin.h"

// A null pointer counts as an empty string, here and in the comparison and search functions below.
int CString::Compare(LPCWSTR s) const { return s_.compare(s ? s : L""); }

int CString::CompareNoCase(LPCWSTR s) const {
    // Works on lowercased copies, character by character; the string itself keeps its case.
    std::wstring a = s_, b = s ? s : L"";
    for (auto& c : a) c = wchar_t(std::towlower(wint_t(c)));
    for (auto& c : b) c = wchar_t(std::towlower(wint_t(c)));
    return a.compare(b);
}

int CString::Find(WCHAR c, int start) const {
    // A negative start means the beginning. A start past the end finds nothing and gives -1.
    if (start < 0) start = 0;
    size_t p = s_.find(c, size_t(start));
    return p == std::wstring::npos ? -1 : int(p);
}

int CString::Find(LPCWSTR sub, int start) const {
    if (start < 0) start = 0;
    // An empty sub is found at start itself: in "abc" from 1 the result is 1.
    size_t p = s_.find(sub ? sub : L"", size_t(start));
    return p == std::wstring::npos ? -1 : int(p);
}

int CString::ReverseFind(WCHAR c) const {
    size_t p = s_.rfind(c);
    return p == std::wstring::npos ? -1 : int(p);
}

// Counts out of range are clamped: 5 characters of "abc" give "abc", and -1 gives an empty string.
CString CString::Left(int n) const { return CString(s_.substr(0, size_t(std::clamp(n, 0, GetLength())))); }

CString CString::Right(int n) const {
    n = std::clamp(n, 0, GetLength());
    return CString(s_.substr(s_.size() - size_t(n)));
}

// Asks for more than can be left; the other overload cuts the count down.
CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int n) const {
    // The start is clamped first because the limit of the count depends on it: for "hello", Mid(3,
    // 10) has 2 characters left and gives "lo".
    first = std::clamp(first, 0, GetLength());
    n = std::clamp(n, 0, GetLength() - first);
    return CString(s_.substr(size_t(first), size_t(n)));
}

CString& CString::MakeUpper() {
    for (auto& c : s_) c = wchar_t(std::towupper(wint_t(c)));
    return *this;
}

CString& CString::MakeLower() {
    for (auto& c : s_) c = wchar_t(std::towlower(wint_t(c)));
    return *this;
}

// Changes the string in place and returns it, which lets Trim chain the two sides.
CString& CString::TrimLeft() {
    size_t i = 0;
    while (i < s_.size() && std::iswspace(wint_t(s_[i]))) ++i;
    s_.erase(0, i);
    return *this;
}

CString& CString::TrimRight() {
    while (!s_.empty() && std::iswspace(wint_t(s_.back()))) s_.pop_back();
    return *this;
}

CString& CString::Trim() { return TrimLeft().TrimRight(); }

int CString::Replace(LPCWSTR from, LPCWSTR to) {
    std::wstring f = from ? from : L"", t = to ? to : L"";
    // An empty search text would match at every position and the loop might never end.
    if (f.empty()) return 0;
    int n = 0;
    // The search goes on behind the inserted text, so a replacement that contains the search text
    // is not replaced again: "a" to "aa" turns "aba" into "aabaa" with a count of 2.
    for (size_t p = s_.find(f); p != std::wstring::npos; p = s_.find(f, p + t.size())) {
        s_.replace(p, f.size(), t);
        ++n;
    }
    return n;
}

int CString::Replace(WCHAR from, WCHAR to) {
    int n = 0;
    for (auto& c : s_)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}

namespace {

// The platform's wide formats take %s and %c as wide; the C library here
// takes them as narrow. Rewrites the specifiers (%S becomes narrow).
std::wstring PlatformFormat(LPCWSTR fmt) {
    // Copies the format and changes only the conversion letters: "%5s" becomes "%5ls", "%S"
    // becomes "%s", while "%hs" and "%%" stay as they are.
    std::wstring out;
    for (const wchar_t* p = fmt; *p; ++p) {
        out += *p;
        if (*p != L'%') continue;
        ++p;
        if (*p == L'%') {
            out += *p;
            continue;
        }
        while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
        bool hasLength = false;
        while (*p && std::wcschr(L"hlLqjzt", *p)) {
            out += *p++;
            hasLength = true;
        }
        // The format ended inside a specifier. The loops above test for the terminator too, as
        // wcschr would otherwise match it.
        if (*p == 0) break;
        if ((*p == L's' || *p == L'c') && !hasLength) out += L'l';
        if (*p == L'S')
            out += L's';
        else if (*p == L'C')
            out += L'c';
        else
            out += *p;
    }
    return out;
}

}  // namespace

void CString::FormatV(LPCWSTR fmt, va_list args) {
    if (fmt == nullptr) {
        s_.clear();
        return;
    }
    std::wstring f = PlatformFormat(fmt);
    std::vector<wchar_t> buf(256);
    for (;;) {
        // Each try uses up its argument list, so it gets a fresh copy.
        va_list copy;
        va_copy(copy, args);
        int n = std::vswprintf(buf.data(), buf.size(), f.c_str(), copy);
        va_end(copy);
        if (n >= 0 && size_t(n) < buf.size()) {
            s_.assign(buf.data(), size_t(n));
            return;
        }
        // A negative result does not tell a short buffer from a conversion error, so growth has to
        // stop: from 256 by fours up to 4194304 characters, after which the string is left empty.
        if (buf.size() > (1u << 20)) {
            s_.clear();
            return;
        }
        buf.resize(buf.size() * 4);
    }
}

void CString::Format(LPCWSTR fmt, ...) {
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

BOOL CString::LoadString(UINT id) {
    const wchar_t* p = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource itself. That text need
    // not end in a terminator, so the returned length is what counts.
    int n = ::LoadStringW(AfxGetResourceHandle(), id, reinterpret_cast<LPWSTR>(&p), 0);
    if (n <= 0 || p == nullptr) {
        s_.clear();
        return FALSE;
    }
    s_.assign(p, size_t(n));
    return TRUE;
}

LPWSTR CString::GetBuffer(int n) {
    // Grows but does not shrink. New characters are zero, so ReleaseBuffer can find the end of
    // what was written. The pointer holds only until the string next changes.
    if (n > GetLength()) s_.resize(size_t(n));
    return s_.data();
}

LPWSTR CString::GetBufferSetLength(int n) {
    s_.resize(size_t(std::max(0, n)));
    return s_.data();
}

void CString::ReleaseBuffer(int n) {
    // A negative count means up to the first terminator. Larger counts are cut to the present
    // length, so this does not lengthen the string.
    if (n < 0) n = int(std::wcslen(s_.c_str()));
    s_.resize(size_t(std::min(n, GetLength())));
}
