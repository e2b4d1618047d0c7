// Whole worker runs: one end message per run, with the code of the table.
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "httpserver.h"
#include "net/winhttptransport.h"
#include "sntpserver.h"
#include "update/fetchee.h"
#include "update_fixture.h"

using testserver::HttpReply;
using testserver::HttpRequest;
using testserver::HttpTestServer;
using updatetest::Count;
using updatetest::Pattern;
using updatetest::ReadHostFile;
using updatetest::UpdateTest;

namespace {

const wchar_t kSntpKey[] = L"SOFTWARE\\Vessik\\Fixora\\SNTP";

struct WorkerRun {
    DWORD exitCode = 0;
    std::vector<std::pair<WPARAM, LPARAM>> finished;
    std::vector<WPARAM> progress;
    bool threadCleared = false;
    bool ended = false;
};

class FetchTest : public UpdateTest {
public:
    // The files the server offers, behind the account.
    HttpReply Serve(const HttpRequest& r) {
        if (!testserver::HasBasicAuth(r, "VessikGPSAid", "pw-Kq7Zt")) return testserver::Unauthorized();
        HttpReply reply;
        if (r.target == "/clm/CLM_SITE_LIST_UPDATE.INI") {
            reply.body = ini_;
        } else if (r.target == "/clm/packedEphemeris.ee") {
            reply.body = ee_;
            if (eeCutShort_) reply.declaredLength = static_cast<long long>(ee_.size()) + 100;
        } else {
            reply.status = 404;
        }
        return reply;
    }
    void UseServer(const HttpTestServer& server) { g_appSettings.port = server.port(); }

    // A run of the given record, or of a new one with the settings as they are.
    WorkerRun RunWorker(DWORD cradled = 0, int watchdogMs = 20000, FetchInfo* info = nullptr) {
        WorkerRun run;
        HANDLE h = CreateThread(nullptr, 0, FetchEE, info != nullptr ? info : NewFetchInfo(cradled), 0, nullptr);
        EXPECT_NE(nullptr, h);
        run.ended = window().PumpUntil([&] { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0; }, watchdogMs);
        window().PumpFor(100);  // anything posted late still arrives
        GetExitCodeThread(h, &run.exitCode);
        CloseHandle(h);
        for (const auto& m : window().Of(WM_USER_THREAD_FINISHED)) run.finished.push_back({m.wParam, m.lParam});
        for (const auto& m : window().Of(WM_USER_THREAD_PROGRESS)) run.progress.push_back(m.wParam);
        run.threadCleared = thread_ == nullptr;
        return run;
    }

    std::string ini_ = "<SiteList date=\"20261220\"/>\n";
    std::string ee_ = Pattern(54562, 3);
    bool eeCutShort_ = false;
};

constexpr DWORD kFailed = static_cast<DWORD>(-1);

std::vector<std::pair<WPARAM, LPARAM>> One(WPARAM w, LPARAM l) { return {{w, l}}; }

}  // namespace

TEST_F(FetchTest, ARunDownloadsBothFilesAndEndsOnce) {
    HttpTestServer server([&](const HttpRequest& r) { return Serve(r); });
    UseServer(server);
    WorkerRun run = RunWorker();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(One(1, 0), run.finished);
    EXPECT_EQ(0u, run.exitCode);
    EXPECT_TRUE(run.threadCleared);
    EXPECT_EQ(ini_, ReadHostFile(TempFile("CLM_SITE_LIST_UPDATE.INI")));
    EXPECT_TRUE(ee_ == ReadHostFile(TempFile("packedEphemeris.ee")));
    // Progress for the ephemeris file only.
    EXPECT_EQ((std::vector<WPARAM>{10240, 20480, 30720, 40960, 51200, 54562}), run.progress);
    // The site list first, and both on one connection.
    auto requests = server.Requests();
    ASSERT_EQ(3u, requests.size());  // the first asked for the account
    EXPECT_EQ("/clm/CLM_SITE_LIST_UPDATE.INI", requests[1].target);
    EXPECT_EQ("/clm/packedEphemeris.ee", requests[2].target);
    EXPECT_EQ(1, server.Connections());
    std::string log = device().DebugLog();
    EXPECT_EQ(1u, Count(log, "new thread: FetchEE()"));
    EXPECT_EQ(0u, Count(log, "pw-Kq7Zt"));
}

