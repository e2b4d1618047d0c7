// A whole worker run against peers nobody here wrote: nginx serving the
// two files behind Basic authentication, chrony serving time.
#include <unistd.h>

#include <chrono>

#include "peers.h"
#include "update/fetchee.h"
#include "update_fixture.h"

using updatetest::Pattern;
using updatetest::ReadHostFile;
using updatetest::UpdateTest;

namespace {
// The worker takes its time servers and reply time-out from this key and leaves the fetched time
// there as SNTPtime, so the test both sets up and checks the SNTP step through it.
const wchar_t kSntpKey[] = L"SOFTWARE\\Vessik\\Fixora\\SNTP";
}

using PeerTest = UpdateTest;

TEST_F(PeerTest, WorkerRunAgainstNginxAndChrony) {
    if (geteuid() != 0) GTEST_SKIP() << "chrony serves on port 123, which needs root";
    if (!testserver::HaveProgram("nginx") || !testserver::HaveProgram("chronyd"))
        GTEST_SKIP() << "nginx or chrony not installed (scripts/setup installs them)";
    const std::string ini = "<?xml version=\"1.0\"?>\n<SiteList date=\"20261220\"><Region code=\"US\"/></SiteList>\n";
    const std::string ee = Pattern(54562, 9);
    testserver::NginxPeer nginx({{"clm/CLM_SITE_LIST_UPDATE.INI", ini}, {"clm/packedEphemeris.ee", ee}}, "VessikGPSAid",
                                "pw-Kq7Zt");
    ASSERT_TRUE(nginx.ok()) << nginx.error();
    testserver::ChronyPeer chrony;
    ASSERT_TRUE(chrony.ok()) << chrony.error();

    // A textual IP address is plain ASCII, so widening it one char at a time loses nothing.
    std::wstring host(nginx.ip().begin(), nginx.ip().end());
    std::wcscpy(g_appSettings.IP, host.c_str());
    g_appSettings.port = nginx.port();
    std::wstring time(chrony.ip().begin(), chrony.ip().end());
    // All three slots name the same chrony, so no try goes to a built-in default address.
    for (const wchar_t* name : {L"Server1", L"Server2", L"Server3"})
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kSntpKey, name, time));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSntpKey, L"GettingTimeOut", 1000));

    HANDLE h = CreateThread(nullptr, 0, FetchEE, NewFetchInfo(), 0, nullptr);
    // The worker reports by window message, so this thread keeps pumping; the zero time-out only
    // polls the handle.
    ASSERT_TRUE(window().PumpUntil([&] { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }, 30000));
    window().PumpFor(100);
    // 99 is neither the expected 0 nor STILL_ACTIVE (259), so a failed GetExitCodeThread shows
    // below.
    DWORD code = 99;
    GetExitCodeThread(h, &code);
    CloseHandle(h);
    auto finished = window().Of(WM_USER_THREAD_FINISHED);
    ASSERT_EQ(1u, finished.size()) << device().DebugLog();
    EXPECT_EQ(1u, finished[0].wParam);
    EXPECT_EQ(0, finished[0].lParam);
    EXPECT_EQ(0u, code);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole files.
    EXPECT_TRUE(ini == ReadHostFile(TempFile("CLM_SITE_LIST_UPDATE.INI")));
    EXPECT_TRUE(ee == ReadHostFile(TempFile("packedEphemeris.ee")));

    std::string bytes = updatetest::ReadBinary(HKEY_LOCAL_MACHINE, kSntpKey, L"SNTPtime");
    ASSERT_EQ(8u, bytes.size());
    uint64_t gps = 0;
    // The value is little-endian: bytes 01 02 followed by zeros give 0x0201, or 513. Without the
    // unsigned cast a byte above 0x7F would sign-extend over the bits already gathered.
    for (int i = 7; i >= 0; --i) gps = (gps << 8) | static_cast<unsigned char>(bytes[i]);
    // GPS time starts 315964800 s after the Unix epoch. No leap seconds are added: their 18 s
    // would break the 2000 ms tolerance.
    int64_t now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        315964800000LL;
    EXPECT_NEAR(static_cast<double>(now), static_cast<double>(gps), 2000.0);
}
