// Files on device paths: CreateFileW and friends, CopyFileW, _wfopen.
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "filecopy.h"
#include "temp_device.h"
#include "watchdog.h"
#include "windows.h"

namespace fs = std::filesystem;

namespace {

using namespace std::chrono_literals;

// Exercises the Win32-style file calls against a temporary device whose files lie on the host
// under fs/. A test plants content with Put or host calls, runs the device call on a backslash
// path, then judges the outcome through Get, the last error or the host's own view. The TempDevice
// is a member of the fixture, and gtest builds a new fixture object for each test, so no test sees
// another's files. Full disks, races and killed copies are staged with file size limits, threads,
// signals and inotify. Forked children end by _exit or by a signal, so they never run on into the
// parent's tests or destructors.
class FilesTest : public ::testing::Test {
protected:
    std::string Host(const std::string& rel) const { return dev.root() + "/fs/" + rel; }
    void Put(const std::string& rel, const std::string& data) const {
        std::ofstream(Host(rel), std::ios::binary) << data;
    }
    std::string Get(const std::string& rel) const {
        std::ifstream in(Host(rel), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Joins the two 32-bit halves into one count of 100 ns units. The high half is widened before
    // the shift, since shifting a 32-bit value by 32 is undefined. The result is signed so that a
    // difference of two times can be negative.
    static int64_t Ticks(const FILETIME& ft) {
        return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    }
    // Reads the last-write time through the device calls, so a test compares what a program on the
    // device would see. The checks are EXPECTs because gtest's ASSERTs work only in functions
    // returning void.
    int64_t WriteTicks(const wchar_t* path) const {
        HANDLE h =
            CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        // Starts at zero, so a GetFileTime that fails without filling it gives 0 ticks and not
        // stack garbage.
        FILETIME w{};
        EXPECT_TRUE(GetFileTime(h, nullptr, nullptr, &w));
        CloseHandle(h);
        return Ticks(w);
    }
    TempDevice dev;
};

TEST_F(FilesTest, Dispositions) {
    // One row for each disposition with and without a file. A successful open can still report
    // something: CREATE_ALWAYS and OPEN_ALWAYS on an existing file open it and set
    // ERROR_ALREADY_EXISTS. In the last column "" means an empty file and "(none)" means no file
    // at all.
    struct Case {
        DWORD disposition;
        bool exists;
        bool opens;
        DWORD error;
        std::string after;  // content afterwards
    } cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "(none)"},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "(none)"},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " on a file" : " on nothing"));
        fs::remove(Host("Temp/f.txt"));
        if (c.exists) Put("Temp/f.txt", "old");
        HANDLE h = CreateFileW(L"\\Temp\\f.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        // Taken before anything else can change it, and compared for successful opens too. The
        // second row leaves ERROR_FILE_EXISTS behind, so the third row passes only if a successful
        // open resets the code to ERROR_SUCCESS.
        DWORD error = GetLastError();
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
        EXPECT_EQ(error, c.error);
        if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        EXPECT_EQ(fs::exists(Host("Temp/f.txt")) ? Get("Temp/f.txt") : "(none)", c.after);
    }
}

