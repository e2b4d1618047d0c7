// Device root, path mapping, code-page conversion and debug output.
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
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

// Pins how device paths turn into host paths and back, where the device keeps its files, how text
// passes between wide strings and UTF-8, and how debug lines reach the log. The path tests share a
// small tree under fs/ that the fixture builds afresh for each of them. The code-page tests need
// no device, while those of the debug output make one of their own. Where several processes write,
// the children leave by _exit and the parent reads the log only after waiting for all of them.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

class PathsTest : public ::testing::Test {
protected:
    // Names a folder and a file in mixed case, so that a match shows whether the stored spelling
    // or the caller's was used.
    void SetUp() override {
        fs::create_directories(dev.root() + "/fs/Temp/MiXed");
        Touch(dev.root() + "/fs/Temp/MiXed/File.TXT");
    }
    std::string Fs() const { return dev.root() + "/fs"; }
    TempDevice dev;
};

TEST_F(PathsTest, MapsWithoutRegardToCase) {
    // Parts that exist take their stored spelling and new parts keep the caller's: in
    // \TEMP\MIXED\New Folder\a.b the first two are corrected and the last two stay. The leading
    // backslash may be missing, a slash may separate inner parts, a trailing separator is dropped,
    // and the root maps to fs itself with nothing added.
    struct Case {
        std::wstring device;
        std::string host;  // under fs
    } cases[] = {
        {L"\\Windows\\Fixora.exe", "/Windows/Fixora.exe"},
        {L"\\WINDOWS\\fixora.exe", "/Windows/fixora.exe"},  // a new name keeps its spelling
        {L"\\temp\\mixed\\file.txt", "/Temp/MiXed/File.TXT"},
        {L"\\TEMP\\MIXED\\New Folder\\a.b", "/Temp/MiXed/New Folder/a.b"},
        {L"\\Temp/MiXed/file.txt", "/Temp/MiXed/File.TXT"},
        {L"temp\\x", "/Temp/x"},
        {L"\\", ""},
        {L"\\Windows\\", "/Windows"},
        {L"\\Temp\\caf\u00e9", "/Temp/caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        std::string host;
        ASSERT_TRUE(device::MapPath(c.device, &host)) << device::ToUtf8(c.device);
        EXPECT_EQ(host, Fs() + c.host) << device::ToUtf8(c.device);
    }
}

TEST_F(PathsTest, RefusesPathsThatLeaveTheDevice) {
    // A single "." is refused like "..", and so are empty parts, colons and control characters. A
    // slash may separate inner parts but not begin the path. The row with the embedded NUL gives
    // its length, 9, since without it the string would end at the NUL and become the valid
    // \Temp\a.
    const std::wstring cases[] = {
        L"",
        L"\\..\\registry.db",
        L"\\Windows\\..\\..\\x",
        L"\\Temp\\.\\x",
        L"..",
        L"C:\\Windows\\x",
        L"c:x",
        L"/etc/passwd",
        L"\\\\server\\share\\x",
        L"\\/x",
        L"\\Windows\\\\x",
        std::wstring(L"\\Temp\\a\0b", 9),
        L"\\Temp\\a:b",
        L"\\Temp\\tab\there",
    };
    for (const auto& c : cases) {
        std::string host = "unchanged";
        // Every row expects the same code, so without this reset the one from the row before would
        // pass for this row's.
        SetLastError(0);
        EXPECT_FALSE(device::MapPath(c, &host)) << device::ToUtf8(c);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME)) << device::ToUtf8(c);
        // A refused path must leave the caller's string as it was.
        EXPECT_EQ(host, "unchanged");
    }
}

