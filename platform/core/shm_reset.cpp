// How this process's SQLite resets a log's shared index, for the registry
// and every other store on the device.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <sqlite3.h>

namespace {

// The first process to open a database in WAL mode resets its shared
// index: SQLite truncates the -shm file to 3 bytes and grows it again. On a
// journaling file system, freeing and reallocating those blocks costs more
// than the rest of the open. Zeroing the file in place leaves what a new
// file would be, which SQLite rebuilds just the same (the 3 bytes kept are
// only an aid to debugging). Only that reset truncates to 3 bytes.
int ResetShmInPlace(int fd, off_t length) {
    struct stat st;
    if (length != 3 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= length)
        return ftruncate(fd, length);
    static const char kZeros[4096] = {};
    for (off_t at = 0; at < st.st_size;) {
        size_t n = static_cast<size_t>(std::min<off_t>(sizeof kZeros, st.st_size - at));
        ssize_t done = pwrite(fd, kZeros, n, at);
        if (done < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        at += done;
    }
    return 0;
}

// SQLite's system calls may be replaced only before any thread uses it,
// so this runs when the library is loaded.
struct ShmReset {
    ShmReset() {
        sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
        if (vfs && vfs->iVersion >= 3 && vfs->xSetSystemCall)
            vfs->xSetSystemCall(vfs, "ftruncate", reinterpret_cast<sqlite3_syscall_ptr>(ResetShmInPlace));
    }
} g_shmReset;

}  // namespace
