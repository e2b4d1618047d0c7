// The registry file: several processes at once, durability across kill -9,
// a damaged file, and its mode.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "registry_helpers.h"
#include "temp_device.h"
#include "windows.h"

// Every data sync of this process, counted on its way to the kernel: the
// registry's own syncs come through here (the executable's definition is
// the one the database library binds to).
std::atomic<int> g_dataSyncs{0};
// C linkage gives this the same symbol as the library function. It enters the kernel through
// syscall, since calling fdatasync by name would lead back here without end. The result, with
// errno on failure, passes through unchanged.
extern "C" int fdatasync(int fd) {
    ++g_dataSyncs;
    return static_cast<int>(syscall(SYS_fdatasync, fd));
}

namespace {

// Also determines the final shared value: the last index is 299, so the writers end on "A299" and
// "B299".
constexpr int kWritesPerChild = 300;

// Reports failure by returning null instead of using a test macro, so forked children can call it
// and turn the failure into an exit code.
HKEY CreateKey(const wchar_t* path) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return key;
}

// Counts one UTF-16 unit for each WCHAR, which holds for text inside the BMP such as the strings
// used here: "kept" gives (4 + 1) * 2 = 10 bytes.
LONG SetString(HKEY key, const std::wstring& name, const std::wstring& value) {
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * 2));
}

LONG SetDword(HKEY key, const std::wstring& name, DWORD value) {
    return RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Offers 64 WCHARs as 256 / 2 = 128 bytes. The copy into out stops at the NUL, so the value must
// have been stored with one. On failure out is left as it was.
LONG GetString(HKEY key, const wchar_t* name, std::wstring* out) {
    WCHAR buffer[64];
    DWORD size = sizeof(buffer) / 2;
    LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    if (rc == ERROR_SUCCESS) *out = buffer;
    return rc;
}

// A child writes its own values and a shared one, and exits with the number
// of failed calls (capped), never returning into the test framework.
[[noreturn]] void Writer(wchar_t tag, int startFd) {
    char go;
    // Blocks until the parent sends a byte, so that both writers start together. If the pipe ends
    // without one, the child leaves with code 100.
    if (read(startFd, &go, 1) != 1) _exit(100);
    int failures = 0;
    HKEY key = CreateKey(L"Software\\Vessik\\Fixora");
    if (!key) _exit(101);
    for (int i = 0; i < kWritesPerChild; ++i) {
        // The tag makes the names distinct: A0 to A299 in one child and B0 to B299 in the other. A
        // missing one can therefore only be a lost write, not an overwritten one.
        std::wstring own = std::wstring(1, tag) + std::to_wstring(i);
        if (SetDword(key, own, static_cast<DWORD>(i)) != ERROR_SUCCESS) ++failures;
        if (SetString(key, L"shared", own) != ERROR_SUCCESS) ++failures;
        // True for i = 0, 50, 100, 150, 200 and 250. Only the inner key is deleted again; the key
        // named after the tag stays.
        if (i % 50 == 0) {
            // Key creation and deletion contend too.
            HKEY sub = nullptr;
            std::wstring path = std::wstring(1, tag) + L"\\tmp";
            if (RegCreateKeyExW(key, path.c_str(), 0, nullptr, 0, 0, nullptr, &sub, nullptr) != ERROR_SUCCESS)
                ++failures;
            else
                RegCloseKey(sub);
            if (RegDeleteKeyW(key, path.c_str()) != ERROR_SUCCESS) ++failures;
        }
    }
    if (RegFlushKey(key) != ERROR_SUCCESS) ++failures;
    RegCloseKey(key);
    // An exit status keeps only eight bits, so 256 failures would look like 0. The cap at 99 also
    // keeps counts apart from the codes 100 and 101 above.
    _exit(failures > 99 ? 99 : failures);
}

// The negative results mean that waiting failed or that the child did not exit normally. Neither
// can be confused with an exit code, which is 0 to 255.
int ExitCode(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

TEST(RegistryFile, TwoProcessesWriteAtOnceWithoutErrorsOrLostWrites) {
    TempDevice device;
    // Neither the parent nor anyone else has opened the file yet: both
    // children also race to create it.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t a = fork();
    if (a == 0) Writer(L'A', start[0]);
    pid_t b = fork();
    if (b == 0) Writer(L'B', start[0]);
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Two bytes, one for each child, since each reads exactly one. They are sent only after both
    // forks, so neither child gets a head start.
    ASSERT_EQ(write(start[1], "gg", 2), 2);
    close(start[1]);
    close(start[0]);

    // The parent reads meanwhile; reads never fail either.
    int readFailures = 0;
    HKEY key = nullptr;
    // Tries for about 400 ms, 200 times 2 ms, until one of the children has created the key.
    for (int i = 0; i < 200 && !key; ++i) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vessik\\Fixora", 0, 0, &key) != ERROR_SUCCESS) usleep(2000);
    }
    ASSERT_NE(key, nullptr);
    for (int i = 0; i < 200; ++i) {
        std::wstring value;
        LONG rc = GetString(key, L"shared", &value);
        // The key can be there before the first shared value is written, so "not found" is a valid
        // answer here; any other error counts as a failed read.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) ++readFailures;
    }
    EXPECT_EQ(ExitCode(a), 0) << "failed calls in writer A";
    EXPECT_EQ(ExitCode(b), 0) << "failed calls in writer B";
    EXPECT_EQ(readFailures, 0);

    for (wchar_t tag : {L'A', L'B'}) {
        for (int i = 0; i < kWritesPerChild; ++i) {
            std::wstring name = std::wstring(1, tag) + std::to_wstring(i);
            DWORD value = 0, size = sizeof(value);
            ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                      ERROR_SUCCESS)
                << device::ToUtf8(name);
            EXPECT_EQ(value, static_cast<DWORD>(i));
        }
    }
    std::wstring shared;
    ASSERT_EQ(GetString(key, L"shared", &shared), ERROR_SUCCESS);
    // Each writer's last shared write carries its last index, so whichever child finished second
    // decides the value. Any other text would mean that an older write had won.
    const std::wstring lastA = L"A" + std::to_wstring(kWritesPerChild - 1);
    const std::wstring lastB = L"B" + std::to_wstring(kWritesPerChild - 1);
    EXPECT_TRUE(shared == lastA || shared == lastB) << device::ToUtf8(shared);
    RegCloseKey(key);
}

