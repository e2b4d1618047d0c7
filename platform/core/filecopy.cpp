// The bytes of a file copy. In the kernel the data never passes through
// this process, and a filesystem that shares blocks between files shares
// them instead of copying.
#include "filecopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

namespace {

// Starts writing a copied range out; a hint, whose failure the flush
// after the copy reports.
class WriteBehind {
public:
    WriteBehind(int out, size_t step) : out_(out), step_(step) {
        if (step_ > 0) from_ = lseek(out, 0, SEEK_CUR);
        if (from_ < 0) step_ = 0;
    }
    void Copied(size_t n) {
        if (step_ == 0) return;
        pending_ += n;
        if (pending_ < step_) return;
        sync_file_range(out_, from_, static_cast<off_t>(pending_), SYNC_FILE_RANGE_WRITE);
        from_ += static_cast<off_t>(pending_);
        pending_ = 0;
    }
    size_t step() const { return step_; }

private:
    int out_;
    size_t step_;
    off_t from_ = 0;
    size_t pending_ = 0;
};

int CopyThroughBuffer(int in, int out, WriteBehind& behind) {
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
        behind.Copied(static_cast<size_t>(n));
    }
}

// The kernel's answers that mean "not between these two files": another
// filesystem, one without the call, or a kernel without it.
bool KernelCannot(int err) {
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP || err == EBADF;
}

}  // namespace

int core::CopyFileData(int in, int out, CopyWay way, size_t writeStep) {
    WriteBehind behind(out, writeStep);
    if (way == CopyWay::Kernel) {
        const size_t request = behind.step() > 0 ? behind.step() : size_t(1) << 30;
        bool copied = false;
        for (;;) {
            ssize_t n = copy_file_range(in, nullptr, out, nullptr, request, 0);
            if (n > 0) {
                copied = true;
                behind.Copied(static_cast<size_t>(n));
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
    return CopyThroughBuffer(in, out, behind);
}
