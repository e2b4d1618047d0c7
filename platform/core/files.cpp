// Files on device paths. File times are device times: a file written while
// the device clock runs apart from the host's gets the device's time when
// it is closed, so that its date agrees with GetSystemTime.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <linux/openat2.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "beneath.h"
#include "device.h"
#include "errors.h"
#include "filecopy.h"
#include "handles.h"
#include "timecore.h"
#include "winbase.h"

namespace {

timespec DeviceNow() {
    int64_t unixTicks = core::DeviceUtcTicks() - core::kUnixEpochTicks;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(unixTicks / core::kTicksPerSecond);
    ts.tv_nsec = static_cast<long>(unixTicks % core::kTicksPerSecond) * 100;
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000L;
        ts.tv_sec -= 1;
    }
    return ts;
}

void StampWritten(int fd) {
    if (!core::DeviceClockDiffers()) return;
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = DeviceNow();
    futimens(fd, times);
}

timespec TimespecOfTicks(int64_t ticks) {
    int64_t u = ticks - core::kUnixEpochTicks;
    timespec ts;
    int64_t sec = u / core::kTicksPerSecond, rest = u % core::kTicksPerSecond;
    if (rest < 0) {
        rest += core::kTicksPerSecond;
        --sec;
    }
    ts.tv_sec = static_cast<time_t>(sec);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

struct FileObj : core::Object {
    explicit FileObj(int fd) : Object(core::Kind::File), fd(fd) {}
    ~FileObj() override {
        if (written) StampWritten(fd);
        close(fd);
    }
    const int fd;
    std::atomic<bool> written{false};
};

bool Map(LPCWSTR path, std::string* host) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return device::MapPath(path, host);
}

