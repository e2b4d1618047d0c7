// devicehost: daemon conventions, the services host, and the scheduler,
// each on a fresh device with the real executables.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_harness.h"
#include "registry_helpers.h"
#include "device_tray.h"
#include "schedulerstore.h"
#include "windows.h"

using namespace std::chrono_literals;
using hosttest::Devicectl;
using hosttest::HostDevice;
using hosttest::WaitFor;

namespace {

const std::wstring kServices = L"\\Services";

void Register(const std::wstring& name, const std::wstring& dll, const std::wstring& prefix, DWORD order, DWORD context,
              DWORD keep = 1) {
    const std::wstring key = kServices + L"\\" + name;
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, key, L"Dll", dll));
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, key, L"Prefix", prefix));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"Order", order));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"Context", context));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"Keep", keep));
}

std::vector<std::string> ServiceLog() {
    return hosttest::Lines(hosttest::ReadFile(device::FsDir() + "/Temp/services.log"));
}

SYSTEMTIME LocalIn(int seconds) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME ft;
    SystemTimeToFileTime(&now, &ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    t.QuadPart += static_cast<int64_t>(seconds) * 10000000;
    ft.dwLowDateTime = t.LowPart;
    ft.dwHighDateTime = t.HighPart;
    SYSTEMTIME at;
    FileTimeToSystemTime(&ft, &at);
    at.wMilliseconds = 0;
    return at;
}

size_t ArmedCount() {
    std::vector<device::ArmedRun> runs;
    device::ListArmedRuns(&runs);
    return runs.size();
}

}  // namespace

TEST(DeviceHost, DaemonConventions) {
    HostDevice dev;
    auto status = Devicectl({"host", "status"});
    EXPECT_EQ(status.status, 1) << status.output;
    EXPECT_NE(status.output.find("not running"), std::string::npos) << status.output;

    auto start = Devicectl({"host", "start"});
    ASSERT_EQ(start.status, 0) << start.output;
    pid_t pid = hostlock::RunningPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(hosttest::Alive(pid)) << "start returned but no host runs";

    auto again = Devicectl({"host", "start"});
    EXPECT_EQ(again.status, 1) << again.output;
    EXPECT_NE(again.output.find("already runs"), std::string::npos) << again.output;
    EXPECT_EQ(hostlock::RunningPid(), pid) << "the second start replaced the first host";

    status = Devicectl({"host", "status"});
    EXPECT_EQ(status.status, 0) << status.output;
    EXPECT_NE(status.output.find(std::to_string(pid)), std::string::npos) << status.output;

    auto stop = Devicectl({"host", "stop"});
    EXPECT_EQ(stop.status, 0) << stop.output;
    // stop waits: the process is gone when it returns.
    EXPECT_EQ(hostlock::RunningPid(), 0);
    EXPECT_FALSE(hosttest::Alive(pid)) << "the host still runs after stop returned";
    auto stopAgain = Devicectl({"host", "stop"});
    EXPECT_EQ(stopAgain.status, 1) << stopAgain.output;

    std::string log = dev.DebugLog();
    EXPECT_NE(log.find("devicehost: started"), std::string::npos) << log;
    EXPECT_NE(log.find("devicehost: stopped"), std::string::npos) << log;
}

TEST(DeviceHost, StartOutsideADeviceFails) {
    TempDevice bare;  // folders only: no registry, so no device
    auto start = Devicectl({"host", "start"});
    EXPECT_EQ(start.status, 1) << start.output;
    EXPECT_NE(start.output.find("not a device"), std::string::npos) << start.output;
    EXPECT_EQ(hostlock::RunningPid(), 0);
}