TEST(RegistryFile, FlushedWritesSurviveKillOfTheWriter) {
    TempDevice device;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        HKEY key = CreateKey(L"Software\\Vessik\\Fixora");
        if (!key || SetDword(key, L"Bias", 120) != ERROR_SUCCESS ||
            SetString(key, L"INIDate", L"20240101") != ERROR_SUCCESS || RegFlushKey(key) != ERROR_SUCCESS)
            _exit(1);
        // The byte is sent only after the flush has succeeded, so once the parent reads it the two
        // values must outlive the kill.
        if (write(ready[1], "k", 1) != 1) _exit(2);
        // Killed somewhere in the middle of these.
        for (DWORD i = 0;; ++i) SetDword(key, L"busy", i);
    }
    ASSERT_GT(child, 0);
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // instead of blocking forever.
    close(ready[1]);
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1) << "the writer failed before its flush";
    close(ready[0]);
    // Gives the child about 20 ms to get into its endless writes, so the kill is likely to land
    // during one.
    usleep(20000);
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Confirms that the child ended by a signal, so it was still writing and had not left through
    // one of its error exits.
    ASSERT_TRUE(WIFSIGNALED(status));

    HKEY key = nullptr;
    // The parent opens this registry for the first time here, so what it reads comes from the file
    // and not from memory of its own.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vessik\\Fixora", 0, 0, &key), ERROR_SUCCESS);
    DWORD bias = 0, size = sizeof(bias);
    ASSERT_EQ(RegQueryValueExW(key, L"Bias", nullptr, nullptr, reinterpret_cast<BYTE*>(&bias), &size), ERROR_SUCCESS);
    EXPECT_EQ(bias, 120u);
    std::wstring date;
    ASSERT_EQ(GetString(key, L"INIDate", &date), ERROR_SUCCESS);
    EXPECT_EQ(date, L"20240101");
    // The killed writer left no lock behind.
    EXPECT_EQ(SetDword(key, L"after", 1), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A flush syncs whenever this process wrote since its last one, whatever
// the write was, and skips the disk when nothing was.
TEST(RegistryFile, FlushSyncsOnlyWhatWasWrittenSinceTheLastOne) {
    TempDevice device;
    HKEY key = CreateKey(L"Software\\Vessik\\Fixora");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetDword(key, L"a", 1), ERROR_SUCCESS);
    struct Step {
        const char* name;
        std::function<LONG()> write;  // null: nothing written before the flush
    };
    // The order matters: the value must exist before it is deleted, and the key has to be created
    // before the step that removes it.
    const Step steps[] = {
        {"first flush after a write", nullptr},
        {"second flush, nothing new", nullptr},
        {"value written", [&] { return SetDword(key, L"a", 2); }},
        {"value deleted", [&] { return RegDeleteValueW(key, L"a"); }},
        {"key created",
         [&] {
             HKEY sub = nullptr;
             LONG rc = RegCreateKeyExW(key, L"sub", 0, nullptr, 0, 0, nullptr, &sub, nullptr);
             if (rc == ERROR_SUCCESS) RegCloseKey(sub);
             return rc;
         }},
        {"key deleted", [&] { return RegDeleteKeyW(key, L"sub"); }},
        {"after the delete, nothing new", nullptr},
    };
    // The first step writes nothing itself but follows the key creation and the write above, so
    // its flush must sync all the same.
    bool first = true;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.write) {
            ASSERT_EQ(step.write(), ERROR_SUCCESS);
        }
        // Taken after the write, so that a sync done by the write itself is not credited to the
        // flush.
        int before = g_dataSyncs.load();
        ASSERT_EQ(RegFlushKey(key), ERROR_SUCCESS);
        bool synced = g_dataSyncs.load() > before;
        EXPECT_EQ(synced, first || step.write != nullptr);
        first = false;
    }
    RegCloseKey(key);
}

