// CString: the framework's UTF-16 string (WCHAR text here), copied by value.
#pragma once

#include <cstdarg>
#include <string>

#include "wintypes.h"

class CString {
public:
    CString() = default;
    CString(LPCWSTR s) : s_(s ? s : L"") {}
    CString(LPCWSTR s, int n) : s_(s ? std::wstring(s, size_t(n < 0 ? 0 : n)) : std::wstring()) {}
    CString(WCHAR c, int n = 1) : s_(size_t(n < 0 ? 0 : n), c) {}
    CString(const std::wstring& s) : s_(s) {}

    int GetLength() const { return int(s_.size()); }
    BOOL IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    WCHAR GetAt(int i) const { return s_.at(size_t(i)); }
    void SetAt(int i, WCHAR c) { s_.at(size_t(i)) = c; }
    WCHAR operator[](int i) const { return GetAt(i); }
    operator LPCWSTR() const { return s_.c_str(); }
    LPCWSTR GetString() const { return s_.c_str(); }
    const std::wstring& str() const { return s_; }

    CString& operator=(LPCWSTR s) {
        s_ = s ? s : L"";
        return *this;
    }
    CString& operator+=(const CString& o) {
        s_ += o.s_;
        return *this;
    }
    CString& operator+=(LPCWSTR s) {
        if (s) s_ += s;
        return *this;
    }
    CString& operator+=(WCHAR c) {
        s_ += c;
        return *this;
    }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.s_ + b.s_); }
    friend CString operator+(const CString& a, LPCWSTR b) { return CString(a.s_ + (b ? b : L"")); }
    friend CString operator+(LPCWSTR a, const CString& b) { return CString((a ? a : L"") + b.s_); }
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, LPCWSTR b) { return a.s_ == (b ? b : L""); }
    friend bool operator!=(const CString& a, const CString& b) { return a.s_ != b.s_; }
    friend bool operator!=(const CString& a, LPCWSTR b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

    int Compare(LPCWSTR s) const;
    int CompareNoCase(LPCWSTR s) const;
    int Find(WCHAR c, int start = 0) const;
    int Find(LPCWSTR sub, int start = 0) const;
    int ReverseFind(WCHAR c) const;
    CString Left(int n) const;
    CString Right(int n) const;
    CString Mid(int first) const;
    CString Mid(int first, int n) const;
    CString& MakeUpper();
    CString& MakeLower();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    int Replace(LPCWSTR from, LPCWSTR to);
    int Replace(WCHAR from, WCHAR to);

    // printf-style; %s takes a wide string, as on the platform.
    void Format(LPCWSTR fmt, ...);
    void FormatV(LPCWSTR fmt, va_list args);
    // The string resource of that id from the resource module; FALSE and
    // empty when it is missing.
    BOOL LoadString(UINT id);

    // A buffer of at least n characters; ReleaseBuffer takes the text back
    // up to its terminator (or n characters).
    LPWSTR GetBuffer(int n);
    LPWSTR GetBufferSetLength(int n);
    void ReleaseBuffer(int n = -1);

private:
    std::wstring s_;
};
