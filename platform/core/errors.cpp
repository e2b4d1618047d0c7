// errno to the platform's error codes.
#include "errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "winbase.h"

namespace core {

// Only ENOENT looks at hostPath; the other codes map by number alone. With a null hostPath, ENOENT
// gives ERROR_FILE_NOT_FOUND.
DWORD ErrorFromErrno(int err, const char* hostPath) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: {
            // A missing file in a folder that exists is "file not found";
            // a missing folder on the way is "path not found".
            if (hostPath != nullptr) {
                std::string parent = hostPath;
                // Cuts the last component: "/d/fs/Temp/a.txt" leaves "/d/fs/Temp", and if that is
                // a folder, only the file is missing.
                size_t slash = parent.find_last_of('/');
                if (slash != std::string::npos) parent.resize(slash);
                struct stat st;
                // This stat() may overwrite errno, which does no harm here because err was passed
                // by value.
                if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
            }
            return ERROR_FILE_NOT_FOUND;
        }
        case ENOTDIR: return ERROR_PATH_NOT_FOUND;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
        case ETXTBSY: return ERROR_ACCESS_DENIED;
        // A full disk, an exhausted quota and a file grown past its size limit become
        // indistinguishable to the caller.
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP: return ERROR_BAD_PATHNAME;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
        case EBUSY: return ERROR_BUSY;
        case EPIPE: return ERROR_BROKEN_PIPE;
        case EIO: return ERROR_GEN_FAILURE;
        // An unlisted errno still yields a failure code, never ERROR_SUCCESS.
        default: return ERROR_GEN_FAILURE;
    }
}

// An err of 0 resets the last error to ERROR_SUCCESS.
void SetErrorFromErrno(int err, const char* hostPath) { SetLastError(ErrorFromErrno(err, hostPath)); }

}  // namespace core
