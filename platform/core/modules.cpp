// Modules: a device library ("\Windows\Corvel.dll") is a shared object at
// its mapped path, loaded with dlopen; its exported "DllMain", if any, is
// called on the first load and the last unload.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwctype>
#include <mutex>
#include <string>
#include <vector>

#include "beneath.h"
#include "device.h"
#include "selfimage.h"
#include "winbase.h"

namespace {

// HMODULE values: tag in bits 56-63, generation in 24-55, slot + 1 in
// 0-23; the program itself has slot value 0xFFFFFF.
constexpr uint64_t kTag = 0x4Dull << 56;
constexpr uint64_t kTagMask = 0xFFull << 56;
constexpr uint64_t kSlotMask = 0xFFFFFF;
const HMODULE kMainModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(kTag | kSlotMask));

struct Module {
    void* dl = nullptr;
    std::string host;
    std::wstring devicePath;
    dev_t dev = 0;
    ino_t ino = 0;
    int refs = 0;
    int fd = -1;  // the file as opened beneath fs/; the loader's name for it
    uint32_t generation = 0;
    bool unloading = false;  // its detach runs; the slot stays taken
};

// The loader lock: recursive, since a DllMain may load another library.
std::recursive_mutex& LoaderLock() {
    static auto* m = new std::recursive_mutex;
    return *m;
}

std::vector<Module>& Modules() {
    static auto* modules = new std::vector<Module>;
    return *modules;
}

HMODULE HandleOf(size_t slot) {
    uint64_t v = kTag | (static_cast<uint64_t>(Modules()[slot].generation) << 24) | (slot + 1);
    return reinterpret_cast<HMODULE>(static_cast<uintptr_t>(v));
}

// Under the loader lock.
Module* Find(HMODULE h) {
    uint64_t v = reinterpret_cast<uintptr_t>(h);
    if ((v & kTagMask) != kTag || (v & kSlotMask) == 0 || (v & kSlotMask) == kSlotMask) return nullptr;
    size_t slot = (v & kSlotMask) - 1;
    uint32_t gen = static_cast<uint32_t>((v >> 24) & 0xFFFFFFFFu);
    auto& mods = Modules();
    if (slot >= mods.size() || (mods[slot].refs == 0 && !mods[slot].unloading) || mods[slot].generation != gen)
        return nullptr;
    return &mods[slot];
}

std::wstring FileName(const std::wstring& path) {
    size_t sep = path.find_last_of(L"\\/");
    return sep == std::wstring::npos ? path : path.substr(sep + 1);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// A bare name lives in \Windows\; a name without an extension is a ".dll".
std::wstring ResolveLibraryName(const std::wstring& name) {
    std::wstring path = name;
    if (path.find_first_of(L"\\/") == std::wstring::npos) path = L"\\Windows\\" + path;
    std::wstring file = FileName(path);
    if (file.find(L'.') == std::wstring::npos) path += L".dll";
    return path;
}

void Note(const char* what, const char* detail) {
    const char* v = std::getenv("DEVICE_DEBUG_STDERR");
    if (v != nullptr && v[0] == '1') std::fprintf(stderr, "LoadLibraryW: %s: %s\n", what, detail ? detail : "");
}

std::string ProcSelfExe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

// Whether a library file holds every byte its loadable segments map. The
// loader maps them without looking, and a page past the end of the file
// faults (SIGBUS) at its first touch: a truncated library would kill the
// process that loads it.
bool WholeImage(int fd, off_t size) {
    ElfW(Ehdr) eh;
    if (size < static_cast<off_t>(sizeof eh) || pread(fd, &eh, sizeof eh, 0) != static_cast<ssize_t>(sizeof eh))
        return false;
    if (eh.e_ident[EI_MAG0] != ELFMAG0 || eh.e_ident[EI_MAG1] != ELFMAG1 || eh.e_ident[EI_MAG2] != ELFMAG2 ||
        eh.e_ident[EI_MAG3] != ELFMAG3 || eh.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32))
        return false;
    if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0) return false;
    const uint64_t end = static_cast<uint64_t>(size);
    const uint64_t table = static_cast<uint64_t>(eh.e_phnum) * sizeof(ElfW(Phdr));
    if (eh.e_phoff > end || table > end - eh.e_phoff) return false;
    std::vector<ElfW(Phdr)> ph(eh.e_phnum);
    if (pread(fd, ph.data(), table, static_cast<off_t>(eh.e_phoff)) != static_cast<ssize_t>(table)) return false;
    for (const auto& p : ph) {
        if (p.p_type != PT_LOAD && p.p_type != PT_DYNAMIC && p.p_type != PT_INTERP && p.p_type != PT_NOTE) continue;
        if (p.p_offset > end || p.p_filesz > end - p.p_offset) return false;
    }
    return true;
}

