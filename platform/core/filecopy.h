// Copying the bytes of one open file onto another. Internal to
// platform_core.
#pragma once

namespace core {

enum class CopyWay {
    Kernel,  // copy_file_range, falling back to the buffer where it cannot
    Buffer,  // read() and write() through a buffer of this process
};

// Copies from in's offset to its end onto out at out's offset, advancing
// both. 0, or the errno of the read or write that failed.
int CopyFileData(int in, int out, CopyWay way = CopyWay::Kernel);

}  // namespace core
