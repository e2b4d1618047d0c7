// Processes, named mutexes across processes, modules, and the devicectl
// verbs clock, log and run.
#include <fcntl.h>
#include <signal.h>
#include <link.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "temp_device.h"
#include "watchdog.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Reads the whole file as raw bytes. A path that cannot be opened gives an empty string, so a
// caller can poll a file before it exists.
std::string ReadHost(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class ProcessTest : public ::testing::Test {
protected:
    // The temporary device is a member and so exists before this runs. The copy throws if the
    // helper is missing or the target already exists, which fails the test before its body starts.
    void SetUp() override { fs::copy_file(CORE_HELPER_PATH, dev.root() + "/fs/Windows/Helper.exe"); }
    // Starts the helper with a command line; the handles come back.
    PROCESS_INFORMATION Start(const std::wstring& cmdLine, const wchar_t* image = L"\\Windows\\Helper.exe") {
        // The call wants a writable command line, hence the copy. The line holds only the
        // arguments: the program is named by the image alone and is not repeated as the first
        // word.
        PROCESS_INFORMATION pi{};
        std::wstring line = cmdLine;
        // An ASSERT cannot be used in a function that returns a value, so a failed start is
        // recorded and the zeroed structure still goes back to the caller.
        EXPECT_TRUE(CreateProcessW(image, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
            << "error " << GetLastError();
        return pi;
    }
    // Gives the child ten seconds to end, then returns its exit code and closes both handles. The
    // starting value 12345 is no code that a test expects, so it cannot pass for a result if
    // reading the code fails.
    DWORD RunToEnd(const std::wstring& cmdLine) {
        PROCESS_INFORMATION pi = Start(cmdLine);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code = 12345;
        EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
        return code;
    }
    std::string Fs(const std::string& rel) const { return dev.root() + "/fs/" + rel; }
    // Polls up to 1000 times with 5 ms between, so about five seconds. An existing but empty file
    // does not count, because a writer creates the file before it fills it; for a one-byte file
    // such as the mutex holder's, non-empty also means complete.
    bool WaitForFile(const std::string& path) {
        for (int i = 0; i < 1000; ++i) {
            if (fs::exists(path) && fs::file_size(path) > 0) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    // Declared before the device, so it is destroyed after it: removing the temporary device still
    // happens within the 60 seconds.
    Watchdog watchdog{60s, "process test"};
    TempDevice dev;
};

TEST_F(ProcessTest, CommandLineEnvironmentAndModulePath) {
    const std::wstring line = L"report \\Temp\\r.txt \"two words\" plain \"say \\\"hi\\\"\" C:\\dir\\";
    ASSERT_EQ(RunToEnd(line), 0u);
    std::istringstream report(ReadHost(Fs("Temp/r.txt")));
    std::vector<std::string> lines;
    for (std::string l; std::getline(report, l);) lines.push_back(l);
    // The helper reports its own module path, the command line exactly as passed, each word in
    // brackets, and last the device root, which must be the same in the child as in this process.
    const std::vector<std::string> want = {
        "\\Windows\\Helper.exe", device::ToUtf8(line), "[report]", "[\\Temp\\r.txt]", "[two words]", "[plain]",
        "[say \"hi\"]",          "[C:\\dir\\]",        dev.root(),
    };
    EXPECT_EQ(lines, want);
}

TEST_F(ProcessTest, ImageNamesAreLookedUpInWindows) {
    // A bare name, a name without extension and a full path in other letter case must all reach
    // the same Helper.exe. Exit code 3 proves that the helper ran and got its arguments, and that
    // the console flag does not get in the way.
    for (const wchar_t* image : {L"helper.exe", L"HELPER", L"\\windows\\helper.EXE"}) {
        PROCESS_INFORMATION pi{};
        std::wstring line = L"exit 3";
        ASSERT_TRUE(CreateProcessW(image, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr, nullptr,
                                   nullptr, &pi))
            << device::ToUtf8(image);
        EXPECT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        DWORD code;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 3u);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // No process information: nothing comes back, the child still runs.
    std::wstring line = L"report \\Temp\\quiet.txt";
    // With no handle to wait on, the report file is the only sign that the child ran.
    ASSERT_TRUE(
        CreateProcessW(L"Helper.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
    EXPECT_TRUE(WaitForFile(Fs("Temp/quiet.txt")));
}

TEST_F(ProcessTest, StartFailures) {
    // This file is created without execute permission, so it is refused with access denied before
    // its contents matter.
    std::ofstream(Fs("Windows/text.exe")) << "not a program";
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7f escape.
    std::ofstream(Fs("Windows/garbage.exe")) << "\x7f"
                                                "ELF garbage";
    // With execute permission the file gets past the access check, so the start fails on its
    // format instead.
    fs::permissions(Fs("Windows/garbage.exe"), fs::perms::owner_all);
    // Each kind of failure has its own code: a missing file differs from a missing directory, and
    // a directory given as the image is access denied. A path that climbs above the device root or
    // is written in host style is a bad path name, even though /bin/true may well exist on the
    // host.
    struct Case {
        const wchar_t* image;
        DWORD error;
    } cases[] = {
        {L"\\Windows\\missing.exe", ERROR_FILE_NOT_FOUND},
        {L"\\Nowhere\\x.exe", ERROR_PATH_NOT_FOUND},
        {L"\\Windows\\text.exe", ERROR_ACCESS_DENIED},
        {L"\\Windows\\garbage.exe", ERROR_BAD_EXE_FORMAT},
        {L"\\Windows", ERROR_ACCESS_DENIED},
        {L"\\..\\bin\\true", ERROR_BAD_PATHNAME},
        {L"/bin/true", ERROR_BAD_PATHNAME},
    };
    for (const auto& c : cases) {
        PROCESS_INFORMATION pi{};
        EXPECT_FALSE(CreateProcessW(c.image, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
            << device::ToUtf8(c.image);
        EXPECT_EQ(GetLastError(), c.error) << device::ToUtf8(c.image);
    }
}

// A link to a host program swapped in after the image was checked is not
// followed: what starts is always the device's own file.
TEST_F(ProcessTest, LinkSwappedInAfterTheCheckStartsNothingFromTheHost) {
    // If the script ever runs it creates this file, so its absence at the end shows that the link
    // was never followed.
    const std::string marker = dev.root() + "/escaped";
    const std::string outside = dev.root() + "/outside.sh";
    std::ofstream(outside) << "#!/bin/sh\necho x > '" << marker << "'\n";
    fs::permissions(outside, fs::perms::owner_all);
    const std::string flip = Fs("Windows/Flip.exe"), asFile = flip + ".file", asLink = flip + ".link";
    std::atomic<bool> stop{false};
    // Each version is built under another name and renamed into place. A rename replaces the name
    // in one step, so Flip.exe is never half copied. Copying straight onto Flip.exe while it is a
    // link would write through it into the script.
    std::thread flipper([&] {
        while (!stop) {
            fs::copy_file(CORE_HELPER_PATH, asFile, fs::copy_options::overwrite_existing);
            rename(asFile.c_str(), flip.c_str());
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            symlink(outside.c_str(), asLink.c_str());
            rename(asLink.c_str(), flip.c_str());
        }
    });
    auto deadline = std::chrono::steady_clock::now() + 3s;
    int started = 0;
    for (int i = 0; i < 2000 && std::chrono::steady_clock::now() < deadline; ++i) {
        PROCESS_INFORMATION pi{};
        WCHAR line[] = L"exit 0";
        // Failures are expected here, whenever the link is what the call finds or the name does
        // not exist yet. Only successful starts are counted.
        if (!CreateProcessW(L"\\Windows\\Flip.exe", line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi))
            continue;
        ++started;
        WaitForSingleObject(pi.hProcess, 10000);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    // The flipper must end before its captured variables and the device directory go away;
    // destroying a thread that is still joinable would end the whole program.
    stop = true;
    flipper.join();
    // Guards against an empty pass: if nearly every start failed, the missing marker would prove
    // nothing.
    EXPECT_GT(started, 10);
    EXPECT_FALSE(fs::exists(marker)) << "a host program was started through a swapped link";
}

TEST_F(ProcessTest, ExitCodesTerminateAndWaits) {
    // Covers both ends of the eight bits a host exit status can carry.
    for (DWORD code : {0u, 7u, 255u}) EXPECT_EQ(RunToEnd(L"exit " + std::to_wstring(code)), code);

    PROCESS_INFORMATION slow = Start(L"sleep 30000");
    PROCESS_INFORMATION quick = Start(L"sleep 50");
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeProcess(slow.hProcess, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    HANDLE both[2] = {slow.hProcess, quick.hProcess};
    // The slow process is at index 0 and the quick one at index 1, so the result must name the
    // handle that was signalled and not simply the first.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 10000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(quick.hThread, 0), WAIT_OBJECT_0) << "the thread handle ends with the process";
    EXPECT_EQ(WaitForSingleObject(slow.hProcess, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(TerminateProcess(slow.hProcess, 42));
    EXPECT_EQ(WaitForSingleObject(slow.hProcess, 10000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeProcess(slow.hProcess, &code));
    EXPECT_EQ(code, 42u);
    // Once the process has ended it cannot be terminated again, and the exit code 42 read above is
    // final.
    EXPECT_FALSE(TerminateProcess(slow.hProcess, 1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    // The ended children are reaped, handles or not.
    pid_t pids[2] = {static_cast<pid_t>(slow.dwProcessId), static_cast<pid_t>(quick.dwProcessId)};
    for (HANDLE h : {slow.hProcess, slow.hThread, quick.hProcess, quick.hThread}) CloseHandle(h);
    for (pid_t pid : pids) {
        bool gone = false;
        for (int i = 0; i < 400 && !gone; ++i) {
            gone = !fs::exists("/proc/" + std::to_string(pid));
            if (!gone) std::this_thread::sleep_for(5ms);
        }
        EXPECT_TRUE(gone) << "process " << pid << " left as a zombie";
    }
}

// The exit codes of the helper's try verb read as two bits: 1 when the mutex already existed, 2
// when it could be taken. So 2 is new and taken, 1 is existing but owned by another, and 3 is
// existing and taken.
TEST_F(ProcessTest, NamedMutexAcrossProcesses) {
    const std::wstring name = L"Fixora.Test.Mutex";
    EXPECT_EQ(RunToEnd(L"try " + name), 2u) << "nobody has it: new, and it can be taken";

    PROCESS_INFORMATION holder = Start(L"hold " + name + L" \\Temp\\held");
    // The file appears once the holder has the mutex. Without this wait, the call below could
    // create the mutex first and become its owner.
    ASSERT_TRUE(WaitForFile(Fs("Temp/held")));
    EXPECT_EQ(ReadHost(Fs("Temp/held")), "0") << "the holder created it";
    HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_TIMEOUT) << "the holder owns it; the initial owner flag is ignored";
    EXPECT_EQ(RunToEnd(L"try " + name), 1u) << "exists, and cannot be taken";

    // Killed by a signal, the holder lets go of it.
    TerminateProcess(holder.hProcess, 9);
    EXPECT_EQ(WaitForSingleObject(holder.hProcess, 10000), WAIT_OBJECT_0);
    // The wait reports plain success after the owner was killed, not an abandoned mutex.
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(RunToEnd(L"try " + name), 1u) << "this process owns it now";
    ASSERT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(RunToEnd(L"try " + name), 3u) << "held but not owned";
    // The holder is dead, so this is the last handle and closing it removes the name. The next try
    // therefore finds a new mutex.
    CloseHandle(m);
    EXPECT_EQ(RunToEnd(L"try " + name), 2u) << "gone with the last handle";
    CloseHandle(holder.hProcess);
    CloseHandle(holder.hThread);
}

// A program outside the device tree gets its host path, taken here from /proc/self/exe. With a
// buffer of 4 the call returns 4, sets the error, and stores three characters and a terminator.
TEST_F(ProcessTest, ModuleFileNameOfAHostProgram) {
    WCHAR buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    std::string self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(device::ToUtf8(std::wstring(buf, n)), self);
    WCHAR small[4];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(std::wstring(small), std::wstring(buf, 3));
}

// Backslashes are special only in front of a quote: a\\"b c" gives a\b c, as the pair becomes one
// backslash and the quote opens a quoted part, while \\server\share is left alone. Inside quotes a
// doubled quote stands for one, and an empty pair of quotes is still a word.
TEST(CommandLine, SplitsAndJoinsAsThePlatform) {
    struct Case {
        std::wstring line;
        std::vector<std::wstring> words;
    } cases[] = {
        {L"", {}},
        {L"  cradle  ", {L"cradle"}},
        {L"a b\tc", {L"a", L"b", L"c"}},
        {L"\"two words\" x", {L"two words", L"x"}},
        {L"a\"b c\"d", {L"ab cd"}},
        {L"\\\\server\\share", {L"\\\\server\\share"}},
        {L"a\\\\\"b c\"", {L"a\\b c"}},
        {L"a\\\"b", {L"a\"b"}},
        {L"\"\"", {L""}},
        {L"\"say \"\"hi\"\"\"", {L"say \"hi\""}},
        {L"file:Fixora.htm#useGPS", {L"file:Fixora.htm#useGPS"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device::SplitCommandLine(c.line), c.words) << device::ToUtf8(c.line);
        // Joining need not restore the original text, only a line that splits into the same words.
        EXPECT_EQ(device::SplitCommandLine(device::JoinCommandLine(c.words)), c.words) << device::ToUtf8(c.line);
    }
}

// --- Modules ---

class ModuleTest : public ::testing::Test {
protected:
    // One library is copied under three names. The tests expect FailMod to refuse its attach and
    // Waiter to load TestMod from a thread, so the library's behaviour depends on the name it is
    // loaded under.
    void SetUp() override {
        fs::copy_file(CORE_TESTMODULE_PATH, dev.root() + "/fs/Windows/TestMod.dll");
        fs::copy_file(CORE_TESTMODULE_PATH, dev.root() + "/fs/Windows/FailMod.dll");
        fs::copy_file(CORE_TESTMODULE_PATH, dev.root() + "/fs/Windows/Waiter.dll");
    }
    // Counts matches that do not overlap in the device's debug log. The log is read again on each
    // call and keeps earlier entries, so within a test the counts only grow: a second load makes
    // the attach count 2.
    int Count(const std::string& text) const {
        std::string log = dev.DebugLog();
        int n = 0;
        for (size_t pos = 0; (pos = log.find(text, pos)) != std::string::npos; pos += text.size()) ++n;
        return n;
    }
    TempDevice dev;
};

TEST_F(ModuleTest, LoadAttachCallDetach) {
    HMODULE a = LoadLibraryW(L"testmod.dll");
    ASSERT_NE(a, nullptr) << GetLastError();
    HMODULE b = LoadLibraryW(L"\\WINDOWS\\TestMod");
    EXPECT_EQ(a, b) << "one module, two references";
    EXPECT_EQ(Count("DllMain attach \\Windows\\TestMod.dll\n"), 1);
    EXPECT_EQ(GetModuleHandleW(L"TESTMOD.DLL"), a);

    // The step through a plain void function pointer keeps compilers from warning about a cast
    // between unlike function types.
    auto add = reinterpret_cast<int (*)(int, int)>(reinterpret_cast<void (*)()>(GetProcAddressW(a, L"Add")));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add(2, 40), 42);
    EXPECT_EQ(GetProcAddressW(a, L"Subtract"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    WCHAR path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(a, path, MAX_PATH), 0u);
    EXPECT_STREQ(path, L"\\Windows\\TestMod.dll");

    ASSERT_TRUE(FreeLibrary(a));
    EXPECT_EQ(Count("DllMain detach"), 0) << "a reference is left";
    // The two loads above hold two references, so the detach comes with this second release, and a
    // third release is refused.
    ASSERT_TRUE(FreeLibrary(b));
    EXPECT_EQ(Count("DllMain detach \\Windows\\TestMod.dll\n"), 1);
    EXPECT_FALSE(FreeLibrary(a));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(GetProcAddressW(a, L"Add"), nullptr) << "an unloaded module's handle is dead";
    EXPECT_EQ(GetModuleHandleW(L"TestMod.dll"), nullptr);

    HMODULE again = LoadLibraryW(L"TestMod.dll");
    ASSERT_NE(again, nullptr);
    // A stale copy of the old handle must not reach the newly loaded module.
    EXPECT_NE(again, a) << "a new load is a new handle";
    EXPECT_EQ(Count("DllMain attach"), 2);
    FreeLibrary(again);
}

// A detach that waits for a thread of its library which loads another
// library must not deadlock on the loader.
TEST_F(ModuleTest, DetachMayWaitForALoadingThread) {
    // A deadlock would leave FreeLibrary hanging for good; this shorter limit applies to this test
    // alone.
    Watchdog watchdog(std::chrono::seconds(10), "detach waiting for a loader");
    HMODULE waiter = LoadLibraryW(L"Waiter.dll");
    ASSERT_NE(waiter, nullptr) << GetLastError();
    ASSERT_TRUE(FreeLibrary(waiter));
    EXPECT_EQ(Count("DllMain detach \\Windows\\Waiter.dll\n"), 1);
    EXPECT_EQ(Count("DllMain attach \\Windows\\TestMod.dll\n"), 1) << "the thread loaded its library";
    EXPECT_EQ(GetModuleHandleW(L"Waiter.dll"), nullptr);
}

// Where the last loadable segment of a library file ends.
uintmax_t LoadedBytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    ElfW(Ehdr) eh{};
    in.read(reinterpret_cast<char*>(&eh), sizeof eh);
    uintmax_t end = 0;
    for (int i = 0; i < eh.e_phnum && in; ++i) {
        ElfW(Phdr) ph{};
        in.seekg(static_cast<std::streamoff>(eh.e_phoff + i * sizeof ph));
        in.read(reinterpret_cast<char*>(&ph), sizeof ph);
        if (ph.p_type == PT_LOAD) end = std::max<uintmax_t>(end, ph.p_offset + ph.p_filesz);
    }
    return end;
}

TEST_F(ModuleTest, FailuresToLoad) {
    // Clears the error first, so that a code left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"FailMod.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    EXPECT_EQ(Count("DllMain attach \\Windows\\FailMod.dll\n"), 1);
    EXPECT_EQ(Count("DllMain detach \\Windows\\FailMod.dll\n"), 1) << "a refused attach is followed by a detach";
    EXPECT_EQ(GetModuleHandleW(L"FailMod.dll"), nullptr);

    EXPECT_EQ(LoadLibraryW(L"ril.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    std::ofstream(dev.root() + "/fs/Windows/Broken.dll") << "not a library";
    EXPECT_EQ(LoadLibraryW(L"Broken.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
    // A library cut short is refused before the loader maps pages that
    // are not in the file (which would kill this process with SIGBUS).
    const uintmax_t end = LoadedBytes(CORE_TESTMODULE_PATH);
    // Makes sure that the fixed sizes below really cut the library short; the largest of them is
    // 64 + 4 * 56 = 288 bytes.
    ASSERT_GT(end, 4096u);
    // The cuts fall at nothing, inside the 64-byte ELF header, after four 56-byte program headers,
    // halfway, and one byte before the end of the loaded data. The library is copied afresh each
    // time because the previous cut destroyed its contents.
    for (uintmax_t size : {uintmax_t{0}, uintmax_t{40}, uintmax_t{64 + 4 * 56}, end / 2, end - 1}) {
        std::string cut = dev.root() + "/fs/Windows/Cut.dll";
        fs::copy_file(CORE_TESTMODULE_PATH, cut, fs::copy_options::overwrite_existing);
        fs::resize_file(cut, size);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(L"Cut.dll"), nullptr) << size;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)) << size;
    }
    EXPECT_EQ(LoadLibraryW(L"\\..\\x.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
    // An invented handle must be looked up and refused, not used as an address.
    EXPECT_EQ(GetProcAddressW(reinterpret_cast<HMODULE>(uintptr_t{0x1000}), L"Add"), nullptr);
    EXPECT_FALSE(FreeLibrary(nullptr));
}

// A link to a host library swapped in after the path check is not
// followed: the library loaded is always the device's own file.
TEST_F(ModuleTest, LinkSwappedInAfterTheCheckLoadsNothingFromTheHost) {
    Watchdog watchdog(std::chrono::seconds(20), "module link race");
    // The memory map lists resolved paths, so a path that still had links in it would never match
    // and the test would pass without checking anything.
    const std::string outside = fs::canonical(CORE_TESTMODULE_PATH).string();
    const std::string flip = dev.root() + "/fs/Windows/Flip.dll";
    const std::string asFile = flip + ".file", asLink = flip + ".link";
    std::atomic<bool> stop{false};
    // The file and the link are prepared aside and renamed in, so the name always leads to a
    // complete library and the copy never writes through the link into the host's file.
    std::thread flipper([&] {
        while (!stop) {
            fs::copy_file(CORE_TESTMODULE_PATH, asFile, fs::copy_options::overwrite_existing);
            rename(asFile.c_str(), flip.c_str());
            // The file stays a little longer, so that most checks pass.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            symlink(outside.c_str(), asLink.c_str());
            rename(asLink.c_str(), flip.c_str());
        }
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int loads = 0, escaped = 0;
    for (int i = 0; i < 3000 && std::chrono::steady_clock::now() < deadline; ++i) {
        HMODULE m = LoadLibraryW(L"Flip.dll");
        if (m == nullptr) continue;
        ++loads;
        // The map must be read while the module is loaded, since its entries may vanish with
        // FreeLibrary.
        std::ifstream maps("/proc/self/maps");
        std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
        if (text.find(outside) != std::string::npos) ++escaped;
        FreeLibrary(m);
    }
    stop = true;
    flipper.join();
    EXPECT_GT(loads, 10);
    EXPECT_EQ(escaped, 0) << "a host library was loaded through a swapped link, " << escaped << " of " << loads;
}

// --- devicectl ---

struct Result {
    int code;
    std::string out, err;
};

// Runs devicectl on a device; its output lands in files under `scratch`.
Result Devicectl(const std::string& root, const std::string& args, const std::string& scratch = "") {
    std::string dir = scratch.empty() ? root : scratch;
    std::string outFile = dir + "/ctl.out", errFile = dir + "/ctl.err";
    std::string cmd =
        std::string(DEVICECTL_PATH) + " --root '" + root + "' " + args + " >'" + outFile + "' 2>'" + errFile + "'";
    int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadHost(outFile), ReadHost(errFile)};
}

class DevicectlTest : public ProcessTest {};

// Exit code 1 means a refused value, explained in exactly one line, and 2 means wrong usage. The
// cases share one device and run in order, so the later checks also show that the refused values
// left the first three settings in place.
TEST_F(DevicectlTest, ClockVerbs) {
    const std::string& root = dev.root();
    struct Case {
        std::string args;
        int code;
    } cases[] = {
        {"clock tz America/New_York", 0},
        {"clock set '2026-07-04 12:00:00'", 0},
        {"clock scale 2.5", 0},
        {"clock tz Not/AZone", 1},
        {"clock tz ../../../etc/passwd", 1},
        {"clock scale 0", 1},
        {"clock scale -2", 1},
        {"clock offset 12x", 1},
        {"clock set tomorrow", 1},
        {"clock set '2026-02-30 10:00'", 1},
        {"clock", 2},
        {"clock frobnicate 1", 2},
    };
    for (const auto& c : cases) {
        Result r = Devicectl(root, c.args);
        EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
        if (c.code == 1) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << ": one line: " << r.err;
        }
    }
    Result show = Devicectl(root, "clock show");
    ASSERT_EQ(show.code, 0) << show.err;
    // The last digit of the seconds is left open because the clock keeps running; at scale 2.5,
    // four real seconds already make ten.
    EXPECT_NE(show.out.find("local   2026-07-04 12:00:0"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("EDT (-04:00"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("zone    America/New_York"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("scale   2.5"), std::string::npos) << show.out;
    // This running process sees what the tool set.
    SYSTEMTIME local;
    GetLocalTime(&local);
    EXPECT_EQ(local.wYear, 2026);
    EXPECT_EQ(local.wMonth, 7);
    EXPECT_EQ(local.wDay, 4);
    EXPECT_EQ(device::TimeScale(), 2.5);

    // The trailing Z marks the time as UTC, whereas the time set in the cases above was local to
    // the zone.
    ASSERT_EQ(Devicectl(root, "clock set 2026-12-20T19:00:00Z").code, 0);
    GetLocalTime(&local);
    EXPECT_EQ(local.wHour, 14) << "19:00 UTC is 14:00 in New York in December";
    ASSERT_EQ(Devicectl(root, "clock offset 0").code, 0);
    EXPECT_EQ(device::LoadClockSettings().offsetSeconds, 0);
}

TEST_F(DevicectlTest, RunAndLog) {
    Result r = Devicectl(dev.root(), "run '\\Windows\\Helper.exe' exit 9");
    EXPECT_EQ(r.code, 9);
    r = Devicectl(dev.root(), "run helper.exe log 'from a device program'");
    EXPECT_EQ(r.code, 0) << r.err;
    // The shell removes the quotes and hands over a b as one word, so devicectl has to quote it
    // again when it builds the child's command line.
    r = Devicectl(dev.root(), "run '\\Windows\\Helper.exe' report '\\Temp\\r.txt' 'a b' c");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(ReadHost(Fs("Temp/r.txt")).find("[a b]\n[c]\n"), std::string::npos);
    r = Devicectl(dev.root(), "run '\\Windows\\missing.exe'");
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(Devicectl(dev.root(), "run").code, 2);
    r = Devicectl(dev.root(), "run --detach helper.exe sleep 10");
    EXPECT_EQ(r.code, 0);
    // atoi gives 0 for text that is not a number, so this also fails on empty or unexpected
    // output.
    EXPECT_GT(std::atoi(r.out.c_str()), 0) << r.out;

    OutputDebugStringW(L"from the test");
    r = Devicectl(dev.root(), "log");
    EXPECT_EQ(r.code, 0);
    // The exact match shows that lines from a device program and from this process share one log,
    // in order, and that the other runs added nothing to it.
    EXPECT_EQ(r.out, "from a device program\nfrom the test\n");
    EXPECT_EQ(Devicectl(dev.root(), "log -x").code, 2);
    EXPECT_EQ(Devicectl(dev.root() + "/nothing", "log", dev.root()).code, 1) << "not a device";
}

TEST_F(DevicectlTest, LogFollows) {
    std::string out = dev.root() + "/follow.out";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        execl(DEVICECTL_PATH, DEVICECTL_PATH, "--root", dev.root().c_str(), "log", "-f", static_cast<char*>(nullptr));
        // Reached only if exec fails. Leaving with _exit keeps the forked copy from running on
        // into the rest of the tests or destroying the device directory that the parent still
        // uses.
        _exit(127);
    }
    // This line may be written before or after the follower starts and must show up either way.
    // The comparison is exact, so a line printed twice fails as well.
    OutputDebugStringW(L"one");
    bool seen = false;
    for (int i = 0; i < 400 && !seen; ++i) {
        std::this_thread::sleep_for(10ms);
        seen = ReadHost(out) == "one\n";
    }
    EXPECT_TRUE(seen) << ReadHost(out);
    OutputDebugStringW(L"two");
    seen = false;
    for (int i = 0; i < 400 && !seen; ++i) {
        std::this_thread::sleep_for(10ms);
        seen = ReadHost(out) == "one\ntwo\n";
    }
    EXPECT_TRUE(seen) << ReadHost(out);
    // The follower is stopped and collected before the device directory is removed.
    kill(pid, SIGTERM);
    int status;
    waitpid(pid, &status, 0);
}

}  // namespace

namespace {

// The lines of one log file; false when one is not whole.
bool WholeLines(const std::string& path, std::vector<std::pair<int, int>>* lines, std::string* bad) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        int writer = -1, seq = -1, used = 0;
        if (std::sscanf(line.c_str(), "w%d %d %n", &writer, &seq, &used) != 2 || line.size() != size_t(used) + 80 ||
            line.find_first_not_of('x', size_t(used)) != std::string::npos) {
            *bad = line;
            return false;
        }
        lines->push_back({writer, seq});
    }
    return true;
}

}  // namespace

// Two processes and two threads write 3 MiB of lines: the log moves to one
// old file each time it passes 1 MiB, every line in both files is whole,
// and what they hold of each writer is its last lines without a gap.
TEST(DebugOutput, StaysBoundedWithWholeLinesAcrossTheMove) {
    TempDevice dev;
    // Four writers make 32,000 lines of at most 89 bytes, about 2.8 million bytes. That is enough
    // to move the log more than once, so the earliest lines are expected to be gone.
    constexpr int kLines = 8000;
    auto writeLines = [](int writer) {
        const std::wstring pad(80, L'x');
        for (int i = 0; i < kLines; ++i)
            OutputDebugStringW((L"w" + std::to_wstring(writer) + L" " + std::to_wstring(i) + L" " + pad).c_str());
    };
    std::vector<pid_t> children;
    // The children are forked before the writer threads exist. A fork copies only the calling
    // thread, and a lock held by another at that moment would stay locked in the child forever.
    for (int writer = 0; writer < 2; ++writer) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            writeLines(writer);
            // Skips destructors, as the child's copy of the device object would otherwise clean up
            // a directory still in use.
            _exit(0);
        }
        children.push_back(pid);
    }
    Watchdog watchdog(60s, "debug output");
    std::thread a(writeLines, 2), b(writeLines, 3);
    a.join();
    b.join();
    for (pid_t pid : children) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const std::string path = device::DebugLogFile();
    // The log moves only after it has passed 1 MiB, so each file may run over by a little, here up
    // to 64 KiB, and the old one must be larger than 1 MiB.
    const uintmax_t kBound = 1024 * 1024 + 64 * 1024;
    ASSERT_TRUE(std::filesystem::exists(path + ".old"));
    EXPECT_LE(std::filesystem::file_size(path), kBound);
    EXPECT_LE(std::filesystem::file_size(path + ".old"), kBound);
    EXPECT_GT(std::filesystem::file_size(path + ".old"), 1024u * 1024);
    std::vector<std::pair<int, int>> lines;
    std::string bad;
    // The old file is read first so that each writer's numbers come in the order they were
    // written.
    ASSERT_TRUE(WholeLines(path + ".old", &lines, &bad)) << "a torn line in the old log: " << bad;
    ASSERT_TRUE(WholeLines(path, &lines, &bad)) << "a torn line in the log: " << bad;
    std::vector<std::vector<int>> seen(4);
    for (const auto& [writer, seq] : lines) {
        // Checked before the number is used as an index.
        ASSERT_TRUE(writer >= 0 && writer < 4);
        seen[writer].push_back(seq);
    }
    for (int writer = 0; writer < 4; ++writer) {
        SCOPED_TRACE(writer);
        ASSERT_FALSE(seen[writer].empty());
        EXPECT_EQ(seen[writer].back(), kLines - 1) << "the last line is missing";
        // Numbers must rise by exactly one, also from the old file into the current one, so a line
        // lost, repeated or swapped during a move shows here.
        for (size_t k = 1; k < seen[writer].size(); ++k)
            ASSERT_EQ(seen[writer][k], seen[writer][k - 1] + 1) << "a gap or a line out of order";
    }
}

// On a full disk a line is written whole or not at all.
TEST(DebugOutput, FullDiskLeavesNoTornLine) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small filesystem needs root";
    TempDevice dev;
    ASSERT_EQ(0, mount("tmpfs", dev.root().c_str(), "tmpfs", 0, "size=16k")) << std::strerror(errno);
    // Declared after the device and so destroyed before it: the small filesystem is gone when the
    // device cleans up, also if an assertion leaves the test early. The lazy unmount works even
    // while the log file is open.
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dev.root()};
    // The mount hides what the temporary device had laid out, so the root is set again on the new,
    // empty filesystem.
    device::SetRoot(dev.root());
    const std::wstring pad(80, L'x');
    // The lines come to about 35,000 bytes, while 16 KiB holds no more than about 187 of them. The
    // bounds of 100 and 400 below therefore show both that writing worked and that the disk filled
    // up.
    for (int i = 0; i < 400; ++i) OutputDebugStringW((L"w0 " + std::to_wstring(i) + L" " + pad).c_str());
    std::vector<std::pair<int, int>> lines;
    std::string bad;
    EXPECT_TRUE(WholeLines(device::DebugLogFile(), &lines, &bad)) << "a torn line: " << bad;
    EXPECT_GT(lines.size(), 100u);
    EXPECT_LT(lines.size(), 400u) << "the disk never filled up";
}