TEST_F(PathsTest, SymlinksMayNotLeadOut) {
    // Four links: one to a host folder outside, one by absolute path back into fs/, one whose
    // target lies inside but does not exist, and one that climbs out by a relative path. Only the
    // second may be followed.
    fs::create_symlink("/tmp", Fs() + "/Temp/out");
    fs::create_symlink(Fs() + "/Windows", Fs() + "/Temp/win");
    fs::create_symlink(Fs() + "/Temp/nothing-here", Fs() + "/Temp/dangling");
    Touch(dev.root() + "/secret");
    // From fs/Temp this leads to the device's root, just beside fs/. The file exists, so the
    // refusal can't be put down to a dangling link.
    fs::create_symlink("../../secret", Fs() + "/Temp/up");
    std::string host;
    EXPECT_FALSE(device::MapPath(L"\\Temp\\out\\x", &host));
    EXPECT_FALSE(device::MapPath(L"\\Temp\\OUT", &host));
    EXPECT_FALSE(device::MapPath(L"\\Temp\\dangling", &host));
    EXPECT_FALSE(device::MapPath(L"\\Temp\\up", &host));
    ASSERT_TRUE(device::MapPath(L"\\Temp\\win\\x.exe", &host));
    // The mapped path goes through the link's own name and is not replaced by the folder it points
    // to.
    EXPECT_EQ(host, Fs() + "/Temp/win/x.exe");
}

TEST_F(PathsTest, UnmapsOnlyPathsUnderFs) {
    std::wstring path;
    ASSERT_TRUE(device::UnmapPath(Fs() + "/Temp/MiXed/File.TXT", &path));
    EXPECT_EQ(path, L"\\Temp\\MiXed\\File.TXT");
    // The file need not exist; the conversion works on a name that is still to be created.
    ASSERT_TRUE(device::UnmapPath(Fs() + "/Windows/not-yet", &path));
    EXPECT_EQ(path, L"\\Windows\\not-yet");
    ASSERT_TRUE(device::UnmapPath(Fs(), &path));
    EXPECT_EQ(path, L"\\");
    EXPECT_FALSE(device::UnmapPath(dev.root() + "/registry.db", &path));
    // This text begins with the fs/ prefix yet leads out of it, so comparing prefixes alone would
    // not be enough.
    EXPECT_FALSE(device::UnmapPath(Fs() + "/../registry.db", &path));
    EXPECT_FALSE(device::UnmapPath(Fs() + "/Temp/../../x", &path));
    EXPECT_FALSE(device::UnmapPath("/etc/passwd", &path));
}

TEST(DeviceRoot, LayoutAndAbsoluteRoot) {
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char tmpl[] = "/tmp/fixora-root-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string base = tmpl;
    std::string cwd = fs::current_path();
    fs::current_path(base);
    // A relative root must be made absolute at once, against the folder current at this moment.
    // The working directory is put back before Root() is asked, so resolving it later would give
    // another path.
    device::SetRoot("sub/dev");
    fs::current_path(cwd);
    EXPECT_EQ(device::Root(), base + "/sub/dev");
    EXPECT_EQ(device::RegistryFile(), base + "/sub/dev/registry.db");
    EXPECT_EQ(device::DebugLogFile(), base + "/sub/dev/debug.log");
    std::string error;
    ASSERT_TRUE(device::EnsureLayout(&error)) << error;
    for (const char* dir : {"fs", "fs/Windows", "fs/Temp", "run"})
        EXPECT_TRUE(fs::is_directory(base + "/sub/dev/" + dir)) << dir;
    EXPECT_TRUE(device::EnsureLayout(&error)) << "a second call completes, never fails";

    // A root that is a regular file cannot hold folders, so the layout must fail and say why.
    Touch(base + "/file");
    device::SetRoot(base + "/file");
    EXPECT_FALSE(device::EnsureLayout(&error));
    EXPECT_FALSE(error.empty());
    fs::remove_all(base);
}

// --- Code pages ---

