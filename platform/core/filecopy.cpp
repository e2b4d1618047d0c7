// The bytes of a file copy. In the kernel the data never passes through
// this process, and a filesystem that shares blocks between files shares
// them instead of copying.
#include "filecopy.h"

#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace {

int CopyThroughBuffer(int in, int out) {
    static constexpr size_t kChunk = 128 * 1024;
    std::unique_ptr<char[]> buf(new (std::nothrow) char[kChunk]);
    if (buf == nullptr) return ENOMEM;
    for (;;) {
        ssize_t n = read(in, buf.get(), kChunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return 0;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf.get() + done, static_cast<size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            done += w;
        }
    }
}

// The kernel's answers that mean "not between these two files": another
// filesystem, one without the call, or a kernel without it.
bool KernelCannot(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF;
}

}  // namespace

int core::CopyFileData(int in, int out, CopyWay way) {
    if (way == CopyWay::Kernel) {
        bool copied = false;
        for (;;) {
            ssize_t n = copy_file_range(in, nullptr, out, nullptr, size_t(1) << 30, 0);
            if (n > 0) {
                copied = true;
                continue;
            }
            if (n == 0) {
                // Nothing at all may also be a file whose size the kernel
                // does not know; the buffer finds out.
                if (copied) return 0;
                break;
            }
            if (errno == EINTR) continue;
            if (!KernelCannot(errno)) return errno;
            break;
        }
    }
    // Both offsets stand where the kernel left them.
    return CopyThroughBuffer(in, out);
}
