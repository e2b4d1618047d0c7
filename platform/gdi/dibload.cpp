// SHLoadDIBitmap: BMP files from the device filesystem.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "device.h"
#include "objects.h"
#include "winbase.h"

using namespace gdi;

namespace {

// Larger files cannot hold a picture the decoder accepts.
constexpr off_t kMaxFileSize = off_t(kMaxBmpPixels) * 4 + 64 * 1024;

bool ReadWhole(const std::string& path, std::vector<uint8_t>* out) {
    int fd;
    do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        ::close(fd);
        SetLastError(ERROR_BAD_FORMAT);
        return false;
    }
    out->resize(size_t(st.st_size));
    size_t got = 0;
    while (got < out->size()) {
        ssize_t n = ::read(fd, out->data() + got, out->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(fd);
    out->resize(got);
    return true;
}

}  // namespace

/***********************************************************************
 *           SHLoadDIBitmap
 *
 * The picture comes back as the device's 32-bit format, whatever the
 * file's depth; GetObjectW on it reports 32 bits per pixel and hands out
 * the pixels, so a copy made with CreateBitmap is exact. A picture with a
 * palette is held indexed until something needs its 32-bit pixels: most
 * only ever serve as a copy's source.
 */
HBITMAP SHLoadDIBitmap(LPCWSTR szFileName) {
    if (szFileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string host;
    if (!device::MapPath(szFileName, &host)) return nullptr;
    std::vector<uint8_t> bytes;
    if (!ReadWhole(host, &bytes)) return nullptr;
    auto surface = std::make_shared<Surface>();
    std::string why;
    if (!DecodeBmp(bytes.data(), bytes.size(), surface.get(), &why, true)) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    std::lock_guard<std::recursive_mutex> g(Lock());
    Entry e;
    e.kind = Kind::Bitmap;
    e.bitmap = std::make_unique<BitmapObj>();
    e.bitmap->surface = std::move(surface);
    e.bitmap->exposeBits = true;
    return static_cast<HBITMAP>(Add(std::move(e)));
}