int OpenRetry(const char* path, int flags, mode_t mode) {
    int fd;
    do fd = open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// Paths are opened beneath fs/ by the kernel (openat2, RESOLVE_BENEATH):
// MapPath checks a path's links when it maps it, but a link swapped in
// after that check would otherwise be followed out of the device. A link
// that leads out, or an absolute one, fails with EXDEV at the open itself.
class Beneath {
public:
    explicit Beneath(const std::string& host) {
        const std::string fs = device::FsDir();
        if (host.compare(0, fs.size(), fs) != 0 || (host.size() > fs.size() && host[fs.size()] != '/')) {
            errno = EXDEV;
            return;
        }
        rel_ = host.size() > fs.size() + 1 ? host.substr(fs.size() + 1) : ".";
        root_ = OpenRetry(fs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
    }
    ~Beneath() {
        if (root_ >= 0) close(root_);
    }
    Beneath(const Beneath&) = delete;
    Beneath& operator=(const Beneath&) = delete;

    // open() of the path, resolved beneath fs/.
    int Open(int flags, mode_t mode) const { return At(rel_, flags, mode); }
    // The folder that holds the path, opened for the *at calls, and the
    // path's last name in it.
    int OpenParent(std::string* name) const {
        size_t slash = rel_.find_last_of('/');
        *name = slash == std::string::npos ? rel_ : rel_.substr(slash + 1);
        return At(slash == std::string::npos ? "." : rel_.substr(0, slash), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    }
    // stat() of the path (its link followed, beneath fs/).
    bool Stat(struct stat* st) const {
        int fd = At(rel_, O_PATH | O_CLOEXEC, 0);
        if (fd < 0) return false;
        bool ok = fstat(fd, st) == 0;
        close(fd);
        return ok;
    }

private:
    int At(const std::string& rel, int flags, mode_t mode) const {
        if (root_ < 0) return -1;
        open_how how{};
        how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
        how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        long fd;
        do fd = syscall(SYS_openat2, root_, rel.c_str(), &how, sizeof how);
        while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        return static_cast<int>(fd);
    }

    int root_ = -1;
    std::string rel_;
};

}  // namespace

int core::OpenBeneathFs(const std::string& host, int flags, mode_t mode) { return Beneath(host).Open(flags, mode); }

namespace {

// A copy's temporary file is ".<target>.copy-<12 hex digits>" beside its
// target (".copy-<12 hex digits>" before the target was named in it), and
// its copy holds an exclusive lock on it until the file is renamed. A
// temporary whose lock can be taken was left by a copy that died.
constexpr std::string_view kCopyMark = ".copy-";
constexpr size_t kCopyHexDigits = 12;

bool IsCopyTemporary(std::string_view name) {
    const size_t tail = kCopyMark.size() + kCopyHexDigits;
    if (name.size() < tail || name[0] != '.') return false;
    std::string_view end = name.substr(name.size() - tail);
    if (end.substr(0, kCopyMark.size()) != kCopyMark) return false;
    for (char c : end.substr(kCopyMark.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string CopyTemporaryName(const std::string& target, uint64_t r) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(r & 0xFFFFFFFFFFFFull));
    // NAME_MAX bounds the whole name: a long target is cut, its start kept.
    const size_t room = NAME_MAX - 1 - kCopyMark.size() - kCopyHexDigits;
    return "." + target.substr(0, room) + std::string(kCopyMark) + hex;
}

int LockRetry(int fd, int how) {
    int rc;
    do rc = flock(fd, how);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// Removes the temporaries in the open folder that no live copy holds.
int RemoveLeftoversAt(int dir) {
    int scan = dup(dir);
    if (scan < 0) return 0;
    DIR* d = fdopendir(scan);
    if (d == nullptr) {
        close(scan);
        return 0;
    }
    rewinddir(d);
    int removed = 0;
    while (dirent* e = readdir(d)) {
        if (!IsCopyTemporary(e->d_name)) continue;
        int fd;
        do fd = openat(dir, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) continue;
        struct stat st;
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockRetry(fd, LOCK_EX | LOCK_NB) == 0 &&
            unlinkat(dir, e->d_name, 0) == 0)
            ++removed;
        close(fd);
    }
    closedir(d);
    return removed;
}

}  // namespace

/***********************************************************************
 *           device::RemoveCopyLeftovers
 * Removes, in the host folder and every folder beneath it, the temporary
 * files of copies that died before they finished (a copy still running
 * keeps its own). Returns how many were removed. Not a platform call.
 */
int device::RemoveCopyLeftovers(const std::string& hostDir) {
    int removed = 0;
    std::vector<std::string> pending{hostDir};
    while (!pending.empty()) {
        std::string dir = std::move(pending.back());
        pending.pop_back();
        int fd = OpenRetry(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0) continue;
        removed += RemoveLeftoversAt(fd);
        if (DIR* d = fdopendir(fd)) {
            rewinddir(d);  // the scan above shared the descriptor's offset
            while (dirent* e = readdir(d)) {
                std::string_view name = e->d_name;
                if (name == "." || name == "..") continue;
                struct stat st;
                if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
                    pending.push_back(dir + "/" + e->d_name);
            }
            closedir(d);
        } else {
            close(fd);
        }
    }
    return removed;
}

namespace {

// A path that tried to leave the device is a bad path, as MapPath says.
void SetPathError(int err, const std::string& host) {
    if (err == EXDEV)
        SetLastError(ERROR_BAD_PATHNAME);
    else
        core::SetErrorFromErrno(err, host.c_str());
}

}  // namespace

/***********************************************************************
 *           CreateFileW
 * Opens or creates a file on a device path. CREATE_ALWAYS and OPEN_ALWAYS
 * leave ERROR_ALREADY_EXISTS when the file was there. Differs from the
 * platform: sharing modes are not enforced, and a folder cannot be opened.
 */
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) {
    std::string host;
    if (!Map(lpFileName, &host)) return INVALID_HANDLE_VALUE;
    bool read = dwDesiredAccess & GENERIC_READ, write = dwDesiredAccess & GENERIC_WRITE;
    int flags = O_CLOEXEC | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
    switch (dwCreationDisposition) {
        case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
        case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
        case OPEN_EXISTING: break;
        case OPEN_ALWAYS: flags |= O_CREAT; break;
        case TRUNCATE_EXISTING:
            if (!write) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return INVALID_HANDLE_VALUE;
            }
            flags |= O_TRUNC;
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return INVALID_HANDLE_VALUE;
    }
    Beneath path(host);
    struct stat before;
    bool existed = path.Stat(&before);
    if (existed && S_ISDIR(before.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    int fd = path.Open(flags, 0644);
    if (fd < 0) {
        SetPathError(errno, host);
        return INVALID_HANDLE_VALUE;
    }
    auto obj = std::make_shared<FileObj>(fd);
    if (flags & O_TRUNC) obj->written = true;
    HANDLE h = core::Insert(obj);
    if (h == nullptr) return INVALID_HANDLE_VALUE;
    bool reportExisting = existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS);
    SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

/***********************************************************************
 *           ReadFile
 * Reads up to the count; at the end of the file it succeeds with 0 bytes.
 */
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead, LPVOID) {
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
    auto obj = core::LookupAs<FileObj>(hFile, core::Kind::File);
    if (obj == nullptr) return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToRead > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < nNumberOfBytesToRead) {
        ssize_t n = read(obj->fd, static_cast<char*>(lpBuffer) + done, nNumberOfBytesToRead - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            core::SetErrorFromErrno(errno == EBADF ? EACCES : errno);
            if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = done;
            return FALSE;
        }
        if (n == 0) break;
        done += static_cast<DWORD>(n);
    }
    if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = done;
    return TRUE;
}

/***********************************************************************
 *           WriteFile
 * Writes the whole count; a full disk fails with ERROR_DISK_FULL and the
 * bytes that did go out.
 */
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten, LPVOID) {
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
    auto obj = core::LookupAs<FileObj>(hFile, core::Kind::File);
    if (obj == nullptr) return FALSE;
    if (lpBuffer == nullptr && nNumberOfBytesToWrite > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD done = 0;
    while (done < nNumberOfBytesToWrite) {
        ssize_t n = write(obj->fd, static_cast<const char*>(lpBuffer) + done, nNumberOfBytesToWrite - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            core::SetErrorFromErrno(errno == EBADF ? EACCES : errno);
            if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
            if (done > 0) obj->written = true;
            return FALSE;
        }
        done += static_cast<DWORD>(n);
    }
    if (done > 0) obj->written = true;
    if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = done;
    return TRUE;
}

/***********************************************************************
 *           GetFileSize
 * The low 32 bits, the high ones in *lpFileSizeHigh; INVALID_FILE_SIZE
 * with the last error set on failure (ERROR_SUCCESS otherwise, since a
 * size may look like it).
 */
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
    auto obj = core::LookupAs<FileObj>(hFile, core::Kind::File);
    if (obj == nullptr) return INVALID_FILE_SIZE;
    struct stat st;
    if (fstat(obj->fd, &st) != 0) {
        core::SetErrorFromErrno(errno);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh != nullptr) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size & 0xFFFFFFFFu);
}

