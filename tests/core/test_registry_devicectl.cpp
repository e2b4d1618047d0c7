// devicectl reg and schedule, run as the real executable on a device.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_device.h"
#include "windows.h"

namespace {

// Runs the devicectl program as a child process and compares its exit code, standard output and
// standard error with what is expected. Each test prepares a root folder, passes it with the
// arguments to the launcher, and gets back one result once the child has ended. Some tests also
// use the registry or scheduling calls in their own process, which shows that both sides work on
// the same stored data.
struct Result {
    // Stays -1 if the pipes cannot be made or the child does not exit normally, so it cannot be
    // mistaken for a real exit code.
    int code = -1;
    std::string out;
    std::string err;
};

// Reads until end of file, which arrives only when the last write end of the pipe is closed. The
// caller must therefore close its own copy first.
std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

// Connects two pipes to a forked child, replaces the child with the program, then collects both
// outputs before waiting for its exit code.
Result Devicectl(const std::string& root, const std::vector<std::string>& args) {
    int out[2], err[2];
    Result r;
    if (pipe(out) != 0 || pipe(err) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(out[0]);
        close(err[0]);
        std::vector<std::string> all = {DEVICECTL_PATH, "--root", root};
        all.insert(all.end(), args.begin(), args.end());
        // These pointers refer to the strings held in "all", which has to stay alive and unchanged
        // until execv. The list must end with a null pointer.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit keeps the forked copy of the test program from
        // running exit handlers or going on with the tests.
        _exit(127);
    }
    // Without these two closes the parent would itself hold the pipes open, and the reads below
    // would never see the end.
    close(out[1]);
    close(err[1]);
    // Small outputs: reading one pipe after the other cannot block the child.
    r.out = ReadAll(out[0]);
    r.err = ReadAll(err[0]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    // Waiting comes after the reading, so a child still writing its output is not left facing a
    // pipe that nobody empties.
    waitpid(pid, &status, 0);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

TEST(RegistryDevicectl, ReadingAFolderThatIsNoDeviceFailsAndCreatesNothing) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/fixora-nodevice-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (const auto& args : std::vector<std::vector<std::string>>{{"reg", "get", "HKLM\\Software", "x"},
                                                                  {"reg", "ls", "HKLM"},
                                                                  {"reg", "rm", "HKLM\\a"},
                                                                  {"reg", "set", "HKLM\\a", "v", "REG_DWORD", "1"},
                                                                  {"schedule"}}) {
        SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
        Result r = Devicectl(dir, args);
        EXPECT_EQ(r.code, 1);
        // Exactly one newline means one line of explanation for the user.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(FileExists(dir + "/registry.db"));
    }
    // rmdir removes only an empty folder, which is what the commands should have left.
    rmdir(dir.c_str());
}

TEST(RegistryDevicectl, SetGetLsRm) {
    TempDevice device;
    const std::string root = device.root();
    const std::string key = "HKLM\\Software\\Vessik\\Fixora";
    const struct {
        const char* name;
        const char* type;
        const char* data;
        const char* printed;
    } values[] = {
        {"EEFile", "REG_SZ", "packedEphemeris.ee", "packedEphemeris.ee"},
        {"ExpiredTime", "REG_DWORD", "4320", "4320"},
        {"Bias", "REG_DWORD", "-60", "4294967236"},
        {"mask", "REG_DWORD", "0xffffffff", "4294967295"},
        {"blob", "REG_BINARY", "00ff10", "00ff10"},
        {"(default)", "REG_SZ", "h\xc3\xa9llo", "h\xc3\xa9llo"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.name);
        Result set = Devicectl(root, {"reg", "set", key, v.name, v.type, v.data});
        ASSERT_EQ(set.code, 0) << set.err;
        // Reading uses the long hive name and other letter case than the write, so each round trip
        // also checks the matching of paths.
        Result get = Devicectl(root, {"reg", "get", "hkey_local_machine\\SOFTWARE\\vessik\\fixora", v.name});
        ASSERT_EQ(get.code, 0) << get.err;
        EXPECT_EQ(get.out, std::string(v.printed) + "\n");
    }
    // What devicectl wrote is what the platform reads: a string with its NUL.
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Vessik\\Fixora", 0, 0, &k), ERROR_SUCCESS);
    WCHAR text[24];
    // 48 bytes are 24 UTF-16 units, the number of WCHARs in the array. The 18 characters and the
    // NUL take up 19 * 2 = 38 of them.
    DWORD size = 48;
    ASSERT_EQ(RegQueryValueExW(k, L"EEFile", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 38u);
    EXPECT_STREQ(text, L"packedEphemeris.ee");
    RegCloseKey(k);

    ASSERT_EQ(Devicectl(root, {"reg", "set", key + "\\0\\0", "IP", "REG_SZ", "127.0.0.1"}).code, 0);
    // The listing shows direct subkeys first, marked with a backslash, then the values sorted
    // without regard to case. The inner "0" of the path just created must not appear.
    Result ls = Devicectl(root, {"reg", "ls", key});
    ASSERT_EQ(ls.code, 0) << ls.err;
    EXPECT_EQ(ls.out,
              "0\\\n"
              "(default)\tREG_SZ\th\xc3\xa9llo\n"
              "Bias\tREG_DWORD\t4294967236\n"
              "blob\tREG_BINARY\t00ff10\n"
              "EEFile\tREG_SZ\tpackedEphemeris.ee\n"
              "ExpiredTime\tREG_DWORD\t4320\n"
              "mask\tREG_DWORD\t4294967295\n");

    // With a value name, rm deletes that value; without one, as below, it deletes the key and what
    // lies under it.
    ASSERT_EQ(Devicectl(root, {"reg", "rm", key, "blob"}).code, 0);
    EXPECT_EQ(Devicectl(root, {"reg", "get", key, "blob"}).code, 1);
    ASSERT_EQ(Devicectl(root, {"reg", "rm", key + "\\0"}).code, 0);
    EXPECT_EQ(Devicectl(root, {"reg", "ls", key + "\\0\\0"}).code, 1);
    EXPECT_EQ(Devicectl(root, {"reg", "rm", key + "\\0"}).code, 1) << "already gone";
}

TEST(RegistryDevicectl, RefusesBadInput) {
    TempDevice device;
    const std::string root = device.root();
    // Code 2 stands for a command line of the wrong form, such as a missing argument or an unknown
    // word. Code 1 stands for a well-formed command whose content is refused, such as 4294967296,
    // one more than a DWORD holds, or "abc", whose odd digit count makes no whole bytes.
    const struct {
        std::vector<std::string> args;
        int code;
    } cases[] = {
        {{"reg"}, 2},
        {{"reg", "set", "HKLM\\a", "v", "REG_SZ"}, 2},
        {{"reg", "frob", "HKLM"}, 2},
        {{"reg", "get", "HKXX\\a", "v"}, 1},
        {{"reg", "set", "HKLM\\a", "v", "REG_DWORD", "12x"}, 1},
        {{"reg", "set", "HKLM\\a", "v", "REG_DWORD", "4294967296"}, 1},
        {{"reg", "set", "HKLM\\a", "v", "REG_BINARY", "abc"}, 1},
        {{"reg", "set", "HKLM\\a", "v", "REG_QWORD", "1"}, 1},
        {{"reg", "rm", "HKLM"}, 1},
        {{"schedule", "extra"}, 2},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        Result r = Devicectl(root, c.args);
        EXPECT_EQ(r.code, c.code);
        EXPECT_FALSE(r.err.empty());
    }
}

TEST(RegistryDevicectl, ScheduleListsTheArmedRuns) {
    TempDevice device;
    // Zeroed first, so the fields not set below do not hold stray values.
    SYSTEMTIME t{};
    t.wYear = 2025;
    t.wMonth = 3;
    t.wDay = 9;
    t.wHour = 7;
    t.wMinute = 5;
    t.wSecond = 30;
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &t));
    // The second program is armed later but runs an hour earlier. It must be listed first, so the
    // order follows the run time and neither the arming nor the name.
    t.wHour = 6;
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Other.exe", &t));
    Result r = Devicectl(device.root(), {"schedule"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "\\Windows\\Other.exe\t2025-03-09 06:05:30\n"
              "\\Windows\\Fixora.exe\t2025-03-09 07:05:30\n");
}

}  // namespace
