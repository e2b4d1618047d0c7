// devicectl init creates a device and its installation values, and a
// second run completes it without undoing what changed since.
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "config/appsettings.h"
#include "config/provisioning.h"
#include "config/settingsstore.h"
#include "registry_helpers.h"
#include "device.h"
#include "temp_device.h"

namespace {

// Runs the devicectl program as a child process on a temporary device and judges it by exit
// status, standard error and what it left behind. Ctl hands the child the same folder that
// TempDevice has made the root of this process, so the registry helpers and SettingsStore here
// read what the child wrote. Each call is a separate run, which lets a test change values between
// two runs of init.
const std::wstring kKey = L"\\Software\\Vessik\\Fixora";

// status is the exit code, or -1 when the child did not exit by itself, for instance after a
// signal. err is all it wrote to standard error.
struct Result {
    int status;
    std::string err;
};

Result Ctl(const std::string& root, const std::string& args) {
    std::string errFile = root + "/ctl.err";
    std::string cmd =
        std::string(DEVICECTL_PATH) + " --root '" + root + "' " + args + " >/dev/null 2>'" + errFile + "'";
    int rc = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(errFile.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, err};
}

class InitTest : public ::testing::Test {
protected:
    // Each call overwrites the same file. The text ends with a newline, which must not become part
    // of the password.
    std::string PasswordFile(const std::string& text) {
        std::string path = device_.root() + "/pw.txt";
        // The unnamed stream is closed at the end of this statement, so the text is on disk before
        // the child reads it.
        std::ofstream(path) << text << "\n";
        return path;
    }
    TempDevice device_;
};

TEST_F(InitTest, CreatesTheDeviceAndInstallationValues) {
    Result r = Ctl(device_.root(), "init --password-file " + PasswordFile("Gen3rated") +
                                       " --server 127.0.0.7 --sntp-server 127.0.0.8 --sntp-timeout 1500");
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat((device_.root() + "/registry.db").c_str(), &st), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const char* dir : {"/fs/Windows", "/fs/Temp", "/run"})
        EXPECT_EQ(stat((device_.root() + dir).c_str(), &st), 0) << dir;

    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"folder"), L"\\Windows\\");
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey + L"\\SNTP", L"Server1"), L"127.0.0.8");
    // Only one --sntp-server was given, so this is the value init fills in on its own.
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey + L"\\SNTP", L"Server2"), L"127.0.0.1");
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey + L"\\SNTP", L"GettingTimeOut"), 1500u);

    // The program's first run takes the provisioned password and server.
    SettingsStore store;
    store.WriteDefaults();
    ASSERT_TRUE(store.Load());
    EXPECT_STREQ(g_appSettings.pwd, L"Gen3rated");
    EXPECT_STREQ(g_appSettings.IP, L"127.0.0.7");
    // The password must not reach the debug log in clear text.
    EXPECT_EQ(device_.DebugLog().find("Gen3rated"), std::string::npos);
}

// The password's limit and its encoding count UTF-16 units, as the
// program reads them: a character beyond U+FFFF is two.
TEST_F(InitTest, PasswordBeyondTheBasicPlane) {
    struct Case {
        const char* name;
        std::string utf8;
        std::wstring wide;
        bool accepted;
    } cases[] = {
        {"accented and an emoji in the middle", "p\xC3\xA4ss\xF0\x9F\x98\x80word", L"p\u00e4ss\U0001F600word", true},
        {"emoji in the last two units", std::string(13, 'p') + "\xF0\x9F\x98\x80",
         std::wstring(13, L'p') + L"\U0001F600", true},
        {"emoji one unit too far", std::string(14, 'p') + "\xF0\x9F\x98\x80", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Ctl(device_.root(), "init --password-file " + PasswordFile(c.utf8));
        ASSERT_EQ(r.status, c.accepted ? 0 : 1) << r.err;
        if (!c.accepted) continue;
        WCHAR read[16];
        ReadProvisionedPassword(read, 16);
        EXPECT_EQ(std::wstring(read), c.wide);
    }
}

TEST_F(InitTest, SecondRunCompletesWithoutUndoing) {
    ASSERT_EQ(Ctl(device_.root(), "init").status, 0);
    WCHAR first[16];
    ReadProvisionedPassword(first, 16);
    EXPECT_GE(wcslen(first), 8u) << "a random password when none is given";

    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"folder", L"\\Storage\\"));
    ASSERT_EQ(Ctl(device_.root(), "init").status, 0);
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"folder"), L"\\Storage\\");
    WCHAR second[16];
    ReadProvisionedPassword(second, 16);
    EXPECT_STREQ(first, second);

    // What copies killed midway left goes; a file that only looks alike stays.
    const std::string windows = device_.root() + "/fs/Windows/";
    std::ofstream(windows + ".Fixora.exe.copy-0123456789ab") << "part";
    std::ofstream(windows + "Fixora.exe.copy-0123456789ab") << "the user's";
    ASSERT_EQ(Ctl(device_.root(), "init").status, 0);
    struct stat st {};
    EXPECT_NE(stat((windows + ".Fixora.exe.copy-0123456789ab").c_str(), &st), 0);
    EXPECT_EQ(stat((windows + "Fixora.exe.copy-0123456789ab").c_str(), &st), 0);
}

// Status 2 is a command line that cannot be parsed, status 1 one that parses but cannot be carried
// out. The password of 16 letters is one over the limit.
TEST_F(InitTest, BadArgumentsAndPasswordFiles) {
    struct Case {
        std::string args;
        int status;
    };
    const Case cases[] = {
        {"init --password-file " + PasswordFile(std::string(16, 'p')), 1},
        {"init --password-file " + device_.root() + "/missing", 1},
        {"init --sntp-timeout x", 2},
        {"init --bogus", 2},
        {"init --sntp-server a --sntp-server b --sntp-server c --sntp-server d", 1},
        {"init --help", 0},
    };
    for (const auto& c : cases) {
        Result r = Ctl(device_.root(), c.args);
        EXPECT_EQ(r.status, c.status) << c.args;
        // Failures with status 1 must explain themselves in exactly one line; the length of the
        // usage output is left open.
        if (c.status == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": " << r.err;
        }
    }
}

// A registry file that cannot serve is named with its real cause on
// standard error, by init and by the verbs that read it.
TEST_F(InitTest, StoreFailuresSayTheirCause) {
    struct Case {
        const char* name;
        // The lambdas capture nothing, so they convert to a plain function pointer.
        void (*damage)(const std::string& db);
        const char* args;
        const char* says;
    } cases[] = {
        {"folder, init", [](const std::string& db) { mkdir(db.c_str(), 0755); }, "init --quiet",
         "registry.db is a folder, not a registry file"},
        {"folder, reg get", [](const std::string& db) { mkdir(db.c_str(), 0755); },
         "reg get 'HKLM\\Software\\Vessik\\Fixora' folder", "registry.db is a folder, not a registry file"},
        {"garbage, init", [](const std::string& db) { std::ofstream(db) << std::string(5000, 'x'); }, "init --quiet",
         "registry.db is not a registry (ERROR_BADDB)"},
        {"garbage, schedule", [](const std::string& db) { std::ofstream(db) << std::string(5000, 'x'); }, "schedule",
         "registry.db is not a registry (ERROR_BADDB)"},
    };
    for (const auto& c : cases) {
        // A new device for each case, since the damage is not repaired. It has to come before
        // RegistryFile(), because its constructor moves the root there from the fixture's own
        // device.
        TempDevice dev;
        c.damage(device::RegistryFile());
        Result r = Ctl(dev.root(), c.args);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }
}

}  // namespace