/***********************************************************************
 *           GetFileTime
 * Creation (the host's birth time where it keeps one, else the last
 * write), last access and last write, in UTC.
 */
BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
    auto obj = core::LookupAs<FileObj>(hFile, core::Kind::File);
    if (obj == nullptr) return FALSE;
    struct statx sx;
    if (statx(obj->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        core::SetErrorFromErrno(errno);
        return FALSE;
    }
    auto ticks = [](const struct statx_timestamp& t) {
        return core::FileTimeOf(core::kUnixEpochTicks + static_cast<int64_t>(t.tv_sec) * core::kTicksPerSecond +
                                t.tv_nsec / 100);
    };
    if (lpCreationTime != nullptr) *lpCreationTime = ticks((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
    if (lpLastAccessTime != nullptr) *lpLastAccessTime = ticks(sx.stx_atime);
    if (lpLastWriteTime != nullptr) *lpLastWriteTime = ticks(sx.stx_mtime);
    return TRUE;
}

/***********************************************************************
 *           SetFileTime
 * Sets the last access and last write times; null leaves one as it is.
 * Differs from the platform: the host keeps no settable creation time, so
 * lpCreationTime is accepted and not applied.
 */
BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
    auto obj = core::LookupAs<FileObj>(hFile, core::Kind::File);
    if (obj == nullptr) return FALSE;
    timespec times[2];
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lpLastAccessTime != nullptr) times[0] = TimespecOfTicks(core::TicksOf(*lpLastAccessTime));
    if (lpLastWriteTime != nullptr) times[1] = TimespecOfTicks(core::TicksOf(*lpLastWriteTime));
    if (futimens(obj->fd, times) != 0) {
        core::SetErrorFromErrno(errno);
        return FALSE;
    }
    // The time given wins over the stamp of the close.
    if (lpLastWriteTime != nullptr) obj->written = false;
    return TRUE;
}

