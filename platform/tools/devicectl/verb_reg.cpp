// devicectl reg: read and write the device's registry.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device.h"
#include "verb.h"
#include "windows.h"

namespace devicectl {
namespace {

// Lists, reads, writes and removes registry keys and values from the command line. Run picks a
// handler by operation and argument count and checks that the device exists before calling it, so
// handlers may index args freely. Each handler parses the key path, opens or creates the key, does
// its work, closes the key and reports errors through Describe. Reading goes through ReadValue and
// FormatData; writing parses the text into bytes first and flushes afterwards.
const char kDefaultName[] = "(default)";

// An empty sub stands for the root itself.
struct KeyPath {
    HKEY root = nullptr;
    std::wstring sub;  // below the root, without a leading backslash
};

bool ParseKey(const std::string& text, KeyPath* key) {
    size_t slash = text.find('\\');
    std::string root = text.substr(0, slash);
    for (char& c : root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE")
        key->root = HKEY_LOCAL_MACHINE;
    else if (root == "HKCU" || root == "HKEY_CURRENT_USER")
        key->root = HKEY_CURRENT_USER;
    else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT")
        key->root = HKEY_CLASSES_ROOT;
    else
        return false;
    key->sub = slash == std::string::npos ? L"" : device::FromUtf8(text.substr(slash + 1));
    while (!key->sub.empty() && key->sub.front() == L'\\') key->sub.erase(0, 1);
    while (!key->sub.empty() && key->sub.back() == L'\\') key->sub.pop_back();
    return true;
}

// The registry stores a key's default value under an empty name, which is awkward to type or see;
// this is the reverse of what ls prints.
std::wstring ValueName(const std::string& name) {
    return name == kDefaultName ? std::wstring() : device::FromUtf8(name);
}

std::string Describe(LONG error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND: return "not found";
        case ERROR_KEY_DELETED: return "key was deleted";
        case ERROR_INVALID_NAME: return "name too long";
        default: return StoreProblem(error);
    }
}

// False also when stat fails for some other reason, such as a folder that may not be searched.
bool Exists(const std::string& path, bool directory) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (directory ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode));
}

// Reading must not leave a registry behind in a folder that is no device;
// writing needs at least a device image.
bool CheckDevice(bool writing, std::string* why) {
    const std::string& root = device::Root();
    // An existing registry file is enough for reading and writing alike.
    if (Exists(device::RegistryFile(), false)) return true;
    if (writing && Exists(root, true) && Exists(device::FsDir(), true)) return true;
    *why = NotADevice();
    return false;
}

// Two lowercase digits per byte, high half first: the bytes 10 and 255 give "0aff". ParseHex reads
// the same form back.
std::string Hex(const BYTE* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// The data alone: a string as it is, a DWORD in decimal, anything else as
// hex. The strings of a REG_MULTI_SZ are joined with separator.
std::string FormatData(DWORD type, const std::vector<BYTE>& data, DWORD size, const char* separator) {
    if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
        const auto* text = reinterpret_cast<const WCHAR*>(data.data());
        size_t chars = 0;
        while (chars < size / 2 && text[chars]) ++chars;
        std::string out = device::ToUtf8(std::wstring(text, chars));
        if (type == REG_MULTI_SZ) {
            // The WCHARs written are at most the UTF-16 units stored.
            size_t limit = size / 2;
            for (size_t i = chars + 1; i < limit && text[i];) {
                size_t end = i;
                while (end < limit && text[end]) ++end;
                out += separator;
                out += device::ToUtf8(std::wstring(text + i, end - i));
                i = end + 1;
            }
        }
        return out;
    }
    if (type == REG_DWORD && size == sizeof(DWORD)) {
        DWORD value;
        std::memcpy(&value, data.data(), sizeof(value));
        return std::to_string(value);
    }
    return Hex(data.data(), size);
}

const char* TypeName(DWORD type) {
    switch (type) {
        case REG_NONE: return "REG_NONE";
        case REG_SZ: return "REG_SZ";
        case REG_EXPAND_SZ: return "REG_EXPAND_SZ";
        case REG_BINARY: return "REG_BINARY";
        case REG_DWORD: return "REG_DWORD";
        case REG_MULTI_SZ: return "REG_MULTI_SZ";
        default: return "REG_UNKNOWN";
    }
}