TEST(DeviceHost, UsageErrors) {
    HostDevice dev;
    for (auto args : std::vector<std::vector<std::string>>{
             {"host"}, {"host", "restart"}, {"host", "start", "x"}, {"cradle"}, {"cradle", "maybe"}}) {
        auto r = Devicectl(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.output;
    }
}

// Order decides the sequence; a missing library, a missing entry point and
// a failing Init are skipped without stopping the others; Keep 0 unloads at
// once; the context of Init reaches IOControl and Deinit; stop unloads the
// last loaded first, each after it was asked whether it can go.
TEST(DeviceHost, LoadsServicesInOrderAndUnloadsThemAtStop) {
    HostDevice dev;
    for (const char* name : {"svcA.dll", "svcB.dll", "svcC.dll", "svcD.dll", "svcE.dll"})
        hosttest::Install(TESTSERVICE_PATH, std::string("Windows/") + name);
    Register(L"Alpha", L"svcA.dll", L"TST", 20, 0);
    Register(L"Beta", L"svcB.dll", L"TST", 10, 7);
    Register(L"Missing", L"nothere.dll", L"TST", 1, 0);
    Register(L"NoEntry", L"svcC.dll", L"NOP", 3, 0);
    Register(L"OneShot", L"svcD.dll", L"TST", 15, 3, /*keep=*/0);
    Register(L"FailsInit", L"svcE.dll", L"BAD", 4, 0);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kServices + L"\\NoDll", L"Order", 2));

    auto start = Devicectl({"host", "start"});
    ASSERT_EQ(start.status, 0) << start.output;
    const std::vector<std::string> started = {
        "svcC.dll attach",
        "svcC.dll detach",
        "svcE.dll attach",
        "svcE.dll BAD Init",
        "svcE.dll detach",
        "svcB.dll attach",
        "svcB.dll Init 7",
        "svcD.dll attach",
        "svcD.dll Init 3",
        "svcD.dll Deinit 81",
        "svcD.dll detach",
        "svcA.dll attach",
        "svcA.dll Init 0",
        "svcB.dll IOControl 81 STARTED 0",
        "svcA.dll IOControl 81 STARTED 0",
    };
    // start returns once the services are loaded and told.
    EXPECT_EQ(ServiceLog(), started);

    auto stop = Devicectl({"host", "stop"});
    ASSERT_EQ(stop.status, 0) << stop.output;
    std::vector<std::string> all = started;
    for (const char* line : {"svcA.dll IOControl 81 QUERY_CAN_DEINIT 4", "svcA.dll Deinit 81", "svcA.dll detach",
                             "svcB.dll IOControl 81 QUERY_CAN_DEINIT 4", "svcB.dll Deinit 81", "svcB.dll detach"})
        all.push_back(line);
    EXPECT_EQ(ServiceLog(), all);

    std::string log = dev.DebugLog();
    for (const char* trace : {"service Missing: cannot load \\Windows\\nothere.dll",
                              "service NoEntry: \\Windows\\svcC.dll has no entry point NOP_IOControl",
                              "service FailsInit: BAD_Init failed", "service NoDll has no Dll or Prefix"})
        EXPECT_NE(log.find(trace), std::string::npos) << trace << "\n" << log;
}

TEST(DeviceHost, SigtermIsAnOrderlyStop) {
    HostDevice dev;
    hosttest::Install(TESTSERVICE_PATH, "Windows/svcA.dll");
    Register(L"Alpha", L"svcA.dll", L"TST", 1, 0);
    ASSERT_EQ(Devicectl({"host", "start"}).status, 0);
    pid_t pid = hostlock::RunningPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ASSERT_TRUE(WaitFor([] { return hostlock::RunningPid() == 0; }, 20s)) << "the host did not end on SIGTERM";
    auto log = ServiceLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "svcA.dll detach");
}

// CPU time a process has used, in ms.
long CpuMs(pid_t pid) {
    std::string stat = hosttest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) return -1;
    std::istringstream rest(stat.substr(paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stol(field);
        if (i == 15) stime = std::stol(field);
    }
    return (utime + stime) * 1000 / sysconf(_SC_CLK_TCK);
}

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += what.size()) ++n;
    return n;
}

