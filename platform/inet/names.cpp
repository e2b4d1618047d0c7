// What may reach a URL: server names and object names, checked and encoded
// before curl sees them; curl's codes mapped to the client's errors.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "device.h"
#include "inet_internal.h"

namespace inet {

// Turns caller-supplied names into text that can be joined into a URL, and curl results into the
// client's error codes. A host is tried as IPv6, then as dotted IPv4, then as a DNS name; an
// object name is checked whole and then escaped byte by byte. On failure both leave *out
// untouched. The two BodyBuffer methods share one block of memory: Append writes at tail_, Take
// reads at head_, and the bytes between them are still unread.
std::string Narrow(LPCWSTR text) { return text == nullptr ? std::string() : device::ToUtf8(text); }

namespace {

bool IsLabelChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One trailing dot is dropped before the checks, so "example.com." passes, while "a..b" fails on
// its empty label. 253 and 63 are the DNS limits for a name and a label.
bool IsHostName(const std::string& s) {
    std::string name = s;
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    while (true) {
        size_t dot = name.find('.', start);
        std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (label.empty() || label.size() > 63) return false;
        if (label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!IsLabelChar(c)) return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return true;
}

}  // namespace

// A host name, a dotted IPv4 address or an IPv6 address (bare or in
// brackets). Anything else could change the URL's meaning, so it fails.
bool HostForUrl(const std::wstring& server, std::string* out) {
    for (wchar_t c : server)
        if (c <= 0x20 || c >= 0x7F) return false;
    std::string s = device::ToUtf8(server);
    if (s.empty()) return false;
    unsigned char buf[sizeof(struct in6_addr)];
    std::string bare = s;
    // "[::1]" and "::1" both become "::1" here, so the accepted address gets exactly one pair of
    // brackets.
    if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
    if (inet_pton(AF_INET6, bare.c_str(), buf) == 1) {
        *out = "[" + bare + "]";
        return true;
    }
    // Brackets are allowed around an IPv6 address only; "[example.com]" ends here.
    if (bare != s) return false;
    // Text of digits and dots alone must be a full IPv4 address. "1.2.3" fails here instead of
    // passing as a host name, which a resolver could read as a shortened address.
    bool digitsAndDots = s.find_first_not_of("0123456789.") == std::string::npos;
    if (digitsAndDots) {
        if (inet_pton(AF_INET, s.c_str(), buf) != 1) return false;
        *out = s;
        return true;
    }
    if (!IsHostName(s)) return false;
    *out = s;
    return true;
}

// The request target as it goes on the wire. White space and control
// characters fail; characters outside URL syntax are percent-encoded.
bool EncodeObjectName(const std::wstring& name, std::string* out) {
    for (wchar_t c : name)
        if (c < 0x20 || c == 0x7F || std::iswspace(static_cast<wint_t>(c)) || (c >= 0x80 && c < 0xA0)) return false;
    std::string utf8 = device::ToUtf8(name);
    // '%' passes, so "%20" in the name is not escaped twice. '#' is left out and becomes "%23",
    // because it would start a fragment, which is not sent to the server.
    static const char kAllowed[] = "-._~!$&'()*+,;=:@/?%";
    static const char kHex[] = "0123456789ABCDEF";
    std::string result;
    if (utf8.empty() || utf8.front() != '/') result.push_back('/');
    for (unsigned char c : utf8) {
        // strchr also finds the terminating zero of kAllowed, hence the test for 0.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     (c != 0 && std::strchr(kAllowed, c) != nullptr);
        if (plain) {
            result.push_back(static_cast<char>(c));
        } else {
            result.push_back('%');
            result.push_back(kHex[c >> 4]);
            result.push_back(kHex[c & 15]);
        }
    }
    *out = result;
    return true;
}

DWORD ErrorFromCurl(CURLcode code) {
    switch (code) {
        case CURLE_OK: return ERROR_SUCCESS;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_INTERNET_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT: return ERROR_INTERNET_CANNOT_CONNECT;
        case CURLE_OPERATION_TIMEDOUT: return ERROR_INTERNET_TIMEOUT;
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR: return ERROR_INTERNET_CONNECTION_ABORTED;
        case CURLE_SEND_ERROR: return ERROR_INTERNET_CONNECTION_RESET;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_BAD_CONTENT_ENCODING: return ERROR_HTTP_INVALID_SERVER_RESPONSE;
        case CURLE_URL_MALFORMAT: return ERROR_INTERNET_INVALID_URL;
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_WRITE_ERROR: return ERROR_INTERNET_OPERATION_CANCELLED;
        case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_INTERNET_INTERNAL_ERROR;
    }
}

void BodyBuffer::Append(const char* p, size_t n) {
    // When the space behind tail_ is too short, the unread bytes move to the front first. The
    // caller must have checked that n fits, as OnWrite does with Free().
    if (kCapacity - tail_ < n) {
        std::memmove(data_.get(), data_.get() + head_, Size());
        tail_ -= head_;
        head_ = 0;
    }
    std::memcpy(data_.get() + tail_, p, n);
    tail_ += n;
}

size_t BodyBuffer::Take(char* out, size_t n) {
    size_t k = std::min(n, Size());
    std::memcpy(out, data_.get() + head_, k);
    head_ += k;
    // Once drained, both offsets return to 0, which spares the next Append a move.
    if (head_ == tail_) head_ = tail_ = 0;
    return k;
}

}  // namespace inet
