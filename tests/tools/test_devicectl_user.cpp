// devicectl run by a user other than the device's: a verb that cannot do
// its work says why and fails, rather than doing nothing and succeeding.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "temp_device.h"

namespace {

struct Result {
    int status;
    std::string err;
};

Result CtlAs(const std::string& user, const std::string& root, const std::string& args) {
    std::string errFile = "/tmp/fixora-ctl-" + std::to_string(getpid()) + ".err";
    std::string cmd = (user.empty() ? std::string() : "runuser -u " + user + " -- ") + DEVICECTL_PATH + " --root '" +
                      root + "' " + args + " >/dev/null 2>'" + errFile + "'";
    int rc = std::system(cmd.c_str());
    std::ifstream in(errFile);
    std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(errFile.c_str());
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, err};
}

TEST(DevicectlOtherUser, VerbsThatCannotWorkFailWithTheReason) {
    if (geteuid() != 0) GTEST_SKIP() << "running a tool as another user needs root";
    if (std::system("command -v runuser >/dev/null && id nobody >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no runuser or no user nobody";
    // A build inside a folder only its owner may enter (mktemp -d) cannot
    // be run by the other user at all, whatever the device allows.
    if (std::system((std::string("runuser -u nobody -- test -x ") + DEVICECTL_PATH + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "user nobody may not run " << DEVICECTL_PATH;
    TempDevice dev;
    ASSERT_EQ(CtlAs("", dev.root(), "init --quiet").status, 0);
    // Open to others down to the device root, as a shared folder would be.
    chmod(dev.root().c_str(), 0755);
    const std::string png = "/tmp/fixora-shot-" + std::to_string(getpid()) + ".png";
    struct Case {
        const char* name;
        std::string args;
    } cases[] = {
        {"screenshot", "screenshot " + png},
        {"run", "run '\\Windows\\Fixora.exe' cradle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result r = CtlAs("nobody", dev.root(), c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("user nobody may not use " + dev.root() + "/registry.db (it belongs to root)"),
                  std::string::npos)
            << r.err;
        struct stat st;
        EXPECT_NE(stat(png.c_str(), &st), 0) << "a picture was written";
    }
    // The device's own user still takes the empty screen.
    Result own = CtlAs("", dev.root(), "screenshot " + png);
    EXPECT_EQ(own.status, 0) << own.err;
    std::remove(png.c_str());
}

}  // namespace