// Asks for the size first, then for the data. If the value grew between the two calls, the loop
// starts again with the new size. On success size is what the second call reported, in the
// registry's UTF-16 count, while data is larger and zero-filled.
LONG ReadValue(HKEY key, const std::wstring& name, DWORD* type, std::vector<BYTE>* data, DWORD* size) {
    for (;;) {
        LONG error = RegQueryValueExW(key, name.c_str(), nullptr, type, nullptr, size);
        if (error != ERROR_SUCCESS) return error;
        // Strings arrive as WCHARs: room for one per UTF-16 unit and a NUL.
        data->assign((*size / 2 + 1) * sizeof(WCHAR) + *size, 0);
        DWORD got = *size;
        error = RegQueryValueExW(key, name.c_str(), nullptr, type, data->data(), &got);
        if (error == ERROR_MORE_DATA) continue;  // grown meanwhile
        *size = got;
        return error;
    }
}

int Ls(const std::vector<std::string>& args) {
    KeyPath path;
    if (!ParseKey(args[1], &path)) return Fail("unknown root in " + args[1] + " (HKLM, HKCU or HKCR)");
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(path.root, path.sub.c_str(), 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) return Fail(args[1] + ": " + Describe(error));
    // Collected first and printed at the end, so a listing that fails halfway prints only the
    // error.
    std::vector<std::string> lines;
    WCHAR name[16384];
    for (DWORD i = 0;; ++i) {
        // Reset on each round because the call overwrites it with the length of the name it
        // returned.
        DWORD chars = 256;
        error = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS) break;
        lines.push_back(device::ToUtf8(name) + "\\");
    }
    // Runs only if the keys ended normally. Throughout this loop ERROR_NO_MORE_ITEMS means that
    // all is well so far, so any other error ends it and is reported below.
    for (DWORD i = 0; error == ERROR_NO_MORE_ITEMS; ++i) {
        DWORD chars = 16384;
        error = RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (error != ERROR_SUCCESS) break;
        DWORD type = 0, size = 0;
        std::vector<BYTE> data;
        error = ReadValue(key, name, &type, &data, &size);
        if (error != ERROR_SUCCESS) break;
        std::string shown = name[0] ? device::ToUtf8(name) : kDefaultName;
        lines.push_back(shown + "\t" + TypeName(type) + "\t" + FormatData(type, data, size, " | "));
        // ReadValue left ERROR_SUCCESS here, which would end the loop after the first value.
        error = ERROR_NO_MORE_ITEMS;
    }
    RegCloseKey(key);
    if (error != ERROR_NO_MORE_ITEMS) return Fail(args[1] + ": " + Describe(error));
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    return kOk;
}

int Get(const std::vector<std::string>& args) {
    KeyPath path;
    if (!ParseKey(args[1], &path)) return Fail("unknown root in " + args[1] + " (HKLM, HKCU or HKCR)");
    HKEY key = nullptr;
    LONG error = RegOpenKeyExW(path.root, path.sub.c_str(), 0, KEY_READ, &key);
    if (error != ERROR_SUCCESS) return Fail(args[1] + ": " + Describe(error));
    DWORD type = 0, size = 0;
    std::vector<BYTE> data;
    error = ReadValue(key, ValueName(args[2]), &type, &data, &size);
    // Closed before the result is looked at, so the failure path does not leave it open.
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) return Fail(args[1] + " " + args[2] + ": " + Describe(error));
    // With a newline as separator each string of a REG_MULTI_SZ gets its own line, where ls keeps
    // them on one.
    std::printf("%s\n", FormatData(type, data, size, "\n").c_str());
    return kOk;
}

bool ParseDword(const std::string& text, DWORD* value) {
    if (text.empty()) return false;
    // The conversion functions set errno on overflow but do not clear it on success.
    errno = 0;
    char* end = nullptr;
    // Negative numbers are decimal only and stored as two's complement: -1 becomes 0xFFFFFFFF, and
    // anything below -2147483648 is refused. Other numbers may use a prefix, so 0x10 is 16 and 010
    // is 8.
    if (text[0] == '-') {
        long long v = std::strtoll(text.c_str(), &end, 10);
        if (errno || *end || v < INT32_MIN) return false;
        *value = static_cast<DWORD>(static_cast<int32_t>(v));
        return true;
    }
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno || *end || v > 0xFFFFFFFFull) return false;
    *value = static_cast<DWORD>(v);
    return true;
}

bool ParseHex(const std::string& text, std::vector<BYTE>* out) {
    if (text.size() % 2) return false;
    out->clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int hi = std::isxdigit(static_cast<unsigned char>(text[i])) ? std::stoi(text.substr(i, 1), nullptr, 16) : -1;
        int lo =
            std::isxdigit(static_cast<unsigned char>(text[i + 1])) ? std::stoi(text.substr(i + 1, 1), nullptr, 16) : -1;
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return true;
}