// dlopen of an open library file, by its /proc/self/fd name. The loader
// knows an object by that name for as long as it stays loaded, so a name
// left by a library it kept (a dlclose need not unload) must not be reused:
// the descriptor moves to a number no loaded object goes by.
void* LoadFromFd(int* fd) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        std::string name = "/proc/self/fd/" + std::to_string(*fd);
        if (void* stale = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD)) {
            dlclose(stale);
            int moved = fcntl(*fd, F_DUPFD_CLOEXEC, *fd + 1);
            if (moved < 0) return nullptr;
            close(*fd);
            *fd = moved;
            continue;
        }
        return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return nullptr;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

namespace core {

bool StartedByCreateProcess() {
    const char* image = std::getenv("DEVICE_IMAGE");
    if (image == nullptr || *image == '\0') return false;
    std::string host;
    if (!device::MapPath(device::FromUtf8(image), &host)) return false;
    return SameFile(host, "/proc/self/exe");
}

namespace {

std::wstring FindSelfImagePath() {
    if (StartedByCreateProcess()) {
        std::string host;
        std::wstring path;
        device::MapPath(device::FromUtf8(std::getenv("DEVICE_IMAGE")), &host);
        if (device::UnmapPath(host, &path)) return path;
    }
    std::string exe = ProcSelfExe();
    std::wstring path;
    if (device::UnmapPath(exe, &path)) return path;
    return device::FromUtf8(exe);
}

}  // namespace

std::wstring SelfImagePath() {
    // The running image does not move; finding it resolves paths on the
    // disk, and every resource lookup asks. Only another device root asks
    // again.
    static std::mutex lock;
    static std::string* forRoot = new std::string;
    static std::wstring* found = new std::wstring;
    static bool known = false;
    std::lock_guard<std::mutex> guard(lock);
    if (!known || *forRoot != device::Root()) {
        *found = FindSelfImagePath();
        *forRoot = device::Root();
        known = true;
    }
    return *found;
}

}  // namespace core

