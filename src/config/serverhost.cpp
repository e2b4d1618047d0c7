// Which server texts of a site list can become stored entries.
#include "serverhost.h"

#include "device.h"
#include "siteregion.h"

namespace {

// An entry's IP is read back into 64 code units.
constexpr size_t kStoredHostChars = 63;

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
bool IsHexDigit(wchar_t c) { return IsDigit(c) || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F'); }
bool IsLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// Dotted quad, each part 0 to 255 without leading zeros.
bool IsIPv4(const std::wstring& s) {
    size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= s.size() || s[pos] != L'.') return false;
            ++pos;
        }
        size_t start = pos;
        int value = 0;
        while (pos < s.size() && IsDigit(s[pos]) && pos - start < 3) value = value * 10 + (s[pos++] - L'0');
        size_t digits = pos - start;
        if (digits == 0 || value > 255 || (digits > 1 && s[start] == L'0')) return false;
    }
    return pos == s.size();
}

// Eight groups of up to four hex digits, one "::" for a run of zero
// groups, and an IPv4 address in place of the last two.
bool IsIPv6(const std::wstring& s) {
    if (s.size() < 2) return false;
    int groups = 0;
    bool compressed = false;
    size_t pos = 0;
    if (s.compare(0, 2, L"::") == 0) {
        compressed = true;
        pos = 2;
        if (pos == s.size()) return true;
    } else if (s[0] == L':') {
        return false;
    }
    while (pos < s.size()) {
        size_t start = pos;
        while (pos < s.size() && IsHexDigit(s[pos]) && pos - start < 4) ++pos;
        if (pos < s.size() && s[pos] == L'.') {
            if (!IsIPv4(s.substr(start))) return false;
            groups += 2;
            pos = s.size();
            break;
        }
        if (pos == start) return false;
        ++groups;
        if (pos == s.size()) break;
        if (s[pos] != L':') return false;
        ++pos;
        if (pos < s.size() && s[pos] == L':') {
            if (compressed) return false;
            compressed = true;
            ++pos;
            if (pos == s.size()) break;
        } else if (pos == s.size()) {
            return false;
        }
    }
    return compressed ? groups < 8 : groups == 8;
}

// Letters, digits and hyphens in dot-separated labels, a trailing dot
// allowed. An all-digit top label is a mistyped address, not a name.
bool IsHostName(const std::wstring& s) {
    std::wstring name = s;
    if (!name.empty() && name.back() == L'.') name.pop_back();
    if (name.empty()) return false;
    size_t start = 0;
    bool lastAllDigits = false;
    while (start <= name.size()) {
        size_t end = name.find(L'.', start);
        if (end == std::wstring::npos) end = name.size();
        if (end == start) return false;
        if (name[start] == L'-' || name[end - 1] == L'-') return false;
        lastAllDigits = true;
        for (size_t i = start; i < end; ++i) {
            wchar_t c = name[i];
            if (!IsLetter(c) && !IsDigit(c) && c != L'-') return false;
            if (!IsDigit(c)) lastAllDigits = false;
        }
        start = end + 1;
    }
    return !lastAllDigits;
}

}  // namespace

bool IsStorableServer(const std::wstring& host) {
    if (host.empty() || device::Utf16Length(host) > kStoredHostChars) return false;
    return IsIPv4(host) || IsIPv6(host) || IsHostName(host);
}