// The user-interface thread may rewrite the settings while a worker runs:
// the worker goes on with those its run started with.
TEST_F(FetchTest, ARunKeepsTheSettingsItStartedWith) {
    HttpTestServer server([&](const HttpRequest& r) { return Serve(r); });
    UseServer(server);
    FetchInfo* info = NewFetchInfo();
    std::wcscpy(g_appSettings.IP, L"127.0.0.1/x");
    std::wcscpy(g_appSettings.path, L"/other/");
    std::wcscpy(g_appSettings.EEFile, L"other.ee");
    std::wcscpy(g_appSettings.pwd, L"wrong");
    g_appSettings.port = 1;
    WorkerRun run = RunWorker(0, 20000, info);
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(One(1, 0), run.finished);
    EXPECT_TRUE(ee_ == ReadHostFile(TempFile("packedEphemeris.ee")));
}

TEST_F(FetchTest, FailuresEndWithTheirCode) {
    struct Case {
        const char* name;
        std::function<void(FetchTest*)> arrange;
        std::vector<std::pair<WPARAM, LPARAM>> finished;
        DWORD exitCode;
        bool eeRequested;
    } cases[] = {
        {"site list missing", [](FetchTest* t) { std::wcscpy(g_appSettings.INIFile, L"NOT_THERE.INI"); }, One(0, 0),
         kFailed, false},
        {"ephemeris cut short", [](FetchTest* t) { t->eeCutShort_ = true; }, One(0, 1), kFailed, true},
        {"no local folder", [](FetchTest* t) { std::filesystem::remove_all(device::FsDir() + "/Temp"); }, One(0, 3),
         kFailed, false},
        {"server name refused", [](FetchTest* t) { std::wcscpy(g_appSettings.IP, L"127.0.0.1/x"); }, One(0, 0), kFailed,
         false},
        {"no file names",
         [](FetchTest* t) {
             g_appSettings.INIFile[0] = L'\0';
             g_appSettings.EEFile[0] = L'\0';
         },
         One(1, 0), 0, false},
        {"data connection fails",
         [](FetchTest* t) {
             t->InstallRadio();
             t->SetTimeScale(100);
             t->SetNetwork(devicenet::NetworkState::Down, true, 0, 0, true);
         },
         One(0, 0), kFailed, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh();
        eeCutShort_ = false;
        HttpTestServer server([&](const HttpRequest& r) { return Serve(r); });
        UseServer(server);
        k.arrange(this);
        WorkerRun run = RunWorker();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(k.finished, run.finished);
        EXPECT_EQ(k.exitCode, run.exitCode);
        EXPECT_TRUE(run.threadCleared);
        bool eeAsked = false;
        for (const auto& r : server.Requests()) eeAsked |= r.target == "/clm/packedEphemeris.ee";
        EXPECT_EQ(k.eeRequested, eeAsked);
    }
}

TEST_F(FetchTest, CancelSeenByTheStatusCallbackEndsTheRunOnce) {
    // When the cancel flag goes up: before the run (seen at connecting),
    // while the ephemeris request is out (the server raises it, the body
    // comes late: seen when the client waits to receive), and when the
    // window sees the first progress while the body stalls.
    enum When { kBefore, kOnRequest, kOnProgress };
    struct Case {
        const char* name;
        When when;
        bool iniWritten;
    } cases[] = {
        {"connecting", kBefore, false},
        {"request out", kOnRequest, true},
        {"receiving", kOnProgress, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh();
        HttpTestServer server([&](const HttpRequest& r) {
            HttpReply reply = Serve(r);
            if (r.target == "/clm/packedEphemeris.ee") {
                reply.stallAfter = k.when == kOnRequest ? 0 : 10240;
                reply.stallMs = 400;
                // Small pieces after the stall: the read receives again and
                // again, and the status callback hears of each.
                if (k.when == kOnProgress) {
                    reply.pieceSize = 2048;
                    reply.pieceGapMs = 5;
                }
                if (k.when == kOnRequest) updatetest::SetCancel(1);
            }
            return reply;
        });
        UseServer(server);
        if (k.when == kBefore) updatetest::SetCancel(1);
        window().onMessage = [&](const testserver::RecordedMessage& m) {
            if (k.when == kOnProgress && m.message == WM_USER_THREAD_PROGRESS) updatetest::SetCancel(1);
        };
        WorkerRun run = RunWorker();
        window().onMessage = nullptr;
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(One(0, 2), run.finished);
        EXPECT_EQ(0u, run.exitCode);
        EXPECT_TRUE(run.threadCleared);
        EXPECT_EQ(k.iniWritten, TempFileExists("CLM_SITE_LIST_UPDATE.INI"));
        EXPECT_LE(run.progress.size(), 1u);
    }
}

// A cancel while the data connection is set up (the radio never answers
// the attach, which is waited for up to 30 s): the run stops waiting at
// once and ends as cancelled, without asking for a connection.
TEST_F(FetchTest, CancelDuringTheConnectionSetUpEndsAtOnce) {
    InstallRadio();
    SetRadio(devicenet::AttachMode::Silent);
    SetNetwork(devicenet::NetworkState::Down, true, 0x10, 0);
    HttpTestServer server([&](const HttpRequest& r) { return Serve(r); });
    UseServer(server);
    std::thread canceller([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        updatetest::SetCancel(1);
    });
    auto start = std::chrono::steady_clock::now();
    WorkerRun run = RunWorker();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    canceller.join();
    ASSERT_TRUE(run.ended);
    EXPECT_EQ(One(0, 2), run.finished);
    EXPECT_LT(ms, 2000) << "waited out the attach";
    EXPECT_TRUE(run.threadCleared);
    size_t establishes = 0;
    for (const auto& r : devicenet::Requests()) establishes += r.sync;
    EXPECT_EQ(0u, establishes) << "a connection asked for after the cancel";
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FetchTest, DroppedConnectionDuringTheBodyEndsWithCancel) {
    InstallRadio();
    SetTimeScale(100);
    SetNetwork(devicenet::NetworkState::Down);
    HttpTestServer server([&](const HttpRequest& r) {
        HttpReply reply = Serve(r);
        if (r.target == "/clm/packedEphemeris.ee") {
            reply.stallAfter = 10240;
            reply.stallMs = 5000;
        }
        return reply;
    });
    UseServer(server);
    // As the view does: the first progress is when a voice call drops the
    // connection; on the news the window cancels and closes the transport.
    bool dropped = false;
    window().onMessage = [&](const testserver::RecordedMessage& m) {
        if (m.message == WM_USER_THREAD_PROGRESS && !dropped) {
            dropped = true;
            SetNetwork(devicenet::NetworkState::Down);
        }
        if (m.message == WM_USER_CONNMGR_EVENT && m.wParam == 0x20) {
            updatetest::SetCancel(1);
            CloseFetchTransport();
        }
    };
    auto start = std::chrono::steady_clock::now();
    WorkerRun run = RunWorker();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    window().onMessage = nullptr;
    ASSERT_TRUE(run.ended);
    EXPECT_TRUE(dropped);
    EXPECT_EQ(One(0, 2), run.finished);
    EXPECT_EQ(kFailed, run.exitCode);  // the callback did not end it
    EXPECT_LT(ms, 4000);
    std::vector<WPARAM> events;
    for (const auto& m : window().Of(WM_USER_CONNMGR_EVENT)) events.push_back(m.wParam);
    EXPECT_EQ((std::vector<WPARAM>{0x10, 0x20}), events);
    EXPECT_EQ(1u, Count(device().DebugLog(), "Download cancel dued to voice call suspend"));
}

// The view's close at a random moment of a run, from another thread, as on
// a cancel or a dropped connection: the worker must never free the
// transport under the closer, and every run the close reached ends as
// cancelled. Bounded in runs and in time, so that it fits the sanitizer
// builds too.
TEST_F(FetchTest, CloseAtARandomMomentIsSafeAndEndsAsCancelled) {
    HttpTestServer server([&](const HttpRequest& r) { return Serve(r); });
    UseServer(server);
    auto clock = [] { return std::chrono::steady_clock::now(); };
    // Undisturbed runs, timed from the start of the thread to its end (the
    // worker only posts, so nothing needs pumping meanwhile); the quickest
    // is the length a close has to land in.
    long long runUs = 0;
    for (int i = 0; i < 3; ++i) {
        auto start = clock();
        HANDLE h = CreateThread(nullptr, 0, FetchEE, NewFetchInfo(), 0, nullptr);
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(h, 15000));
        long long us = std::chrono::duration_cast<std::chrono::microseconds>(clock() - start).count();
        CloseHandle(h);
        if (i == 0 || us < runUs) runUs = us;
        thread_ = reinterpret_cast<CWinThread*>(1);
    }
    window().PumpFor(20);
    for (const auto& m : window().Of(WM_USER_THREAD_FINISHED)) ASSERT_EQ(1u, m.wParam);
    // The closes spread over the length of a whole run and a bit beyond.
    unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", run of " + std::to_string(runUs) + " us");
    std::mt19937 rng(seed);
    std::uniform_int_distribution<long long> when(0, runUs * 6 / 5);

    const auto deadline = clock() + std::chrono::seconds(20);
    int runs = 0;
    int cancelled = 0;
    for (; runs < 1000 && clock() < deadline; ++runs) {
        updatetest::SetCancel(0);
        thread_ = reinterpret_cast<CWinThread*>(1);
        std::filesystem::remove(TempFile("packedEphemeris.ee"));
        size_t seen = window().messages().size();
        HANDLE h = CreateThread(nullptr, 0, FetchEE, NewFetchInfo(), 0, nullptr);
        ASSERT_NE(nullptr, h);
        long long delayUs = when(rng);
        std::thread closer([delayUs] {
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            updatetest::SetCancel(1);
            CloseFetchTransport();
        });
        DWORD ended = WaitForSingleObject(h, 15000);
        closer.join();
        ASSERT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), ended) << "run " << runs << " hangs";
        CloseHandle(h);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);

        std::vector<std::pair<WPARAM, LPARAM>> finished;
        for (size_t i = seen; i < window().messages().size(); ++i) {
            const auto& m = window().messages()[i];
            if (m.message == WM_USER_THREAD_FINISHED) finished.push_back({m.wParam, m.lParam});
        }
        ASSERT_EQ(1u, finished.size()) << "run " << runs << ", close after " << delayUs << " us";
        EXPECT_EQ(nullptr, thread_) << "run " << runs;
        const std::pair<WPARAM, LPARAM> kCancelled{0, 2}, kDone{1, 0};
        if (finished[0] == kCancelled) {
            ++cancelled;
        } else {
            // Only a close that came after the last read lets the run
            // succeed, and then both files are whole.
            ASSERT_EQ(kDone, finished[0]) << "run " << runs << ", close after " << delayUs << " us";
            EXPECT_TRUE(ee_ == ReadHostFile(TempFile("packedEphemeris.ee"))) << "run " << runs;
        }
    }
    EXPECT_GE(runs, 50);
    EXPECT_GT(cancelled, 0) << "no close reached a run in " << runs << " runs";
    std::printf("%d runs, %d cancelled; a run takes %lld us\n", runs, cancelled, runUs);
}