// Any call opens the registry of the current root.
void TouchRegistry() {
    // The key must not exist: the expected "not found" shows that the registry was opened and
    // searched, where a file that could not be used would give another error.
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Nothing", 0, 0, &key), ERROR_FILE_NOT_FOUND);
}

// Opening for both reading and writing keeps the present content, so only the bytes from "at"
// onward are replaced and the file is not cut short. That mode fails when the file is missing, and
// the second open then creates it.
void WriteFile(const std::string& path, const std::string& bytes, std::streamoff at = 0) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) f.open(path, std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(RegistryFile, DamagedFileGivesAClearErrorAndADebugLine) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"text", std::string(3000, 'x')},
        {"binary garbage",
         [] {
             std::string s(8192, '\0');
             // A fixed formula gives the same mixed bytes on each run: 13 for i = 0, then 7932 &
             // 0xFF = 252 for i = 1.
             for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7919 + 13) & 0xFF);
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDevice device;
        // Written before the first registry call on this device, so the damage is met on opening.
        WriteFile(device::RegistryFile(), c.bytes);
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, nullptr, 0, 0, nullptr, &key, nullptr),
                  ERROR_BADDB);
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, 0, &key), ERROR_BADDB);
        DWORD size = 0;
        // A hive root needs no opening by the caller, yet using it must report the damage as well.
        EXPECT_EQ(RegQueryValueExW(HKEY_LOCAL_MACHINE, L"v", nullptr, nullptr, nullptr, &size), ERROR_BADDB);
        std::string log = device.DebugLog();
        EXPECT_NE(log.find("registry"), std::string::npos) << log;
        EXPECT_NE(log.find("ERROR_BADDB"), std::string::npos) << log;
        // One line for the damage, not one per call.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
}

