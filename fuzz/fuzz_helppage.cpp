// The help viewer's page reader on arbitrary bytes: it must never crash,
// hang or break its limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "htmlpage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    peghelp::Page page;
    std::string error;
    if (!peghelp::ReadPage(bytes, L"Fixora.htm", &page, &error)) return 0;
    if (page.blocks.size() > peghelp::kMaxBlocks) __builtin_trap();
    for (const auto& [name, at] : page.anchors)
        if (!page.blocks.empty() && at >= page.blocks.size()) __builtin_trap();
    return 0;
}