TEST(CodePage, WideToMultiByte) {
    // The last two rows are the same character, once as a single 32-bit wchar_t and once as a pair
    // of surrogates. Both must give the same four bytes.
    struct Case {
        std::wstring in;
        std::string out;
    } cases[] = {
        {L"plain", "plain"},
        {L"caf\u00e9", "caf\xc3\xa9"},
        {L"\u20ac", "\xe2\x82\xac"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},
        {std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, "\xf0\x9f\x98\x80"},
    };
    // The device's default code page is UTF-8, so both numbers must give identical results.
    for (UINT cp : {static_cast<UINT>(CP_ACP), static_cast<UINT>(CP_UTF8)}) {
        for (const auto& c : cases) {
            int need = WideCharToMultiByte(cp, 0, c.in.c_str(), -1, nullptr, 0, nullptr, nullptr);
            ASSERT_EQ(need, static_cast<int>(c.out.size()) + 1) << c.out;
            std::vector<char> buf(need);
            ASSERT_EQ(WideCharToMultiByte(cp, 0, c.in.c_str(), -1, buf.data(), need, nullptr, nullptr), need);
            EXPECT_STREQ(buf.data(), c.out.c_str());
            // An explicit length converts no NUL.
            std::vector<char> bare(c.out.size() + 4, 'z');
            int n = WideCharToMultiByte(cp, 0, c.in.c_str(), static_cast<int>(c.in.size()), bare.data(),
                                        static_cast<int>(bare.size()), nullptr, nullptr);
            ASSERT_EQ(n, static_cast<int>(c.out.size()));
            EXPECT_EQ(std::string(bare.data(), n), c.out);
            // The buffer was filled with z and is four bytes longer than needed, so a NUL added
            // after the text would show here.
            EXPECT_EQ(bare[n], 'z');
        }
    }
}

TEST(CodePage, MultiByteToWide) {
    // With flags 0 malformed input is replaced by U+FFFD, and with MB_ERR_INVALID_CHARS the whole
    // call fails. The two bytes of the sequence cut short give two replacements, one for each. The
    // literals are split after \xff because the b would otherwise be read as another hex digit.
    struct Case {
        std::string in;
        DWORD flags;
        std::wstring out;  // empty: fails
    } cases[] = {
        {"plain", MB_ERR_INVALID_CHARS, L"plain"},
        {"caf\xc3\xa9", MB_ERR_INVALID_CHARS, L"caf\u00e9"},
        {"\xf0\x9f\x98\x80", MB_ERR_INVALID_CHARS, L"\U0001F600"},
        {"a\xff"
         "b",
         0,
         L"a\ufffd"
         L"b"},
        {"a\xff"
         "b",
         MB_ERR_INVALID_CHARS, L""},
        {"\xc0\xaf", MB_ERR_INVALID_CHARS, L""},          // overlong
        {"\xed\xa0\x80", MB_ERR_INVALID_CHARS, L""},      // an encoded surrogate
        {"\xf4\x90\x80\x80", MB_ERR_INVALID_CHARS, L""},  // beyond U+10FFFF
        {"\xe2\x82", MB_ERR_INVALID_CHARS, L""},          // cut short
        {"\xe2\x82", 0, L"\ufffd\ufffd"},
    };
    for (const auto& c : cases) {
        WCHAR buf[16];
        // Several failing rows follow one another with the same code, so each has to set it anew.
        SetLastError(0);
        int n = MultiByteToWideChar(CP_UTF8, c.flags, c.in.c_str(), -1, buf, 16);
        if (c.out.empty()) {
            EXPECT_EQ(n, 0) << c.in;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.in;
        } else {
            ASSERT_EQ(n, static_cast<int>(c.out.size()) + 1) << c.in;
            EXPECT_EQ(std::wstring(buf), c.out) << c.in;
        }
    }
}