int Set(const std::vector<std::string>& args) {
    KeyPath path;
    if (!ParseKey(args[1], &path)) return Fail("unknown root in " + args[1] + " (HKLM, HKCU or HKCR)");
    const std::string& type = args[3];
    const std::string& text = args[4];
    DWORD regType;
    std::vector<BYTE> data;
    std::wstring wide;
    if (type == "REG_SZ") {
        regType = REG_SZ;
        wide = device::FromUtf8(text);
    } else if (type == "REG_DWORD") {
        regType = REG_DWORD;
        DWORD value;
        if (!ParseDword(text, &value)) return Fail("not a 32-bit number: " + text);
        data.resize(sizeof(value));
        std::memcpy(data.data(), &value, sizeof(value));
    } else if (type == "REG_BINARY") {
        regType = REG_BINARY;
        if (!ParseHex(text, &data)) return Fail("not hex bytes: " + text);
    } else {
        return Fail("unknown type " + type + " (REG_SZ, REG_DWORD or REG_BINARY)");
    }
    HKEY key = nullptr;
    LONG error = RegCreateKeyExW(path.root, path.sub.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (error != ERROR_SUCCESS) return Fail(args[1] + ": " + Describe(error));
    if (regType == REG_SZ) {
        // With its NUL, as the system writes strings; the size counts UTF-16.
        DWORD bytes = static_cast<DWORD>((device::Utf16Length(wide) + 1) * 2);
        error = RegSetValueExW(key, ValueName(args[2]).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                               bytes);
    } else {
        error =
            RegSetValueExW(key, ValueName(args[2]).c_str(), 0, regType, data.data(), static_cast<DWORD>(data.size()));
    }
    if (error == ERROR_SUCCESS) error = RegFlushKey(key);
    RegCloseKey(key);
    if (error != ERROR_SUCCESS) return Fail(args[1] + " " + args[2] + ": " + Describe(error));
    return kOk;
}

// With a name, one value is removed and the key stays; without one, the key itself goes.
int Rm(const std::vector<std::string>& args) {
    KeyPath path;
    if (!ParseKey(args[1], &path)) return Fail("unknown root in " + args[1] + " (HKLM, HKCU or HKCR)");
    LONG error;
    if (args.size() == 3) {
        HKEY key = nullptr;
        error = RegOpenKeyExW(path.root, path.sub.c_str(), 0, KEY_WRITE, &key);
        if (error != ERROR_SUCCESS) return Fail(args[1] + ": " + Describe(error));
        error = RegDeleteValueW(key, ValueName(args[2]).c_str());
        if (error == ERROR_SUCCESS) error = RegFlushKey(key);
        RegCloseKey(key);
        if (error != ERROR_SUCCESS) return Fail(args[1] + " " + args[2] + ": " + Describe(error));
        return kOk;
    }
    // An empty path would aim the deletion at the whole root.
    if (path.sub.empty()) return Fail("cannot remove a root key");
    error = RegDeleteKeyW(path.root, path.sub.c_str());
    // The deleted key has no handle to flush, so the flush goes through its root.
    if (error == ERROR_SUCCESS) error = RegFlushKey(path.root);
    if (error != ERROR_SUCCESS) return Fail(args[1] + ": " + Describe(error));
    return kOk;
}

// Needed before kRegVerb, which stores its address, while the body refers back to kRegVerb for the
// usage text.
int Run(const std::vector<std::string>& args);

const Verb kRegVerb = {
    "reg",
    "read and write the registry",
    "reg ls KEY | get KEY NAME | set KEY NAME REG_SZ|REG_DWORD|REG_BINARY DATA | rm KEY [NAME]\n"
    "  KEY is a root (HKLM, HKCU, HKCR or their long names) and a path: HKLM\\Software\\Vessik\\Fixora.\n"
    "  NAME (default) is the key's default value. get prints the data alone: a string as it is,\n"
    "  a DWORD in decimal, binary as hex. rm without NAME removes the key and all under it.",
    Run,
};

int Run(const std::vector<std::string>& args) {
    if (args.empty()) return Usage(kRegVerb);
    const std::string& op = args[0];
    int (*handler)(const std::vector<std::string>&) = nullptr;
    bool writing = false;
    if (op == "ls" && args.size() == 2)
        handler = Ls;
    else if (op == "get" && args.size() == 3)
        handler = Get;
    else if (op == "set" && args.size() == 5)
        handler = Set, writing = true;
    else if (op == "rm" && (args.size() == 2 || args.size() == 3))
        handler = Rm;
    if (!handler) return Usage(kRegVerb);
    std::string why;
    if (!CheckDevice(writing, &why)) return Fail(why);
    return handler(args);
}

const VerbRegistration kRegistration(kRegVerb);

}  // namespace
}  // namespace devicectl