/***********************************************************************
 *           CopyFileW
 * Copies into a temporary file beside the target and renames it over the
 * target, so a reader sees the old file or the new one whole, and any
 * failure, or a process killed midway, leaves the old target. The bytes
 * are copied in the kernel where it can. The last-write time is the
 * source's, as on the platform. With bFailIfExists an existing target
 * fails with ERROR_FILE_EXISTS, decided atomically.
 * The new bytes reach the disk before the rename, so that a power cut
 * too leaves the old file or the new one whole, never an empty or cut
 * one. The rename itself is not waited for: as on the platform, a copy
 * that returned may still be lost to a power cut, which brings back the
 * old file. The temporary file is named after the target and locked while
 * the copy runs; each copy first removes the temporaries in its folder
 * that copies killed midway left.
 */
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
    std::string src, dst;
    if (!Map(lpExistingFileName, &src) || !Map(lpNewFileName, &dst)) return FALSE;
    Beneath from(src), to(dst);
    int in = from.Open(O_RDONLY | O_CLOEXEC, 0);
    if (in < 0) {
        SetPathError(errno, src);
        return FALSE;
    }
    struct stat sst, dstSt;
    if (fstat(in, &sst) != 0 || !S_ISREG(sst.st_mode)) {
        close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    bool dstExists = to.Stat(&dstSt);
    if (dstExists && S_ISDIR(dstSt.st_mode)) {
        close(in);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (dstExists && sst.st_dev == dstSt.st_dev && sst.st_ino == dstSt.st_ino) {
        close(in);
        SetLastError(bFailIfExists ? ERROR_FILE_EXISTS : ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (bFailIfExists && dstExists) {
        close(in);
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    // The temporary file, the rename and the link are made in the target's
    // folder as it was opened, so that no name is looked up again.
    std::string name;
    int dir = to.OpenParent(&name);
    if (dir < 0) {
        int err = errno;
        close(in);
        SetPathError(err == ENOENT ? ENOTDIR : err, dst);
        return FALSE;
    }
    // What copies killed here before left would pile up with each kill.
    RemoveLeftoversAt(dir);
    std::string tmp;
    int out = -1;
    for (int attempt = 0; out < 0 && attempt < 100; ++attempt) {
        uint64_t r = 0;
        if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = static_cast<uint64_t>(attempt) ^ getpid();
        tmp = CopyTemporaryName(name, r);
        do out = openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        while (out < 0 && errno == EINTR);
        if (out < 0 && errno != EEXIST) break;
        if (out < 0) continue;
        // Another copy's clean-up may have taken the file between its
        // creation and the lock: then it is gone, and another name is tried.
        struct stat st;
        if (LockRetry(out, LOCK_EX) != 0 || fstat(out, &st) != 0 || st.st_nlink == 0) {
            close(out);
            out = -1;
            errno = EEXIST;
        }
    }
    if (out < 0) {
        int err = errno;
        close(in);
        close(dir);
        core::SetErrorFromErrno(err, dst.c_str());
        return FALSE;
    }
    auto fail = [&](int err) {
        close(in);
        close(out);
        unlinkat(dir, tmp.c_str(), 0);
        close(dir);
        core::SetErrorFromErrno(err);
        return FALSE;
    };
    // The disk writes the first steps while the rest is copied.
    static constexpr size_t kWriteStep = 4 * 1024 * 1024;
    if (int err = core::CopyFileData(in, out, core::CopyWay::Kernel, kWriteStep); err != 0) return fail(err);
    timespec times[2] = {sst.st_atim, sst.st_mtim};
    if (fchmod(out, sst.st_mode & 0777) != 0 || futimens(out, times) != 0 || fsync(out) != 0) return fail(errno);
    close(in);
    // link() refuses an existing name, so a target that appeared meanwhile
    // still fails bFailIfExists. Neither follows a link at the target: a
    // link swapped in there is replaced, not written through. The file
    // stays open, and so locked, until its temporary name is gone.
    int rc =
        bFailIfExists ? linkat(dir, tmp.c_str(), dir, name.c_str(), 0) : renameat(dir, tmp.c_str(), dir, name.c_str());
    int err = errno;
    if (bFailIfExists || rc != 0) unlinkat(dir, tmp.c_str(), 0);
    // The data reached the disk by the fsync: what a late close reports
    // does not concern it.
    close(out);
    if (rc != 0) {
        close(dir);
        core::SetErrorFromErrno(err, dst.c_str());
        return FALSE;
    }
    close(dir);
    return TRUE;
}

/***********************************************************************
 *           DeleteFileW
 * Removes a file; a folder fails with ERROR_ACCESS_DENIED.
 */
BOOL DeleteFileW(LPCWSTR lpFileName) {
    std::string host;
    if (!Map(lpFileName, &host)) return FALSE;
    Beneath path(host);
    std::string name;
    int dir = path.OpenParent(&name);
    if (dir < 0) {
        SetPathError(errno, host);
        return FALSE;
    }
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        close(dir);
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (unlinkat(dir, name.c_str(), 0) != 0) {
        int err = errno;
        close(dir);
        core::SetErrorFromErrno(err == EISDIR ? EACCES : err, host.c_str());
        return FALSE;
    }
    close(dir);
    return TRUE;
}

/***********************************************************************
 *           CreateDirectoryW
 * ERROR_ALREADY_EXISTS when the name is taken, ERROR_PATH_NOT_FOUND when
 * its parent is missing.
 */
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES) {
    std::string host;
    if (!Map(lpPathName, &host)) return FALSE;
    Beneath path(host);
    std::string name;
    int dir = path.OpenParent(&name);
    int err = 0;
    if (dir < 0)
        err = errno;
    else if (mkdirat(dir, name.c_str(), 0755) != 0)
        err = errno;
    if (dir >= 0) close(dir);
    if (err != 0) {
        SetLastError(err == EEXIST   ? ERROR_ALREADY_EXISTS
                     : err == ENOENT ? ERROR_PATH_NOT_FOUND
                     : err == EXDEV  ? ERROR_BAD_PATHNAME
                                     : core::ErrorFromErrno(err));
        return FALSE;
    }
    return TRUE;
}

/***********************************************************************
 *           GetFileAttributesW
 * FILE_ATTRIBUTE_DIRECTORY for a folder, FILE_ATTRIBUTE_READONLY for a
 * file its owner cannot write, else FILE_ATTRIBUTE_NORMAL.
 */
DWORD GetFileAttributesW(LPCWSTR lpFileName) {
    std::string host;
    if (!Map(lpFileName, &host)) return INVALID_FILE_ATTRIBUTES;
    struct stat st;
    if (!Beneath(host).Stat(&st)) {
        SetPathError(errno, host);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    if (!(st.st_mode & S_IWUSR)) return FILE_ATTRIBUTE_READONLY;
    return FILE_ATTRIBUTE_NORMAL;
}

// --- The C runtime's streams ---

namespace {

// Streams are buffered in 64 KiB rather than the C library's 8 KiB, so
// that a download writing 10 KiB at a time costs one write() per six.
constexpr size_t kStreamBuffer = 64 * 1024;

struct Stream {
    int fd;
    bool written = false;
    std::unique_ptr<char[]> buffer;  // the C library never uses it after the close
};

ssize_t StreamRead(void* c, char* buf, size_t size) {
    auto* s = static_cast<Stream*>(c);
    ssize_t n;
    do n = read(s->fd, buf, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t StreamWrite(void* c, const char* buf, size_t size) {
    auto* s = static_cast<Stream*>(c);
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(s->fd, buf + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (done == 0) return -1;
            break;
        }
        done += static_cast<size_t>(n);
    }
    if (done > 0) s->written = true;
    return static_cast<ssize_t>(done);
}

int StreamSeek(void* c, off64_t* offset, int whence) {
    auto* s = static_cast<Stream*>(c);
    off64_t r = lseek64(s->fd, *offset, whence);
    if (r < 0) return -1;
    *offset = r;
    return 0;
}

int StreamClose(void* c) {
    auto* s = static_cast<Stream*>(c);
    if (s->written) StampWritten(s->fd);
    int rc = close(s->fd);
    delete s;
    return rc;
}

}  // namespace

/***********************************************************************
 *           _wfopen
 * fopen on a device path, with the modes r, w, a, their "+" forms and "b"
 * or "t" (no difference here). Fails with errno set and the platform's
 * error as the last error.
 */
FILE* _wfopen(const wchar_t* filename, const wchar_t* mode) {
    if (filename == nullptr || mode == nullptr) {
        errno = EINVAL;
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    int flags;
    std::string cmode;
    switch (mode[0]) {
        case L'r':
            flags = O_RDONLY;
            cmode = "r";
            break;
        case L'w':
            flags = O_WRONLY | O_CREAT | O_TRUNC;
            cmode = "w";
            break;
        case L'a':
            flags = O_WRONLY | O_CREAT | O_APPEND;
            cmode = "a";
            break;
        default:
            errno = EINVAL;
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
    }
    for (const wchar_t* m = mode + 1; *m; ++m) {
        if (*m == L'+') {
            flags = (flags & ~(O_WRONLY | O_RDONLY)) | O_RDWR;
            cmode += "+";
        } else if (*m != L'b' && *m != L't') {
            errno = EINVAL;
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
    }
    std::string host;
    if (!device::MapPath(filename, &host)) {
        errno = ENOENT;
        return nullptr;
    }
    Beneath path(host);
    struct stat st;
    if (path.Stat(&st) && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    int fd = path.Open(flags | O_CLOEXEC, 0644);
    if (fd < 0) {
        int err = errno;
        SetPathError(err, host);
        errno = err;
        return nullptr;
    }
    auto* s = new Stream{fd};
    s->written = (flags & O_TRUNC) != 0;
    cookie_io_functions_t io{StreamRead, StreamWrite, StreamSeek, StreamClose};
    FILE* f = fopencookie(s, cmode.c_str(), io);
    if (f == nullptr) {
        close(fd);
        delete s;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        errno = ENOMEM;
        return nullptr;
    }
    s->buffer.reset(new (std::nothrow) char[kStreamBuffer]);
    if (s->buffer != nullptr) setvbuf(f, s->buffer.get(), _IOFBF, kStreamBuffer);
    return f;
}
