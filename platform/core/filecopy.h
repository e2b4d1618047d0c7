// Copying the bytes of one open file onto another. Internal to
// platform_core.
#pragma once

#include <cstddef>

namespace core {

enum class CopyWay {
    Kernel,  // copy_file_range, falling back to the buffer where it cannot
    Buffer,  // read() and write() through a buffer of this process
};

// Copies from in's offset to its end onto out at out's offset, advancing
// both. 0, or the errno of the read or write that failed. With a step,
// each step of copied bytes is handed to the disk while the copy goes on,
// so that a flush after it waits for the last step only.
int CopyFileData(int in, int out, CopyWay way = CopyWay::Kernel, size_t writeStep = 0);

}  // namespace core