namespace {

bool RunsAsRoot() { return geteuid() == 0; }

}  // namespace

TEST_F(FetchTest, TimeStepAfterTheDownloads) {
    // A cradled device skips SNTP even when it is configured; without the
    // key it is skipped too; a configured server that answers gives the
    // time, one that is silent fails the run with 99.
    if (!RunsAsRoot()) GTEST_SKIP() << "SNTP uses port 123, which needs root";
    struct Case {
        const char* name;
        bool cradled;
        bool key;
        testserver::SntpKind kind;
        std::vector<std::pair<WPARAM, LPARAM>> finished;
        int sntpRequests;
        bool timeStored;
    } cases[] = {
        {"cradled", true, true, testserver::SntpKind::Good, One(1, 0), 0, false},
        {"no SNTP key", false, false, testserver::SntpKind::Good, One(1, 0), 0, false},
        {"time stored", false, true, testserver::SntpKind::Good, One(1, 0), 1, true},
        {"server silent", false, true, testserver::SntpKind::Silent, One(0, 99), 3, false},
        // The user cancels while the client waits: the cancel wins.
        {"cancelled meanwhile", false, true, testserver::SntpKind::Silent, One(0, 2), 3, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Fresh();
        const bool cancel = std::string(k.name) == "cancelled meanwhile";
        testserver::SntpTestServer sntp([&](int) {
            if (cancel) updatetest::SetCancel(1);
            return testserver::SntpReply{k.kind, {}};
        });
        ASSERT_TRUE(sntp.ok());
        HttpTestServer server([&](const HttpRequest& r) { return Serve(r); });
        UseServer(server);
        if (k.cradled) SetCradled(1);
        if (k.key) {
            std::wstring ip(sntp.ip().begin(), sntp.ip().end());
            for (const wchar_t* name : {L"Server1", L"Server2", L"Server3"})
                ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kSntpKey, name, ip));
            ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSntpKey, L"GettingTimeOut", 200));
        }
        WorkerRun run = RunWorker();
        ASSERT_TRUE(run.ended);
        EXPECT_EQ(k.finished, run.finished);
        EXPECT_EQ(k.finished[0].first == 1 ? 0u : kFailed, run.exitCode);
        EXPECT_EQ(k.sntpRequests, sntp.Requests());
        EXPECT_EQ(k.timeStored, testreg::KeyExists(HKEY_LOCAL_MACHINE, kSntpKey) &&
                                    updatetest::ReadBinary(HKEY_LOCAL_MACHINE, kSntpKey, L"SNTPtime").size() == 8);
    }
}

