// A response head as the HTTP transport takes it in: curl hands over one
// line at a time (ended by LF), the first of each block is the status
// line, a blank line ends the block, and 1xx blocks are skipped; then the
// fields the system queries are read from the block kept.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "response_head.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string block, text;
    int status = 0;
    bool challenge = false;
    size_t pos = 0;
    while (pos < input.size()) {
        size_t nl = input.find('\n', pos);
        std::string line = input.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos + 1);
        pos = nl == std::string::npos ? input.size() : nl + 1;
        if (block.empty()) {
            status = inet::StatusOfLine(line, &text);
            challenge = false;
        } else if (inet::IsBasicChallenge(line)) {
            challenge = true;
        }
        block += line;
        if (line != "\r\n" && line != "\n") continue;
        if (status >= 100 && status < 200) {
            block.clear();
            continue;
        }
        break;
    }
    (void)challenge;
    for (const char* name : {"Content-Type", "Content-Length", "Location", "WWW-Authenticate"}) {
        std::string value;
        if (!inet::HeaderValue(block, name, &value)) continue;
        if (value.find('\n') != std::string::npos) std::abort();  // a value never spans lines
        DWORD n = 0;
        if (inet::HeaderNumber(value, &n) && value.empty()) std::abort();
    }
    return 0;
}