TEST_F(FilesTest, ErrorsOfOpening) {
    fs::create_directories(Host("Temp/dir"));
    // A missing last part and a missing folder are told apart: the first is ERROR_FILE_NOT_FOUND,
    // the second ERROR_PATH_NOT_FOUND even when the call would create the file. A path that leaves
    // the device is ERROR_BAD_PATHNAME whatever the disposition, and 99 is none of the five
    // dispositions.
    struct Case {
        const wchar_t* path;
        DWORD disposition;
        DWORD error;
    } cases[] = {
        {L"\\Temp\\missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {L"\\Temp\\nofolder\\x.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {L"\\Temp\\nofolder\\x.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {L"\\Temp\\dir", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {L"\\..\\registry.db", OPEN_EXISTING, ERROR_BAD_PATHNAME},
        {L"C:\\x", CREATE_ALWAYS, ERROR_BAD_PATHNAME},
        {L"\\Temp\\x", 99, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        HANDLE h = CreateFileW(c.path, GENERIC_READ, 0, nullptr, c.disposition, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE) << device::ToUtf8(c.path);
        EXPECT_EQ(GetLastError(), c.error) << device::ToUtf8(c.path);
    }
    // Only the returned handle is pinned for a null path; the last error is left open.
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(FilesTest, ReadWriteSizeAndCase) {
    HANDLE h =
        CreateFileW(L"\\Temp\\Data.BIN", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
    EXPECT_EQ(n, 11u);
    char buf[32];
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << "opened for writing only";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    CloseHandle(h);
    EXPECT_TRUE(fs::exists(Host("Temp/Data.BIN")));

    // Folder and file are both spelled differently from the creation, yet the same file must open.
    // On the host it keeps the spelling it was created with.
    h = CreateFileW(L"\\TEMP\\data.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Starts at 7 so that the 0 expected below proves that GetFileSize wrote the high half.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(h, &high), 11u);
    EXPECT_EQ(high, 0u);
    ASSERT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "hello");
    // Asks for 32 bytes where 11 - 5 = 6 remain: a short read succeeds and n tells how much came.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), " world");
    // At the end the call returns TRUE with n = 0, which is how a reading loop tells the end from
    // a failure.
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr)) << "the end is no error";
    EXPECT_EQ(n, 0u);
    EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
    CloseHandle(h);
    // Done before the event is created, so that no new handle can have taken over the closed
    // handle's value.
    EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_FALSE(WriteFile(ev, "x", 1, &n, nullptr)) << "an event is no file";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(ev);
}

TEST_F(FilesTest, FullDiskIsDiskFull) {
    // A file size limit makes write() fail as a full disk does.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ kills the process that writes past its limit. Ignored, it lets
        // write() fail with an error, which WriteFile must then report as a full disk.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {
            4096, 4096
        };
        setrlimit(RLIMIT_FSIZE, &rl);
        HANDLE h = CreateFileW(L"\\Temp\\big", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        std::string data(10000, 'x');
        DWORD n = 0;
        BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr);
        // Of the 10000 bytes the first 4096 fit, and n must say so although the call fails. The
        // verdict travels as the exit code, because a gtest failure recorded in the child would
        // not reach the parent.
        _exit(!ok && GetLastError() == ERROR_DISK_FULL && n == 4096 ? 0 : 1);
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED comes first, so a child that died of a signal is not taken for a success.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(FilesTest, FileTimes) {
    HANDLE h = CreateFileW(L"\\Temp\\t", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now, c, a, w;
    GetSystemTimeAsFileTime(&now);
    ASSERT_TRUE(GetFileTime(h, &c, &a, &w));
    // There are 10,000,000 ticks in a second, so dividing by 1e7 gives seconds; the file's stamp
    // may be up to five seconds off on either side.
    EXPECT_NEAR(static_cast<double>(Ticks(w) - Ticks(now)) / 1e7, 0.0, 5.0);
    // The third field is the day of the week, which SystemTimeToFileTime ignores. The rest is 29
    // February 2020, 10:20:30.400, a leap day with a fraction of a second, so the exact comparison
    // below also needs sub-second precision.
    SYSTEMTIME st{2020, 2, 0, 29, 10, 20, 30, 400};
    FILETIME set;
    SystemTimeToFileTime(&st, &set);
    // A null pointer leaves that time as it is: here the creation time is skipped, while last
    // access and last write are set.
    ASSERT_TRUE(SetFileTime(h, nullptr, &set, &set));
    ASSERT_TRUE(GetFileTime(h, nullptr, &a, &w));
    EXPECT_EQ(Ticks(w), Ticks(set));
    EXPECT_EQ(Ticks(a), Ticks(set));
    CloseHandle(h);
    EXPECT_EQ(WriteTicks(L"\\Temp\\t"), Ticks(set)) << "the time set survives the close";
}

TEST_F(FilesTest, WrittenFilesCarryTheDeviceTime) {
    SYSTEMTIME fixed{2031, 5, 0, 17, 8, 9, 10, 0};
    FILETIME want;
    SystemTimeToFileTime(&fixed, &want);
    // From here the device's clock stands at 17 May 2031. Both device files are written and closed
    // before it is released, so the stamp is the fixed time whether it is taken at the write or at
    // the close.
    device::FixClock(&fixed);
    HANDLE h = CreateFileW(L"\\Temp\\w", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, "abc", 3, &n, nullptr);
    CloseHandle(h);
    FILE* f = _wfopen(L"\\Temp\\s", L"wb");
    ASSERT_NE(f, nullptr);
    std::fputs("abc", f);
    std::fclose(f);
    // Goes through a plain host stream and so gets the host's time. The last check needs the
    // host's clock to be earlier than the fixed date.
    Put("Temp/host", "written by the host");
    device::FixClock(nullptr);
    EXPECT_EQ(WriteTicks(L"\\Temp\\w"), Ticks(want));
    EXPECT_EQ(WriteTicks(L"\\Temp\\s"), Ticks(want));
    EXPECT_LT(WriteTicks(L"\\Temp\\host"), Ticks(want));
}

TEST_F(FilesTest, CopyFile) {
    Put("Temp/src", "new content");
    // Opened only to set its time: OPEN_EXISTING leaves the content in place, where CREATE_ALWAYS
    // would empty it.
    HANDLE h = CreateFileW(L"\\Temp\\src", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    SYSTEMTIME st{2024, 6, 0, 1, 0, 0, 0, 0};
    FILETIME srcTime;
    SystemTimeToFileTime(&st, &srcTime);
    SetFileTime(h, nullptr, nullptr, &srcTime);
    CloseHandle(h);

    ASSERT_TRUE(CopyFileW(L"\\Temp\\SRC", L"\\Windows\\dst", FALSE));
    EXPECT_EQ(Get("Windows/dst"), "new content");
    EXPECT_EQ(WriteTicks(L"\\Windows\\dst"), Ticks(srcTime)) << "the copy keeps the last-write time";

    Put("Windows/dst", "old");
    // The last argument asks the copy to fail if the target exists. The same call with FALSE
    // replaces it, and with TRUE it still succeeds onto a new name.
    EXPECT_FALSE(CopyFileW(L"\\Temp\\src", L"\\Windows\\dst", TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
    EXPECT_EQ(Get("Windows/dst"), "old");
    ASSERT_TRUE(CopyFileW(L"\\Temp\\src", L"\\Windows\\dst", FALSE));
    EXPECT_EQ(Get("Windows/dst"), "new content");
    ASSERT_TRUE(CopyFileW(L"\\Temp\\src", L"\\Windows\\fresh", TRUE));

    // Put back to "old" so that the check after the three failing copies can show that none of
    // them touched it, above all the one whose source is missing.
    Put("Windows/dst", "old");
    EXPECT_FALSE(CopyFileW(L"\\Temp\\missing", L"\\Windows\\dst", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(CopyFileW(L"\\Temp\\src", L"\\Nowhere\\dst", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(CopyFileW(L"\\Temp\\src", L"\\Temp", FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Get("Windows/dst"), "old");
    for (const auto& e : fs::directory_iterator(Host("Windows")))
        EXPECT_EQ(e.path().filename().string().rfind(".copy", 0), std::string::npos)
            << "temporary file left: " << e.path();
}

TEST_F(FilesTest, CopyReplacesTheTargetAtomically) {
    Watchdog watchdog(60s, "atomic copy");
    // The two contents differ in letter and in length, so a read that catches a half-written
    // target equals neither of them.
    const std::string a(512 * 1024, 'a'), b(300 * 1024, 'b');
    Put("Temp/a", a);
    Put("Temp/b", b);
    // The target exists before the reader starts; otherwise an early read would come back empty
    // and count as torn.
    Put("Windows/target", a);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    std::thread reader([&] {
        while (!stop) {
            std::string got = Get("Windows/target");
            if (got != a && got != b) ++torn;
            ++reads;
        }
    });
    // Even rounds copy b and odd rounds copy a. The target starts as a, so each round really
    // changes the content.
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(CopyFileW(i % 2 ? L"\\Temp\\a" : L"\\Temp\\b", L"\\Windows\\target", FALSE));
    stop = true;
    reader.join();
    // Without this, a reader that never got to run would pass as having seen nothing torn.
    EXPECT_GT(reads, 0);
    EXPECT_EQ(torn, 0) << "a reader saw part of a file";
}

// The copy's bytes both ways: in the kernel, and through the buffer it
// falls back to where the kernel cannot copy between the two files; each
// also handing the bytes to the disk in steps as it goes.
TEST_F(FilesTest, CopyDataBothWays) {
    // An empty file, a single byte, exactly two steps of 64 KiB, one byte more than that, and 48
    // steps with 7 bytes left over.
    const size_t sizes[] = {0, 1, 128 * 1024, 128 * 1024 + 1, 3 * 1024 * 1024 + 7};
    const struct {
        core::CopyWay way;
        size_t step;
        const char* name;
    } ways[] = {
        {core::CopyWay::Kernel, 0, "kernel"},
        {core::CopyWay::Kernel, 64 * 1024, "kernel in steps"},
        {core::CopyWay::Buffer, 0, "buffer"},
        {core::CopyWay::Buffer, 64 * 1024, "buffer in steps"},
    };
    for (const auto& w : ways) {
        for (size_t size : sizes) {
            std::string data(size, '\0');
            // Within 512 bytes the value moves on by 131 a byte, and each further 512 bytes add
            // one. Byte 0 is 0 and byte 512 is (67072 + 1) & 0xFF = 1, so neighbouring blocks
            // differ and one put in the other's place shows.
            for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + (i >> 9)) & 0xFF);
            Put("Temp/in", data);
            int in = open(Host("Temp/in").c_str(), O_RDONLY | O_CLOEXEC);
            // O_TRUNC empties what the round before left, so old bytes cannot pass for copied
            // ones.
            int out = open(Host("Temp/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(in, 0);
            ASSERT_GE(out, 0);
            EXPECT_EQ(core::CopyFileData(in, out, w.way, w.step), 0) << w.name << " " << size;
            close(in);
            close(out);
            std::string got = Get("Temp/out");
            EXPECT_TRUE(got == data) << w.name << ": " << size << " bytes came out as " << got.size();
        }
    }
}

// What the install relies on, case by case: the target there or not, an
// empty or a large source, a missing folder, and a copy that fails halfway
// (the disk full) leaving the old target whole and no temporary file.
TEST_F(FilesTest, CopyCases) {
    std::string large(5 * 1024 * 1024 + 3, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + (i >> 12));
    // The first row's old content is longer than its source, so a copy that overwrote in place
    // without cutting the rest would show. The last row's source of 5 MiB and 3 bytes meets a
    // limit of 1 MiB, so its writes fail with part of the data already out.
    struct Case {
        const char* name;
        std::string source;
        const wchar_t* target;
        const char* hostTarget;  // under fs/
        const char* before;      // the target's content before, null for none
        long sizeLimit;          // RLIMIT_FSIZE for the copy, 0 for none
        bool ok;
        DWORD error;
    } cases[] = {
        {"onto an existing file", "new", L"\\Windows\\a", "Windows/a", "old and longer", 0, true, 0},
        {"no file there yet", "new", L"\\Windows\\b", "Windows/b", nullptr, 0, true, 0},
        {"empty source", "", L"\\Windows\\c", "Windows/c", "old", 0, true, 0},
        {"large source", large, L"\\Windows\\d", "Windows/d", "old", 0, true, 0},
        {"folder missing", "new", L"\\Nowhere\\e", "Nowhere/e", nullptr, 0, false, ERROR_PATH_NOT_FOUND},
        {"disk full halfway", large, L"\\Windows\\f", "Windows/f", "old", 1024 * 1024, false, ERROR_DISK_FULL},
    };
    for (const auto& c : cases) {
        Put("Temp/src", c.source);
        if (c.before != nullptr) Put(c.hostTarget, c.before);
        if (c.sizeLimit == 0) {
            // Clears the code first, so that one left by an earlier call cannot pass for the
            // failure expected.
            SetLastError(0);
            EXPECT_EQ(CopyFileW(L"\\Temp\\src", c.target, FALSE) != FALSE, c.ok) << c.name;
            if (!c.ok) {
                EXPECT_EQ(GetLastError(), c.error) << c.name;
            }
        } else {
            // The limit makes a write fail as a full disk does; in a child,
            // so that this process keeps its own.
            pid_t pid = fork();
            ASSERT_GE(pid, 0);
            if (pid == 0) {
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit rl {
                    static_cast<rlim_t>(c.sizeLimit), static_cast<rlim_t>(c.sizeLimit)
                };
                setrlimit(RLIMIT_FSIZE, &rl);
                // The child works on the same host folder as the parent, so once it has been
                // waited for, the parent can judge the target below just as for the other rows.
                BOOL ok = CopyFileW(L"\\Temp\\src", c.target, FALSE);
                _exit(!ok && GetLastError() == c.error ? 0 : 1);
            }
            int status;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": not the failure expected";
        }
        std::error_code ec;
        // With ec given, an error while looking up the path yields false instead of an exception
        // that would end the test.
        bool exists = fs::exists(Host(c.hostTarget), ec);
        if (c.ok) {
            EXPECT_TRUE(exists && Get(c.hostTarget) == c.source) << c.name << ": the target is not the source";
        } else if (c.before != nullptr) {
            EXPECT_EQ(Get(c.hostTarget), c.before) << c.name << ": the old target changed";
        } else {
            EXPECT_FALSE(exists) << c.name;
        }
        for (const auto& e : fs::directory_iterator(Host("Windows"))) {
            EXPECT_EQ(e.path().filename().string().rfind(".copy", 0), std::string::npos) << c.name << ": " << e.path();
        }
    }
}

TEST_F(FilesTest, DeleteCreateDirectoryAndAttributes) {
    Put("Temp/gone", "x");
    EXPECT_EQ(GetFileAttributesW(L"\\temp\\GONE"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(GetFileAttributesW(L"\\Temp"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(GetFileAttributesW(L"\\"), FILE_ATTRIBUTE_DIRECTORY);
    ASSERT_TRUE(DeleteFileW(L"\\TEMP\\gone"));
    EXPECT_EQ(GetFileAttributesW(L"\\Temp\\gone"), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(L"\\Temp\\gone"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(DeleteFileW(L"\\Temp"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

    ASSERT_TRUE(CreateDirectoryW(L"\\Temp\\Sub", nullptr));
    EXPECT_TRUE(fs::is_directory(Host("Temp/Sub")));
    // The names differ only in case, so this must collide with Sub and not make a second folder
    // beside it.
    EXPECT_FALSE(CreateDirectoryW(L"\\temp\\sub", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    // Only the last part is created; \Temp\a is missing and is not made on the way.
    EXPECT_FALSE(CreateDirectoryW(L"\\Temp\\a\\b", nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    Put("Temp/ro", "x");
    // Replaces the whole mode, so no write bit remains. The attribute expected is then READONLY
    // alone, not added to NORMAL.
    fs::permissions(Host("Temp/ro"), fs::perms::owner_read);
    EXPECT_EQ(GetFileAttributesW(L"\\Temp\\ro"), FILE_ATTRIBUTE_READONLY);
}

// Failures of _wfopen are reported through errno, as the C library does, and not through the last
// error.
TEST_F(FilesTest, WideFopenModes) {
    EXPECT_EQ(_wfopen(L"\\Temp\\none", L"r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(_wfopen(L"\\Temp\\x", L"q"), nullptr);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(_wfopen(L"\\..\\x", L"w"), nullptr);

    FILE* f = _wfopen(L"\\Temp\\S.txt", L"wb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::fwrite("0123456789", 1, 10, f), 10u);
    std::fclose(f);
    // Another spelling must reach the same file: ten digits and two appended letters make the
    // twelve bytes counted below.
    f = _wfopen(L"\\temp\\s.TXT", L"a");
    std::fputs("ab", f);
    std::fclose(f);
    EXPECT_EQ(Get("Temp/S.txt"), "0123456789ab");

    f = _wfopen(L"\\Temp\\S.txt", L"r+b");
    ASSERT_NE(f, nullptr);
    // "r+b" keeps the content, so writing at offset 4 turns the digit 4 into X and leaves the
    // length at 12.
    ASSERT_EQ(std::fseek(f, 4, SEEK_SET), 0);
    std::fputc('X', f);
    // C requires a seek or flush between writing and reading on the same stream; this one also
    // lets ftell show the length.
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::ftell(f), 12);
    std::rewind(f);
    // Zeroed, so the twelve bytes read are followed by a NUL and can be compared as a string.
    char buf[32] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 12u);
    EXPECT_STREQ(buf, "0123X56789ab");
    std::fclose(f);

    f = _wfopen(L"\\Temp\\S.txt", L"w+");
    std::fputs("new", f);
    std::rewind(f);
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
    std::fclose(f);
    EXPECT_EQ(Get("Temp/S.txt"), "new");
}

}  // namespace

// A link swapped in between the path check and the open must not carry a
// write out of the device. One thread flips \Temp\x between a file and a
// link to a host file outside fs/; every call that opens, creates, copies
// or deletes through that name must leave the outside file alone.
TEST_F(FilesTest, LinkSwappedInAfterTheCheckStaysInside) {
    Watchdog dog(20s, "link race");
    const std::string outside = dev.root() + "/outside.txt";
    std::ofstream(outside) << "host file";
    Put("Temp/src.txt", "copied");
    std::atomic<bool> stop{false};
    std::thread flipper([&] {
        // File and link are each made under a side name and then renamed onto x. A rename replaces
        // its target in one step, so x changes straight from one kind to the other.
        const std::string x = Host("Temp/x"), asLink = Host("Temp/x.link"), asFile = Host("Temp/x.file");
        while (!stop) {
            symlink(outside.c_str(), asLink.c_str());
            rename(asLink.c_str(), x.c_str());
            std::ofstream(asFile) << "f";
            rename(asFile.c_str(), x.c_str());
        }
    });
    auto deadline = std::chrono::steady_clock::now() + 3s;
    int calls = 0;
    // Stops at 20000 calls or after three seconds, whichever comes first; the watchdog's 20
    // seconds are for a call that hangs.
    for (; calls < 20000 && std::chrono::steady_clock::now() < deadline; ++calls) {
        // Results are ignored on purpose. A call may work while x is a file and be refused while
        // it is a link; only the outside file decides the test.
        switch (calls % 5) {
            case 0: {
                HANDLE h =
                    CreateFileW(L"\\Temp\\x", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                if (h != INVALID_HANDLE_VALUE) {
                    DWORD n = 0;
                    WriteFile(h, "escaped", 7, &n, nullptr);
                    CloseHandle(h);
                }
                break;
            }
            case 1:
                if (FILE* f = _wfopen(L"\\Temp\\x", L"a")) {
                    std::fputs("escaped", f);
                    std::fclose(f);
                }
                break;
            case 2: CopyFileW(L"\\Temp\\src.txt", L"\\Temp\\x", FALSE); break;
            case 3: DeleteFileW(L"\\Temp\\x"); break;
            case 4: GetFileAttributesW(L"\\Temp\\x"); break;
        }
    }
    stop = true;
    flipper.join();
    // Demands enough rounds for the swap to have had a chance of falling between check and open.
    EXPECT_GT(calls, 500);
    // Read once the flipper has stopped. The exact text is compared, so an open that merely
    // emptied the file through the link fails too.
    std::ifstream in(outside);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "host file") << "a write left the device in " << calls << " calls";
    EXPECT_FALSE(fs::is_symlink(outside)) << "the host file was replaced";
}

// Opening beneath fs/ still follows a relative link that stays inside.
TEST_F(FilesTest, RelativeLinkInsideTheDeviceLeadsOn) {
    Put("Windows/real.txt", "inside");
    // The link's target counts from the folder the link is in: Temp/../Windows/real.txt stays
    // beneath fs/. A ".." inside a link is thus followed, although one in a device path is
    // refused.
    fs::create_symlink("../Windows/real.txt", Host("Temp/rel"));
    HANDLE h = CreateFileW(L"\\Temp\\rel", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    char buf[16] = {};
    DWORD n = 0;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(std::string(buf, n), "inside");
    CloseHandle(h);
}

namespace {

// The names in a host folder that look like a copy's temporary file.
std::vector<std::string> CopyTemporaries(const std::string& dir) {
    // Looks for a leading dot and ".copy-" anywhere after it, which is looser than what the
    // clean-up removes. The order of the names is unspecified, so whole lists are compared only
    // where a single name is expected.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string name = e.path().filename().string();
        if (name[0] == '.' && name.find(".copy-") != std::string::npos) out.push_back(name);
    }
    return out;
}

}  // namespace

// A copy killed midway leaves its temporary, named after its target; a
// copy that is only stopped keeps it; the next copy into the folder, or
// the device's clean-up, removes what the dead one left.
TEST_F(FilesTest, KilledCopyLeavesATemporaryTheNextCopyRemoves) {
    Watchdog watchdog(120s, "killed copy");
    Put("Temp/big", std::string(48 * 1024 * 1024, 'x'));
    Put("Temp/small", "new");
    const std::string windows = Host("Windows");
    pid_t child = -1;
    // Tries up to 20 times, until a stopped child leaves a temporary behind. A child can finish
    // its copy before the stop reaches it, and then that round is thrown away.
    for (int attempt = 0; attempt < 20 && CopyTemporaries(windows).empty(); ++attempt) {
        int watch = inotify_init1(IN_CLOEXEC);
        ASSERT_GE(watch, 0);
        // The watch is set before the fork; otherwise the child could make its first file
        // unnoticed and the read below would wait for a later one.
        ASSERT_GE(inotify_add_watch(watch, windows.c_str(), IN_CREATE), 0);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Never returns: the child copies until a signal ends it. The 48 MiB source gives the
            // stop time to land inside a copy.
            for (;;) CopyFileW(L"\\Temp\\big", L"\\Windows\\target", FALSE);
        }
        // Stopped at the first temporary it makes, in the middle of its copy.
        char events[4096];
        ASSERT_GT(read(watch, events, sizeof events), 0);
        kill(child, SIGSTOP);
        close(watch);
        if (CopyTemporaries(windows).empty()) {
            // SIGKILL also ends a stopped process, and waitpid reaps it. Setting child to -1 lets
            // the check after the loop see that every attempt failed.
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            child = -1;
        }
    }
    ASSERT_GT(child, 0) << "no copy was caught in the middle";
    std::vector<std::string> left = CopyTemporaries(windows);
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(0u, left[0].find(".target.copy-")) << left[0];

    // Stopped, it is still a copy under way: its file stays.
    ASSERT_TRUE(CopyFileW(L"\\Temp\\small", L"\\Windows\\other", FALSE));
    EXPECT_EQ(left, CopyTemporaries(windows));
    // The result is the number of files removed. It is 0 here because the owner, though stopped,
    // still lives.
    EXPECT_EQ(0, device::RemoveCopyLeftovers(dev.root() + "/fs"));

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // Death alone cleans up nothing: the same file is still there until the next copy into the
    // folder, which goes to another target, removes it.
    ASSERT_EQ(left, CopyTemporaries(windows));
    ASSERT_TRUE(CopyFileW(L"\\Temp\\small", L"\\Windows\\other", FALSE));
    EXPECT_TRUE(CopyTemporaries(windows).empty());
    EXPECT_EQ("new", Get("Windows/other"));

    // Elsewhere in the device, the clean-up finds it, and leaves files
    // that only look alike.
    fs::create_directories(Host("Temp/deep"));
    // Twelve lowercase hex digits after ".copy-" and a leading dot make a leftover. The next two
    // names break one rule each, a capital B and a missing dot, so the count expected is 1.
    Put("Temp/deep/.x.copy-0123456789ab", "left");
    Put("Temp/deep/.x.copy-0123456789aB", "a file of the user");
    Put("Temp/deep/x.copy-0123456789ab", "a file of the user");
    EXPECT_EQ(1, device::RemoveCopyLeftovers(dev.root() + "/fs"));
    EXPECT_FALSE(fs::exists(Host("Temp/deep/.x.copy-0123456789ab")));
    EXPECT_TRUE(fs::exists(Host("Temp/deep/.x.copy-0123456789aB")));
    EXPECT_TRUE(fs::exists(Host("Temp/deep/x.copy-0123456789ab")));
}