TEST_F(FetchTest, SmallDiskLeavesNoPartAndDoesNotBlockTheNextRun) {
    // \Temp\ on a filesystem of 128 KiB: an ephemeris file larger than it
    // fails with 3 and leaves no part of itself; a part that a killed run
    // left filling the disk does not make the next run fail.
    if (!RunsAsRoot()) GTEST_SKIP() << "mounting a small filesystem needs root";
    const std::string temp = device::FsDir() + "/Temp";
    std::filesystem::create_directories(temp);
    ASSERT_EQ(0, mount("tmpfs", temp.c_str(), "tmpfs", 0, "size=128k")) << std::strerror(errno);
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{temp};
    HttpTestServer server([&](const HttpRequest& r) { return Serve(r); });
    UseServer(server);

    ee_ = Pattern(200 * 1024, 5);
    WorkerRun tooLarge = RunWorker();
    ASSERT_TRUE(tooLarge.ended);
    EXPECT_EQ(One(0, 3), tooLarge.finished);
    EXPECT_FALSE(TempFileExists("packedEphemeris.ee"));

    // What a run killed in the middle of its download leaves: the disk
    // full, with no room even for the site list.
    std::filesystem::remove(TempFile("CLM_SITE_LIST_UPDATE.INI"));
    {
        std::ofstream left(TempFile("packedEphemeris.ee"), std::ios::binary);
        left << Pattern(160 * 1024, 6);
    }
    ASSERT_GT(std::filesystem::file_size(TempFile("packedEphemeris.ee")), 120u * 1024);
    ee_ = Pattern(54562, 7);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        window_ = std::make_unique<testserver::TestWindow>();
        WorkerRun next = RunWorker();
        ASSERT_TRUE(next.ended);
        EXPECT_EQ(One(1, 0), next.finished);
        EXPECT_TRUE(ee_ == ReadHostFile(TempFile("packedEphemeris.ee")));
        EXPECT_EQ(ini_, ReadHostFile(TempFile("CLM_SITE_LIST_UPDATE.INI")));
    }
}