// A registry that is no database: the host starts, says once why it loads
// nothing, and waits instead of reading the store again and again (each
// failed read touches registry.db, which would wake it at once).
TEST(DeviceHost, DamagedRegistryIsReportedOnceWithoutSpinning) {
    HostDevice dev;
    std::string db = device::RegistryFile();
    for (const char* extra : {"-wal", "-shm"}) std::filesystem::remove(db + extra);
    std::ofstream(db, std::ios::trunc) << std::string(8192, 'x');
    auto start = Devicectl({"host", "start"});
    ASSERT_EQ(start.status, 0) << start.output;
    pid_t pid = hostlock::RunningPid();
    ASSERT_GT(pid, 0);
    long before = CpuMs(pid);
    std::this_thread::sleep_for(2s);
    long used = CpuMs(pid) - before;
    EXPECT_TRUE(hosttest::Alive(pid));
    EXPECT_LT(used, 200) << "the host spun on the damaged registry";
    std::string log = dev.DebugLog();
    EXPECT_EQ(Occurrences(log, "cannot read the service registrations (error 1009); no service loaded"), 1u) << log;
    EXPECT_EQ(Occurrences(log, "scheduler: cannot read the armed runs"), 1u) << log;
}

// A host that dies before it is ready is reported as such at once, even
// when a program it started lives on (it must not hold the ready pipe).
TEST(DeviceHost, EarlyDeathIsReportedAsSuch) {
    HostDevice dev;
    hosttest::Install(TESTSERVICE_PATH, "Windows/svcX.dll");
    Register(L"Dies", L"svcX.dll", L"DIE", 1, 0);
    std::ofstream(device::FsDir() + "/Windows/Sleeper.exe")
        << "#!/bin/sh\necho $$ > \"$DEVICE_ROOT/fs/Temp/sleeper.pid\"\nexec sleep 20\n";
    std::filesystem::permissions(device::FsDir() + "/Windows/Sleeper.exe", std::filesystem::perms::owner_all);
    auto began = std::chrono::steady_clock::now();
    auto start = Devicectl({"host", "start"});
    auto took = std::chrono::steady_clock::now() - began;
    std::string sleeper = hosttest::ReadFile(device::FsDir() + "/Temp/sleeper.pid");
    if (!sleeper.empty()) kill(static_cast<pid_t>(std::stol(sleeper)), SIGKILL);
    EXPECT_FALSE(sleeper.empty()) << "the service did not start its program";
    EXPECT_EQ(start.status, 1) << start.output;
    EXPECT_NE(start.output.find("died before it was ready (signal 6"), std::string::npos) << start.output;
    EXPECT_LT(took, 5s) << "start waited on the pipe the started program held";
    EXPECT_EQ(ServiceLog(), std::vector<std::string>({"svcX.dll attach", "svcX.dll DIE Init"}));
}

// Runs armed while no host ran start with the host; each run starts once
// and leaves the store.
TEST(Scheduler, RunsDueBeforeTheHostStartWithIt) {
    HostDevice dev;
    SYSTEMTIME past = LocalIn(-3600);
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &past));
    SYSTEMTIME later = LocalIn(3600);
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Other.exe", &later));
    ASSERT_EQ(Devicectl({"host", "start"}).status, 0);
    ASSERT_TRUE(WaitFor([&] { return !dev.Starts().empty(); }, 10s)) << dev.DebugLog();
    EXPECT_EQ(dev.Starts(), std::vector<std::string>{"[AppRunAtTime]"});
    std::vector<device::ArmedRun> runs;
    ASSERT_EQ(device::ListArmedRuns(&runs), ERROR_SUCCESS);
    ASSERT_EQ(runs.size(), 1u) << "the due run stayed armed, or the later one was taken";
    EXPECT_EQ(runs[0].program, L"\\Windows\\Other.exe");
}

