// Device paths: "\Windows\Fixora.exe" names fs/Windows/Fixora.exe, matched
// without regard to case and never leaving fs/.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cwctype>
#include <string>
#include <vector>

#include "device.h"
#include "winbase.h"

namespace device {

namespace {

std::wstring Fold(const std::wstring& s) {
    std::wstring out(s);
    for (auto& c : out) {
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
        else if (c > 127)
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    }
    return out;
}

// The host entry of dir whose name equals `name` without regard to case:
// the exact spelling when it exists, else the first match in byte order so
// that two spellings on the host resolve the same way every time.
bool FindEntry(const std::string& dir, const std::string& name, std::string* found) {
    struct stat st;
    if (lstat((dir + "/" + name).c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    const std::wstring want = Fold(FromUtf8(name));
    bool have = false;
    while (struct dirent* e = readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..") continue;
        if (Fold(FromUtf8(entry)) != want) continue;
        if (!have || entry < *found) *found = entry;
        have = true;
    }
    closedir(d);
    return have;
}

bool BadComponent(const std::wstring& c) {
    if (c.empty() || c == L"." || c == L"..") return true;
    for (wchar_t ch : c)
        if (ch < 32 || ch == L':') return true;
    return false;
}

bool Inside(const std::string& path, const std::string& dir) {
    return path == dir ||
           (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/');
}

bool Fail() {
    SetLastError(ERROR_BAD_PATHNAME);
    return false;
}

}  // namespace

bool MapPath(const std::wstring& devicePath, std::string* hostPath) {
    const std::wstring& p = devicePath;
    if (p.empty()) return Fail();
    // A path that starts with '/' is taken for a host path, "\\x" for a
    // network share; neither names anything on the device.
    if (p[0] == L'/') return Fail();
    if (p.size() >= 2 && p[0] == L'\\' && (p[1] == L'\\' || p[1] == L'/')) return Fail();

    std::wstring body = p.substr(p[0] == L'\\' ? 1 : 0);
    // One trailing separator names the folder itself.
    if (!body.empty() && (body.back() == L'\\' || body.back() == L'/')) body.pop_back();
    std::vector<std::wstring> parts;
    if (!body.empty()) {
        size_t start = 0;
        for (;;) {
            size_t end = body.find_first_of(L"\\/", start);
            std::wstring part = body.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            if (BadComponent(part)) return Fail();
            parts.push_back(part);
            if (end == std::wstring::npos) break;
            start = end + 1;
        }
    }

    const std::string fs = FsDir();
    char* resolvedFs = realpath(fs.c_str(), nullptr);
    std::string realFs = resolvedFs ? resolvedFs : fs;
    std::free(resolvedFs);

    std::string host = fs;
    bool exists = true;
    for (const auto& part : parts) {
        std::string name = ToUtf8(part);
        std::string found;
        if (exists && FindEntry(host, name, &found)) {
            host += "/" + found;
            struct stat st;
            if (lstat(host.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                // A link may point elsewhere inside the device, never out.
                char* target = realpath(host.c_str(), nullptr);
                bool ok = target != nullptr && Inside(target, realFs);
                std::free(target);
                if (!ok) return Fail();
            }
        } else {
            exists = false;
            host += "/" + name;
        }
    }
    *hostPath = host;
    return true;
}

bool UnmapPath(const std::string& hostPath, std::wstring* devicePath) {
    const std::string fs = FsDir();
    std::string rest;
    char* a = realpath(hostPath.c_str(), nullptr);
    char* b = realpath(fs.c_str(), nullptr);
    if (a != nullptr && b != nullptr) {
        bool ok = Inside(a, b);
        if (ok) rest = std::string(a).substr(std::string(b).size());
        std::free(a);
        std::free(b);
        if (!ok) return false;
    } else {
        std::free(a);
        std::free(b);
        // A path that does not exist yet is judged by its spelling, which
        // then must not climb.
        if (!Inside(hostPath, fs) || hostPath.find("/..") != std::string::npos) return false;
        rest = hostPath.substr(fs.size());
    }
    std::wstring out = FromUtf8(rest);
    std::wstring clean;
    for (wchar_t c : out) {
        if (c == L'/') c = L'\\';
        if (!(c == L'\\' && !clean.empty() && clean.back() == L'\\')) clean += c;
    }
    if (clean.empty()) clean = L"\\";
    *devicePath = clean;
    return true;
}

}  // namespace device