TEST(CodePage, BufferRulesAndBadArguments) {
    // "abc" needs four places with its NUL. With three the call fails and returns 0; it does not
    // report a shortened text as success.
    char small[3];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"abc", -1, small, 3, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    WCHAR wsmall[3];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, wsmall, 3), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // An explicit length leaves the NUL out of the count, so 3 and not 4.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, nullptr, 0), 3);

    // A high surrogate followed by an ordinary letter has no partner. Even with flags 0 the
    // conversion to UTF-8 refuses it and puts in no replacement.
    const WCHAR lone[] = {L'a', static_cast<WCHAR>(0xD800), L'b', 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, nullptr, 0, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));
    const WCHAR beyond[] = {static_cast<WCHAR>(0x110000), 0};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, beyond, -1, nullptr, 0, nullptr, nullptr), 0);

    // Starts as TRUE so that the FALSE expected from the CP_ACP call proves that the call wrote
    // it. CP_UTF8 refuses the pointer outright, although both code pages convert alike.
    BOOL used = TRUE;
    char buf[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", -1, buf, 8, nullptr, &used), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a", -1, buf, 8, "?", &used), 2);
    EXPECT_EQ(used, FALSE);
    EXPECT_EQ(WideCharToMultiByte(1252, 0, L"a", -1, buf, 8, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // A length of 0 is a failure, not an empty conversion.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"a", 0, buf, 8, nullptr, nullptr), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, Utf16Helpers) {
    // Three wchar_t but four UTF-16 units, since the last character lies beyond U+FFFF and needs
    // two.
    std::wstring s = L"a\u00e9\U0001F600";
    std::u16string u = device::ToUtf16(s);
    EXPECT_EQ(u, std::u16string(u"a\u00e9\U0001F600"));
    EXPECT_EQ(u.size(), 4u);
    EXPECT_EQ(device::Utf16Length(s), 4u);
    EXPECT_EQ(device::FromUtf16(u), s);
    // A lone surrogate becomes U+FFFD here, where WideCharToMultiByte fails on one.
    EXPECT_EQ(device::FromUtf16(std::u16string{u'x', static_cast<char16_t>(0xDC00)}), L"x\ufffd");
    EXPECT_EQ(device::FromUtf8(device::ToUtf8(s)), s);
}

// --- Debug output ---

TEST(DebugOutput, WholeLinesWithNewline) {
    TempDevice dev;
    OutputDebugStringW(L"first");
    OutputDebugStringW(L"second\n");
    OutputDebugStringW(L"caf\u00e9");
    // A newline is added only where the text has none: "second\n" gets no empty line after it.
    EXPECT_EQ(dev.DebugLog(), "first\nsecond\ncaf\xc3\xa9\n");
    struct stat st;
    ASSERT_EQ(stat(device::DebugLogFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u) << "others may not write the log";
}

TEST(DebugOutput, KeepsTheCallersLastError) {
    TempDevice dev;
    // Set to a code that a successful write would not produce, so a logging call that let its own
    // result through would show.
    SetLastError(ERROR_FILE_NOT_FOUND);
    OutputDebugStringW(L"line");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(DebugOutput, LinesOfSeveralProcessesNeverMix) {
    Watchdog watchdog(std::chrono::seconds(60), "debug output from several processes");
    TempDevice dev;
    constexpr int kProcs = 4, kLines = 60;
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0; i < kLines; ++i) {
                // Long lines (beyond PIPE_BUF) between short ones.
                size_t len = (i % 3 == 0) ? 3 * PIPE_BUF + 17 * p : 10 + p;
                // Each process fills its lines with a letter of its own, process 1 with b, so a
                // foreign piece inside a line can be recognised.
                std::wstring line =
                    L"P" + std::to_wstring(p) + L":" + std::wstring(len, static_cast<wchar_t>(L'a' + p));
                OutputDebugStringW(line.c_str());
            }
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t pid : kids) {
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::istringstream in(dev.DebugLog());
    std::string line;
    std::map<int, int> count;
    while (std::getline(in, line)) {
        ASSERT_GE(line.size(), 3u);
        ASSERT_EQ(line[0], 'P');
        // One digit is enough as long as kProcs stays at ten or below.
        int p = line[1] - '0';
        ASSERT_TRUE(p >= 0 && p < kProcs) << line.substr(0, 40);
        // Starts at 3 to skip the "P", the digit and the colon; from there on only the writer's
        // letter may follow.
        EXPECT_EQ(line.find_first_not_of(static_cast<char>('a' + p), 3), std::string::npos)
            << "line of P" << p << " mixed";
        ++count[p];
    }
    for (int p = 0; p < kProcs; ++p) EXPECT_EQ(count[p], kLines) << "P" << p;
}

// Threads of several processes write numbered lines, short ones and some
// beyond PIPE_BUF, while the log is moved away and a new one begins. Every
// line is whole and found once, in the old file or the new one, and each
// writer's lines keep their order: the old file holds the first part, the
// new one the rest.
TEST(DebugOutput, LinesOfThreadsAndProcessesStayWholeAndInOrder) {
    Watchdog watchdog(std::chrono::seconds(60), "debug output from threads of several processes");
    TempDevice dev;
    constexpr int kProcs = 3, kThreads = 4;
    const std::string log = device::DebugLogFile(), moved = log + ".old";
    OutputDebugStringW(L"start");  // the children share the parent's open log
    std::vector<pid_t> kids;
    for (int p = 0; p < kProcs; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([p, t] {
                    // Gives the twelve writers the letters a to l: process 2, thread 3 is writer 2
                    // * 4 + 3 = 11 and gets l.
                    const wchar_t fill = static_cast<wchar_t>(L'a' + p * kThreads + t);
                    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
                    int seq = 0;
                    for (; std::chrono::steady_clock::now() < end; ++seq) {
                        size_t len = seq % 25 == 0 ? 2 * PIPE_BUF + seq % 7 : 5 + seq % 40;
                        std::wstring line = L"W" + std::to_wstring(p * kThreads + t) + L" " + std::to_wstring(seq) +
                                            L" " + std::wstring(len, fill);
                        OutputDebugStringW(line.c_str());
                        // Paced, so that all of it stays below the size at
                        // which the log would move on by itself.
                        usleep(2000);
                    }
                    OutputDebugStringW(
                        (L"W" + std::to_wstring(p * kThreads + t) + L" end " + std::to_wstring(seq)).c_str());
                });
            }
            for (auto& th : threads) th.join();
            _exit(0);
        }
        kids.push_back(pid);
    }
    // Falls inside the 400 ms of writing, so that lines come both before and after the rename.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // An open descriptor follows the renamed file. The writers must therefore notice that the
    // log's name no longer leads to it, and start a new file.
    ASSERT_EQ(rename(log.c_str(), moved.c_str()), 0);
    for (pid_t pid : kids) {
        int status;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    constexpr int kWriters = kProcs * kThreads;
    std::map<int, std::vector<int>> seen[2];  // per file, per writer: the numbers in file order
    std::map<int, int> ends;
    int f = 0;
    // The old file is read first, so index 0 of seen is the part before the move and index 1 the
    // part after it.
    for (const std::string& path : {moved, log}) {
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            if (line == "start") continue;
            std::istringstream words(line);
            char w = 0;
            int writer = -1;
            std::string second, rest;
            words >> w >> writer >> second;
            ASSERT_TRUE(w == 'W' && writer >= 0 && writer < kWriters) << "not a whole line: " << line.substr(0, 60);
            if (second == "end") {
                words >> ends[writer];
                continue;
            }
            words >> rest;
            const char fill = static_cast<char>('a' + writer);
            EXPECT_EQ(rest.find_first_not_of(fill), std::string::npos) << "line of W" << writer << " mixed";
            seen[f][writer].push_back(std::stoi(second));
        }
        ++f;
    }
    int inOld = 0;
    for (int writer = 0; writer < kWriters; ++writer) {
        std::vector<int> all = seen[0][writer];
        inOld += static_cast<int>(all.size());
        // Old part followed by new part must be exactly 0, 1, 2 and so on. If the old file ends at
        // 69, the new one has to go on with 70; a lost, doubled or swapped line breaks the row.
        all.insert(all.end(), seen[1][writer].begin(), seen[1][writer].end());
        // Asked with count first, because ends[writer] would create a missing entry with the value
        // 0.
        ASSERT_EQ(ends.count(writer), 1u) << "W" << writer << ": no end line";
        ASSERT_EQ(static_cast<int>(all.size()), ends[writer]) << "W" << writer << ": lines lost or doubled";
        for (int i = 0; i < ends[writer]; ++i) ASSERT_EQ(all[i], i) << "W" << writer << ": out of order";
    }
    // This and the next check make sure that the rename really fell among the lines; with all of
    // them in one file the order across the move would go untested.
    EXPECT_GT(inOld, 0);
    EXPECT_GT(seen[1].size(), 0u) << "no line reached the new log";
    // At 2 ms or more between lines, a writer manages about 200 in 400 ms, eight of them long.
    // That is roughly 72 KB each and 865 KB for twelve, which stays under 1 MiB.
    EXPECT_LT(std::filesystem::file_size(moved) + std::filesystem::file_size(log), 1024u * 1024)
        << "the log moved on by itself: lines are gone";
}

TEST(LastError, IsPerThread) {
    SetLastError(5);
    DWORD other = 0;
    // The new thread must start with 0 and not inherit the 5, and its own 7 must not reach the
    // caller. The join comes before other is read, so the two threads never touch it at once.
    std::thread([&] {
        other = GetLastError();
        SetLastError(7);
    }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

}  // namespace