// A run armed while the host sleeps takes effect at once: the host wakes
// for the change and then sleeps until the new time, not longer and not
// much less.
TEST(Scheduler, NewArmingWhileRunningTakesEffect) {
    HostDevice dev;
    ASSERT_EQ(Devicectl({"host", "start"}).status, 0);

    SYSTEMTIME soon = LocalIn(3);
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &soon));
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(dev.Starts().empty()) << "started before its time";
    ASSERT_TRUE(WaitFor([&] { return !dev.Starts().empty(); }, 10s)) << dev.DebugLog();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(dev.Starts().size(), 1u) << "started more than once";
    EXPECT_EQ(ArmedCount(), 0u);

    // Re-arming replaces: only the later time is kept and run.
    SYSTEMTIME far = LocalIn(3600);
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &far));
    SYSTEMTIME now = LocalIn(-1);
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &now));
    ASSERT_TRUE(WaitFor([&] { return dev.Starts().size() == 2; }, 10s)) << dev.DebugLog();
    EXPECT_EQ(dev.Starts().back(), "[AppRunAtTime]");
}

// Moving the device clock is a change too: a run an hour away starts when
// the clock is set past it.
TEST(Scheduler, ClockChangeBringsARunDue) {
    HostDevice dev;
    ASSERT_EQ(Devicectl({"host", "start"}).status, 0);
    SYSTEMTIME later = LocalIn(3600);
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &later));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(dev.Starts().empty());
    auto clock = Devicectl({"clock", "offset", "3700"});
    ASSERT_EQ(clock.status, 0) << clock.output;
    ASSERT_TRUE(WaitFor([&] { return !dev.Starts().empty(); }, 10s)) << dev.DebugLog();
    EXPECT_EQ(dev.Starts(), std::vector<std::string>{"[AppRunAtTime]"});
}

// The time scale is a scale of device time: a run armed 30 s of device
// time ahead starts after 1.5 s at scale 20, as the service's tick expects.
TEST(Scheduler, ScaleShortensTheWaitForARun) {
    HostDevice dev;
    ASSERT_EQ(Devicectl({"clock", "scale", "20"}).status, 0);
    ASSERT_EQ(Devicectl({"host", "start"}).status, 0);
    auto armed = std::chrono::steady_clock::now();
    SYSTEMTIME at = LocalIn(30);
    ASSERT_TRUE(CeRunAppAtTime(L"\\Windows\\Fixora.exe", &at));
    ASSERT_TRUE(WaitFor([&] { return !dev.Starts().empty(); }, 10s)) << dev.DebugLog();
    auto took = std::chrono::steady_clock::now() - armed;
    EXPECT_LT(took, 2500ms) << "the run waited in real time";
    EXPECT_GE(took, 1000ms) << "the run started before its time";
    EXPECT_EQ(dev.Starts(), std::vector<std::string>{"[AppRunAtTime]"});
}

// A boot starts with an empty tray; a start refused because a host runs
// is no boot and keeps it.
TEST(DeviceHost, BootEmptiesTheTray) {
    HostDevice dev;
    auto raise = [](DWORD id) {
        SHNOTIFICATIONDATA nd{};
        nd.cbStruct = sizeof nd;
        nd.dwID = id;
        nd.clsid = {0x3c9a1f60, 0x2b7e, 0x4d15, {0x9a, 0x0c, 0x5e, 0x61, 0xb8, 0xd2, 0xf4, 0x07}};
        nd.pszTitle = L"Fixora";
        nd.pszHTML = L"<html><body>due</body></html>";
        return SHNotificationAdd(&nd);
    };
    ASSERT_EQ(raise(6000), ERROR_SUCCESS);
    ASSERT_EQ(device::tray::List().size(), 1u);
    ASSERT_EQ(Devicectl({"host", "start"}).status, 0);
    EXPECT_TRUE(device::tray::List().empty()) << "a notification from before the boot stayed";
    ASSERT_EQ(raise(6000), ERROR_SUCCESS);
    EXPECT_EQ(Devicectl({"host", "start"}).status, 1);
    EXPECT_EQ(device::tray::List().size(), 1u) << "a refused start emptied the tray of a running host";
}

TEST(Cradle, VerbSetsTheStateValue) {
    HostDevice dev;
    const std::wstring key = L"System\\State\\Hardware";
    ASSERT_EQ(Devicectl({"cradle", "on"}).status, 0);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, key, L"Cradled"), std::optional<DWORD>(1));
    ASSERT_EQ(Devicectl({"cradle", "off"}).status, 0);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, key, L"Cradled"), std::optional<DWORD>(0));
}
