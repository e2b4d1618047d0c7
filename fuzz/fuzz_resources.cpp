// The resource-module reader on arbitrary text: parsing, ids, styles,
// dialogs, menus nested up to the limit, menu bars, images.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device_res.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    device::res::ModuleCounts counts;
    device::res::ParseModule(std::string(reinterpret_cast<const char*>(data), size), &counts);
    return 0;
}
