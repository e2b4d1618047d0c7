// Reading a response head; see response_head.h.
#include "response_head.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

namespace inet {

// Picks apart single lines and whole heads of an HTTP response without keeping any state. The
// transfer callbacks use the line functions while a head arrives, and HeaderValue searches a
// finished head, whose text HeaderNumber can then convert. Names compare without regard to case.
int StatusOfLine(const std::string& line, std::string* text) {
    // "HTTP/1.1 200 OK"
    size_t sp = line.find(' ');
    if (line.compare(0, 5, "HTTP/") != 0 || sp == std::string::npos) return 0;
    int code = std::atoi(line.c_str() + sp + 1);
    size_t sp2 = line.find(' ', sp + 1);
    *text = sp2 == std::string::npos ? std::string() : line.substr(sp2 + 1);
    while (!text->empty() && (text->back() == '\r' || text->back() == '\n')) text->pop_back();
    return code;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
    size_t n = std::strlen(prefix);
    return s.size() >= n && strncasecmp(s.c_str(), prefix, n) == 0;
}

bool IsBasicChallenge(const std::string& line) {
    if (!StartsWithNoCase(line, "WWW-Authenticate:")) return false;
    // 17 is the length of "WWW-Authenticate:".
    std::string value = line.substr(17);
    size_t p = value.find_first_not_of(" \t");
    return p != std::string::npos && StartsWithNoCase(value.substr(p), "Basic");
}

bool HeaderValue(const std::string& headers, const char* name, std::string* value) {
    size_t n = std::strlen(name);
    size_t start = headers.find('\n');  // skip the status line
    while (start != std::string::npos && start + 1 < headers.size()) {
        size_t end = headers.find('\n', start + 1);
        std::string line = headers.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
        // The colon must follow the name directly, so a search for "Content" does not stop at
        // "Content-Length: 5".
        if (line.size() > n && strncasecmp(line.c_str(), name, n) == 0 && line[n] == ':') {
            std::string v = line.substr(n + 1);
            size_t a = v.find_first_not_of(" \t");
            size_t b = v.find_last_not_of(" \t\r");
            *value = a == std::string::npos ? std::string() : v.substr(a, b - a + 1);
            return true;
        }
        start = end;
    }
    return false;
}

bool HeaderNumber(const std::string& text, DWORD* value) {
    // Ten digits are enough for 4294967295, the largest DWORD, and cannot overflow strtoull.
    // "4294967296" also has ten digits and is caught by the comparison below.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
    unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

}  // namespace inet
