// devicectl init: create or complete a device image and install what the
// build produced into it, as an installation would.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device.h"
#include "verb.h"
#include "windows.h"

namespace devicectl {
namespace {

namespace fs = std::filesystem;

// Build outputs and where the installation puts them. Rows whose output
// was not built (yet) are skipped.
struct InstallRow {
    const char* built;      // relative to the build folder
    const wchar_t* target;  // device path
};

const InstallRow kInstallRows[] = {
    {"bin/Fixora", L"\\Windows\\Fixora.exe"},   {"lib/libCorvel.so", L"\\Windows\\Corvel.dll"},
    {"lib/libril.so", L"\\Windows\\ril.dll"},   {"lib/libRelmarku.so", L"\\Windows\\Relmarku.dll"},
    {"bin/peghelp", L"\\Windows\\peghelp.exe"},
};

// Folders of built resources copied whole into \Windows\.
const char* const kResourceDirs[] = {"resources/install"};

const wchar_t kSettingsKey[] = L"\\Software\\Vessik\\Fixora";
const wchar_t kSntpKey[] = L"\\Software\\Vessik\\Fixora\\SNTP";
const wchar_t kProvisioningKey[] = L"\\Software\\Vessik\\Provisioning";
// Shared with the settings store's account encoding.
constexpr WORD kAccountEncodingOffset = 0x0D;
// Counted in UTF-16 units, so a character outside the basic plane uses two of the 15.
constexpr size_t kPasswordMax = 15;

// Empty strings and an empty list mean that the option was not given. WriteInstallationValues then
// keeps what the device already has and fills in only what is missing.
struct Options {
    std::string passwordFile;
    std::string server;
    std::vector<std::string> sntpServers;
    DWORD sntpTimeout = 1000;
    bool quiet = false;
};

// Goes two folders up from the running executable, so /x/build/bin/devicectl gives /x/build. This
// ties the installed files to the build this tool came from, whatever the current folder is. The
// result is empty when the link cannot be read.
std::string BuildDir() {
    char self[4096];
    // readlink does not write a terminating NUL, so one byte is held back for the one added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) return {};
    self[n] = '\0';
    return fs::path(self).parent_path().parent_path().string();
}

// Copies to a temporary name beside the target and then renames it over the target. A reader
// therefore sees the old file or the complete new one, never a half-written one. On failure the
// temporary file is removed and error names the source.
bool CopyIntoDevice(const fs::path& from, const std::wstring& target, std::string* error) {
    std::string host;
    if (!device::MapPath(target, &host)) {
        *error = "bad device path " + device::ToUtf8(target);
        return false;
    }
    std::error_code ec;
    // A failure here is not tested on its own: the copy into the missing folder then fails and
    // reports through the same ec.
    fs::create_directories(fs::path(host).parent_path(), ec);
    fs::path tmp = host + ".install-tmp";
    fs::copy_file(from, tmp, fs::copy_options::overwrite_existing, ec);
    // The permissions are set before the rename, so an executable already has its mode when it
    // appears under its final name.
    if (!ec) fs::permissions(tmp, fs::status(from).permissions(), ec);
    if (!ec) fs::rename(tmp, host, ec);
    if (ec) {
        fs::remove(tmp);
        *error = "cannot install " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The store's error of the last key that could not be created.
LONG g_createError = ERROR_SUCCESS;

// Opens the key if it exists and creates it otherwise. On failure it returns null and leaves the
// reason in g_createError for the caller's message. The caller closes the key.
HKEY CreateKey(HKEY root, const wchar_t* path) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExW(root, path, 0, nullptr, 0, 0, nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) {
        g_createError = rc;
        return nullptr;
    }
    return key;
}

bool HasValue(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    // With no data buffer the query only reports type and size, so a value of any type or length
    // counts as present.
    return RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

LONG SetString(HKEY key, const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((device::Utf16Length(value) + 1) * 2));
}

LONG SetDword(HKEY key, const wchar_t* name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

std::string RandomPassword() {
    // Leaves out l, o, I, O, 0 and 1, which are easily misread when the password is typed.
    static const char kAlphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::random_device rd;
    // Both bounds are inclusive. The array holds 56 characters and a NUL, so sizeof is 57 and the
    // highest index is 55; subtracting only 1 could pick the NUL.
    std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
    std::string pw;
    // Twelve ASCII characters stay within kPasswordMax.
    for (int i = 0; i < 12; ++i) pw += kAlphabet[pick(rd)];
    return pw;
}

bool ReadPasswordFile(const std::string& file, std::string* password, std::string* error) {
    std::ifstream in(file);
    if (!in) {
        *error = "cannot read password file " + file;
        return false;
    }
    // Only the first line counts. Trailing spaces and the carriage return of a CRLF file are
    // dropped below, while leading spaces remain part of the password.
    std::getline(in, *password);
    while (!password->empty() && (password->back() == '\r' || password->back() == ' ')) password->pop_back();
    // The limit counts UTF-16 units, as the program reads the value.
    if (password->empty() || device::Utf16Length(device::FromUtf8(*password)) > kPasswordMax) {
        *error = "the password in " + file + " must have 1 to 15 characters";
        return false;
    }
    return true;
}

// Installation values: written when missing, or when given on the command
// line, so that init completes a device without undoing later changes.
bool WriteInstallationValues(const Options& options, std::string* error) {
    HKEY settings = CreateKey(HKEY_LOCAL_MACHINE, kSettingsKey);
    HKEY sntp = CreateKey(HKEY_LOCAL_MACHINE, kSntpKey);
    HKEY provisioning = CreateKey(HKEY_LOCAL_MACHINE, kProvisioningKey);
    bool ok = settings && sntp && provisioning;
    if (!ok) *error = "cannot create the installation's registry keys: " + StoreProblem(g_createError);

    if (ok && !HasValue(settings, L"folder")) ok = SetString(settings, L"folder", L"\\Windows\\") == ERROR_SUCCESS;

    if (ok) {
        for (size_t i = 0; i < 3 && ok; ++i) {
            std::wstring name = L"Server" + std::to_wstring(i + 1);
            if (i < options.sntpServers.size())
                ok = SetString(sntp, name.c_str(), device::FromUtf8(options.sntpServers[i])) == ERROR_SUCCESS;
            else if (!HasValue(sntp, name.c_str()))
                ok = SetString(sntp, name.c_str(), L"127.0.0.1") == ERROR_SUCCESS;
        }
        if (ok && (options.sntpTimeout != 1000 || !HasValue(sntp, L"GettingTimeOut")))
            ok = SetDword(sntp, L"GettingTimeOut", options.sntpTimeout) == ERROR_SUCCESS;
    }

    if (ok && (!options.server.empty() || !HasValue(provisioning, L"DownloadHost")))
        ok = SetString(provisioning, L"DownloadHost",
                       device::FromUtf8(options.server.empty() ? "127.0.0.1" : options.server)) == ERROR_SUCCESS;

    if (ok && (!options.passwordFile.empty() || !HasValue(provisioning, L"DefaultPassword"))) {
        std::string password;
        if (!options.passwordFile.empty()) {
            ok = ReadPasswordFile(options.passwordFile, &password, error);
        } else {
            password = RandomPassword();
        }
        if (ok) {
            // Each UTF-16 unit is shifted and stored as one unit of its own.
            std::u16string units = device::ToUtf16(device::FromUtf8(password));
            std::wstring encoded;
            for (char16_t u : units)
                encoded.push_back(static_cast<wchar_t>(static_cast<WORD>(u + kAccountEncodingOffset)));
            std::fill(units.begin(), units.end(), u'\0');
            ok = SetString(provisioning, L"DefaultPassword", encoded) == ERROR_SUCCESS;
            std::fill(encoded.begin(), encoded.end(), L'\0');
        }
        std::fill(password.begin(), password.end(), '\0');
    }
    if (!ok && error->empty()) *error = "cannot write the installation's registry values";

    for (HKEY key : {settings, sntp, provisioning}) {
        if (key == nullptr) continue;
        RegFlushKey(key);
        RegCloseKey(key);
    }
    return ok;
}

// Declared ahead because kVerb needs its address while its body passes kVerb to Usage.
int Run(const std::vector<std::string>& args);

const Verb kVerb = {
    "init", "create or complete a device image and install the deliverables",
    "init [--password-file FILE] [--server HOST] [--sntp-server HOST]... [--sntp-timeout MS] [--quiet]\n"
    "  Creates registry.db, fs/, run/ and debug.log under the device root, installs the\n"
    "  built program, service, modules and resources, and writes the installation's values:\n"
    "  folder, the SNTP subkey, the default account password (from FILE, first line; a\n"
    "  random one when none was ever given) and the first-run download server (HOST).",
    Run};

int Run(const std::vector<std::string>& args) {
    Options options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto next = [&](std::string* out) {
            if (i + 1 >= args.size()) return false;
            *out = args[++i];
            return true;
        };
        std::string value;
        if (a == "--password-file") {
            if (!next(&options.passwordFile)) return Usage(kVerb);
        } else if (a == "--server") {
            if (!next(&options.server)) return Usage(kVerb);
        } else if (a == "--sntp-server") {
            if (!next(&value)) return Usage(kVerb);
            options.sntpServers.push_back(value);
        } else if (a == "--sntp-timeout") {
            if (!next(&value)) return Usage(kVerb);
            char* end = nullptr;
            unsigned long ms = std::strtoul(value.c_str(), &end, 10);
            if (end == value.c_str() || *end != '\0' || ms == 0 || ms > 600000) return Usage(kVerb);
            options.sntpTimeout = static_cast<DWORD>(ms);
        } else if (a == "--quiet") {
            options.quiet = true;
        } else {
            return Usage(kVerb);
        }
    }
    if (options.sntpServers.size() > 3) return Fail("at most three SNTP servers");

    std::string error;
    if (!device::EnsureLayout(&error)) return Fail(error);
    int log = open(device::DebugLogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0) return Fail("cannot create " + device::DebugLogFile() + ": " + std::strerror(errno));
    close(log);
    if (!WriteInstallationValues(options, &error)) return Fail(error);
    // A program killed in a file copy leaves its temporary file; a copy
    // still under way keeps its own.
    int leftovers = device::RemoveCopyLeftovers(device::FsDir());

    const std::string build = BuildDir();
    std::vector<std::string> installed;
    for (const auto& row : kInstallRows) {
        fs::path from = fs::path(build) / row.built;
        if (!fs::exists(from)) continue;
        if (!CopyIntoDevice(from, row.target, &error)) return Fail(error);
        installed.push_back(device::ToUtf8(row.target));
    }
    for (const char* dir : kResourceDirs) {
        fs::path from = fs::path(build) / dir;
        if (!fs::is_directory(from)) continue;
        for (const auto& entry : fs::directory_iterator(from)) {
            if (!entry.is_regular_file()) continue;
            std::wstring target = L"\\Windows\\" + device::FromUtf8(entry.path().filename().string());
            if (!CopyIntoDevice(entry.path(), target, &error)) return Fail(error);
            installed.push_back(device::ToUtf8(target));
        }
    }
    if (!options.quiet) {
        std::printf("device %s ready\n", device::Root().c_str());
        for (const auto& path : installed) std::printf("installed %s\n", path.c_str());
        if (leftovers > 0) std::printf("removed %d temporary files of unfinished copies\n", leftovers);
    }
    return kOk;
}

// Follows kVerb because objects in one file are initialised in the order of their definition.
const VerbRegistration kRegistration(kVerb);

}  // namespace
}  // namespace devicectl