/***********************************************************************
 *           GetModuleFileNameW
 * The device path of a loaded library, or with a null module of the
 * program: "\Windows\Fixora.exe" for the installed program; a host
 * program outside the device gets its host path. A name longer than the
 * buffer is cut, NUL-terminated, and the result is nSize with
 * ERROR_INSUFFICIENT_BUFFER.
 */
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    std::wstring path;
    if (hModule == nullptr || hModule == kMainModule) {
        path = core::SelfImagePath();
    } else {
        std::lock_guard<std::recursive_mutex> lock(LoaderLock());
        Module* m = Find(hModule);
        if (m == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        path = m->devicePath;
    }
    if (lpFilename == nullptr || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.size() >= nSize) {
        path.copy(lpFilename, nSize - 1);
        lpFilename[nSize - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    path.copy(lpFilename, path.size());
    lpFilename[path.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

/***********************************************************************
 *           GetModuleHandleW
 * The program's module for null; else a loaded library (or the program)
 * by file name or device path, without regard to case and without taking
 * a reference.
 */
HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    if (lpModuleName == nullptr) return kMainModule;
    std::wstring want = lpModuleName;
    bool byPath = want.find_first_of(L"\\/") != std::wstring::npos;
    if (FileName(want).find(L'.') == std::wstring::npos) want += L".dll";
    auto matches = [&](const std::wstring& devicePath) {
        return byPath ? SameName(devicePath, want) : SameName(FileName(devicePath), want);
    };
    {
        std::lock_guard<std::recursive_mutex> lock(LoaderLock());
        auto& mods = Modules();
        for (size_t i = 0; i < mods.size(); ++i)
            if (mods[i].refs > 0 && matches(mods[i].devicePath)) return HandleOf(i);
    }
    if (matches(core::SelfImagePath())) return kMainModule;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

/***********************************************************************
 *           LoadLibraryW
 * Loads a device library: "Corvel.dll" means "\Windows\Corvel.dll". A
 * library loaded already gains a reference. On the first load its DllMain
 * gets DLL_PROCESS_ATTACH; if that returns FALSE it gets
 * DLL_PROCESS_DETACH, is unloaded, and the result is null with
 * ERROR_DLL_INIT_FAILED. A file that is no whole library for this machine
 * (cut short, say) is refused with ERROR_BAD_EXE_FORMAT before it is mapped.
 */
HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    if (lpLibFileName == nullptr || *lpLibFileName == L'\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::wstring path = ResolveLibraryName(lpLibFileName);
    std::string host;
    if (!device::MapPath(path, &host)) return nullptr;
    // Opened beneath fs/ and loaded through that descriptor, so that a link
    // swapped in after the check cannot bring in a library from the host.
    int fd = core::OpenBeneathFs(host, O_RDONLY | O_CLOEXEC, 0);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        bool escaped = fd < 0 && errno == EXDEV;
        if (fd >= 0) close(fd);
        SetLastError(escaped ? ERROR_BAD_PATHNAME : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }

    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    auto& mods = Modules();
    for (size_t i = 0; i < mods.size(); ++i) {
        if (mods[i].refs > 0 && mods[i].dev == st.st_dev && mods[i].ino == st.st_ino) {
            close(fd);
            ++mods[i].refs;
            SetLastError(ERROR_SUCCESS);
            return HandleOf(i);
        }
    }
    if (!WholeImage(fd, st.st_size)) {
        close(fd);
        Note(host.c_str(), "not a whole library");
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    void* dl = LoadFromFd(&fd);
    if (dl == nullptr) {
        close(fd);
        Note(host.c_str(), dlerror());
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    size_t slot = mods.size();
    for (size_t i = 0; i < mods.size(); ++i)
        if (mods[i].refs == 0 && !mods[i].unloading) {
            slot = i;
            break;
        }
    if (slot == mods.size()) {
        if (slot >= kSlotMask - 1) {
            dlclose(dl);
            close(fd);
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        mods.emplace_back();
    }
    Module& m = mods[slot];
    uint32_t gen = m.generation + 1 ? m.generation + 1 : 1;
    m = Module{};
    m.dl = dl;
    m.fd = fd;
    m.host = host;
    if (!device::UnmapPath(host, &m.devicePath)) m.devicePath = path;
    m.dev = st.st_dev;
    m.ino = st.st_ino;
    m.refs = 1;
    m.generation = gen;
    HMODULE h = HandleOf(slot);

    auto main = device::EntryAs<DLLMAIN_PROC>(dlsym(dl, "DllMain"));
    // The reference of `m` may move while DllMain loads other libraries,
    // so it is looked up again afterwards.
    if (main != nullptr && !main(reinterpret_cast<HANDLE>(h), DLL_PROCESS_ATTACH, nullptr)) {
        main(reinterpret_cast<HANDLE>(h), DLL_PROCESS_DETACH, nullptr);
        Module& again = Modules()[slot];
        again.refs = 0;
        again.dl = nullptr;
        dlclose(dl);
        close(again.fd);
        again.fd = -1;
        SetLastError(ERROR_DLL_INIT_FAILED);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return h;
}

/***********************************************************************
 *           GetProcAddressW
 * An export by its name. Differs from the platform: exports by ordinal
 * are not supported (ERROR_PROC_NOT_FOUND).
 */
FARPROC GetProcAddressW(HMODULE hModule, LPCWSTR lpProcName) {
    if (lpProcName == nullptr || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    std::string name = device::ToUtf8(lpProcName);
    std::lock_guard<std::recursive_mutex> lock(LoaderLock());
    void* dl;
    if (hModule == kMainModule) {
        static void* self = dlopen(nullptr, RTLD_NOW);
        dl = self;
    } else {
        Module* m = Find(hModule);
        if (m == nullptr) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        dl = m->dl;
    }
    void* sym = dl != nullptr ? dlsym(dl, name.c_str()) : nullptr;
    if (sym == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return device::EntryAs<FARPROC>(sym);
}

/***********************************************************************
 *           FreeLibrary
 * Drops a reference; the last one calls DllMain with DLL_PROCESS_DETACH
 * and unloads the library.
 */
BOOL FreeLibrary(HMODULE hLibModule) {
    std::unique_lock<std::recursive_mutex> lock(LoaderLock());
    Module* m = Find(hLibModule);
    if (m == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (m->unloading) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (m->refs > 1) {
        --m->refs;
        return TRUE;
    }
    size_t slot = static_cast<size_t>(m - Modules().data());
    void* dl = m->dl;
    m->refs = 0;
    m->unloading = true;
    // DllMain still finds its module (its file name, its exports) while
    // it tears down; the entry goes after. The detach runs without the
    // loader lock: a library may wait there for a thread of its own that
    // is loading another library.
    auto main = device::EntryAs<DLLMAIN_PROC>(dlsym(dl, "DllMain"));
    lock.unlock();
    if (main != nullptr) main(reinterpret_cast<HANDLE>(hLibModule), DLL_PROCESS_DETACH, nullptr);
    lock.lock();
    Modules()[slot].unloading = false;
    Modules()[slot].dl = nullptr;
    dlclose(dl);
    close(Modules()[slot].fd);
    Modules()[slot].fd = -1;
    return TRUE;
}

void* device::OpenHostLibrary(const char* file, const char* what, std::string* failure) {
    void* lib = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr && failure != nullptr) {
        const char* why = dlerror();
        *failure = std::string("cannot load ") + what + ": " + (why != nullptr ? why : "not found");
    }
    return lib;
}

void* device::HostSymbol(void* library, const char* name) { return dlsym(library, name); }