// A registry that may be read but not written (mode 0400) still reads;
// each write fails with ERROR_ACCESS_DENIED, and the debug line names that
// same error. Run as another user when the test runs as root, whom the mode
// does not stop.
TEST(RegistryFile, ReadOnlyFileReadsAndRefusesWrites) {
    TempDevice device;
    HKEY key = CreateKey(L"Software\\Vessik\\Fixora");
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetString(key, L"folder", L"\\Windows\\"), ERROR_SUCCESS);
    RegCloseKey(key);
    {
        TempDevice elsewhere;  // closes the connection to the first
        TouchRegistry();
    }
    // The inner device changed the current root, so it is set back to the first one here.
    device::SetRoot(device.root());
    const std::string root = device.root();
    const std::string file = root + "/registry.db";
    const bool root_user = geteuid() == 0;
    if (root_user) {
        // Hands the folder and its contents to the user the child will become. Otherwise the child
        // could be stopped by the folder's permissions and the file's mode would not be what is
        // tested.
        ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
        for (auto& e : std::filesystem::recursive_directory_iterator(root))
            ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    }
    ASSERT_EQ(chmod(file.c_str(), 0400), 0);
    pid_t child = fork();
    if (child == 0) {
        // The group has to change first: once the user id is given up, the process no longer has
        // the right to change its group.
        if (root_user && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(10);
        // The child works on the same root by path, and its first registry call below is made as
        // the unprivileged user.
        device::SetRoot(root);
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vessik\\Fixora", 0, 0, &k) != ERROR_SUCCESS) _exit(11);
        std::wstring folder;
        if (GetString(k, L"folder", &folder) != ERROR_SUCCESS || folder != L"\\Windows\\") _exit(12);
        // The exact error matters, not just any failure: code 13 also covers a write that
        // succeeds.
        if (SetString(k, L"more", L"x") != ERROR_ACCESS_DENIED) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 11, 12: not read; 13: the write did not fail as denied.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u) << "the mode of a file that may not be written was changed";
    std::string log = device.DebugLog();
    // The child wrote this line, and the parent can read it because the debug log belongs to the
    // device and not to one process.
    EXPECT_NE(log.find("cannot write " + file), std::string::npos) << log;
    EXPECT_NE(log.find("(ERROR_ACCESS_DENIED)"), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR_CANTOPEN"), std::string::npos) << log;
}

TEST(RegistryFile, OverwrittenPagesGiveAnError) {
    TempDevice device;
    HKEY key = CreateKey(L"Software\\Vessik\\Fixora");
    ASSERT_NE(key, nullptr);
    // Each value takes (100 + 1) * 2 = 202 bytes, about 40 KB in total, so the data spreads over
    // many pages and the file passes the size check below.
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(SetString(key, L"v" + std::to_wstring(i), std::wstring(100, L'q')), ERROR_SUCCESS);
    RegCloseKey(key);
    const std::string file = device::RegistryFile();
    {
        // Using another root closes the connection, which folds the log
        // into the file.
        TempDevice elsewhere;
        TouchRegistry();
    }
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    ASSERT_GT(st.st_size, 8192);
    // Keeps the first 4096 bytes, with the database header, and overwrites the rest. The file
    // still looks like a database at its start, so the damage shows only when later pages are
    // read.
    WriteFile(file, std::string(static_cast<size_t>(st.st_size) - 4096, '\xA5'), 4096);
    device::SetRoot(device.root());

    LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vessik\\Fixora", 0, 0, &key);
    // Opening may succeed or may already hit a bad page. If it succeeds, the value read must fail
    // instead, so either path ends with an error in rc.
    if (rc == ERROR_SUCCESS) {
        WCHAR buffer[128];
        DWORD size = sizeof(buffer) / 2;
        rc = RegQueryValueExW(key, L"v150", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
        RegCloseKey(key);
    }
    EXPECT_TRUE(rc == ERROR_REGISTRY_CORRUPT || rc == ERROR_BADDB) << rc;
    EXPECT_NE(device.DebugLog().find("registry"), std::string::npos);
}

// A file made before values kept their own write time is brought up to
// date when it is first opened, and loses nothing.
TEST(RegistryFile, FileOfTheFirstSchemaIsBroughtUpToDate) {
    TempDevice device;
    const std::string file = device.root() + "/registry.db";
    // Removes any registry file already there, so the tables below are created in an empty
    // database.
    std::remove(file.c_str());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // Builds the older layout by hand: key 4, "Old", sits under HKEY_LOCAL_MACHINE with write time
    // 1234 and holds one DWORD, whose bytes 07 00 00 00 are 7 with the lowest byte first. The
    // user_version of 1 marks the layout.
    const char* v1 =
        "PRAGMA page_size=1024; PRAGMA journal_mode=WAL;"
        "CREATE TABLE regkeys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER, name TEXT NOT NULL,"
        "  fold TEXT NOT NULL, written INTEGER NOT NULL DEFAULT 0);"
        "CREATE UNIQUE INDEX regkeys_child ON regkeys(parent, fold);"
        "CREATE TABLE regvalues(key INTEGER NOT NULL, fold TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
        "  data BLOB NOT NULL, PRIMARY KEY(key, fold)) WITHOUT ROWID;"
        "CREATE TABLE armedruns(fold TEXT PRIMARY KEY, program TEXT NOT NULL, at TEXT NOT NULL) WITHOUT ROWID;"
        "INSERT INTO regkeys(id, parent, name, fold) VALUES (1, NULL, 'HKEY_CLASSES_ROOT', ''),"
        "  (2, NULL, 'HKEY_CURRENT_USER', ''), (3, NULL, 'HKEY_LOCAL_MACHINE', '');"
        "INSERT INTO regkeys(id, parent, name, fold, written) VALUES (4, 3, 'Old', 'old', 1234);"
        "INSERT INTO regvalues VALUES (4, 'seven', 'Seven', 4, x'07000000');"
        "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    // Closed before the registry opens the file, so that the update does not meet a second
    // connection.
    sqlite3_close(db);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Old", 0, 0, &key), ERROR_SUCCESS);
    DWORD value = 0, size = sizeof(value);
    ASSERT_EQ(RegQueryValueExW(key, L"SEVEN", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size), ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    auto stamp = [] {
        std::wstring name;
        uint64_t time = 0;
        EXPECT_EQ(testreg::SubkeyWriteTime(HKEY_LOCAL_MACHINE, 0, &name, &time), ERROR_SUCCESS);
        EXPECT_EQ(name, L"Old");
        return time;
    };
    EXPECT_EQ(stamp(), 1234u) << "the key's own time was lost";
    ASSERT_EQ(SetDword(key, L"eight", 8), ERROR_SUCCESS);
    // A new write must still move the key's time forward after the update, not just leave the old
    // one readable.
    EXPECT_GT(stamp(), 1234u);
    RegCloseKey(key);

    // Looks at the file directly, since the registry calls do not show the layout number. It has
    // to read 2 after the first opening.
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(stmt, 0), 2);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
}

TEST(RegistryFile, FilesAreMode0600WhateverTheUmask) {
    TempDevice device;
    // With a umask of 0 nothing is masked out, so the narrow mode must come from the registry
    // itself. The old umask is restored before the first ASSERT, which could otherwise leave the
    // test with it changed.
    mode_t old = umask(0);
    HKEY key = CreateKey(L"Mode");
    umask(old);
    ASSERT_NE(key, nullptr);
    ASSERT_EQ(SetDword(key, L"v", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    // The write-ahead log and its shared index hold registry data as well, so they need the same
    // mode as the main file.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat st;
        ASSERT_EQ(stat((device::RegistryFile() + suffix).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

// A process that ends without closing leaves the shared index of the log
// behind. The next process to open the file alone must rebuild it from the
// log, whatever the index says: here it says what was true two writes ago.
TEST(RegistryFile, IndexLeftByEndedProcessesIsRebuiltFromTheLog) {
    TempDevice device;
    const std::string index = device.root() + "/registry.db-shm";
    // The child leaves through _exit with its key still open, so the connection is not closed and
    // the index file stays behind. The result is true only if the write and the flush both
    // succeeded.
    auto writeInChild = [](DWORD value) {
        pid_t child = fork();
        if (child == 0) {
            HKEY key = CreateKey(L"Stale");
            _exit(key && SetDword(key, L"v", value) == ERROR_SUCCESS && RegFlushKey(key) == ERROR_SUCCESS ? 0 : 1);
        }
        int status = -1;
        waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    auto readAll = [](const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    };
    // Runs before the parent has touched the registry. The parent's own first opening, further
    // down, is therefore the one that meets the old index.
    ASSERT_TRUE(writeInChild(1));
    const std::string earlier = readAll(index);
    ASSERT_GE(earlier.size(), 32768u) << "no index was left behind";
    ASSERT_TRUE(writeInChild(2));
    // Makes sure the second write changed the index; with equal contents, putting the old one back
    // would test nothing.
    ASSERT_NE(readAll(index), earlier);
    WriteFile(index, earlier);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Stale", 0, 0, &key), ERROR_SUCCESS);
    DWORD v = 0, size = sizeof(v);
    ASSERT_EQ(RegQueryValueExW(key, L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size), ERROR_SUCCESS);
    // A value of 1 would mean that the old index was believed and the newer entry in the log was
    // missed.
    EXPECT_EQ(v, 2u);
    // Writing must work too, which shows that the rebuilt index can be added to and not only read.
    EXPECT_EQ(SetDword(key, L"v", 3), ERROR_SUCCESS);
    RegCloseKey(key);
}

TEST(RegistryFile, ValuesPersistAcrossReopening) {
    TempDevice device;
    HKEY key = CreateKey(L"Persist");
    ASSERT_EQ(SetString(key, L"s", L"kept"), ERROR_SUCCESS);
    RegCloseKey(key);
    {
        // Opening another root closes the first connection, so the reads below have to come from
        // the file on disk.
        TempDevice elsewhere;
        TouchRegistry();
    }
    device::SetRoot(device.root());
    key = nullptr;
    // Key and value are looked up in different case than they were written, so the case-blind
    // matching has to survive reopening as well.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"persist", 0, 0, &key), ERROR_SUCCESS);
    std::wstring value;
    EXPECT_EQ(GetString(key, L"S", &value), ERROR_SUCCESS);
    EXPECT_EQ(value, L"kept");
    RegCloseKey(key);
}

}  // namespace
