// The file download, on a transport connected to the scripted server.
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>

#include "httpserver.h"
#include "net/winhttptransport.h"
#include "update/downloadfile.h"
#include "update_fixture.h"

using testserver::HttpReply;
using testserver::HttpRequest;
using testserver::HttpTestServer;
using updatetest::Count;
using updatetest::Pattern;
using updatetest::ReadHostFile;
using updatetest::UpdateTest;

namespace {

// Runs DownloadFile over a real WinHTTPTransport against a scripted server on the local machine.
// Each test scripts the replies, then checks four things: the result code, the file under \Temp\,
// the progress messages recorded by the fixture's window, and the trace in the debug log.
class DownloadTest : public UpdateTest {
protected:
    // Returns DownloadFile's code. The tests below see 99 for a finished file, 0 when both
    // requests are refused, 1 for a failed read, 2 for a cancel and 3 for a local file error.
    int Download(HttpTestServer& server, const wchar_t* name, BOOL progress) {
        WinHTTPTransport t(info_);
        // EXPECT and not ASSERT, since a fatal assertion can't be used in a function that returns
        // a value.
        EXPECT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, "VessikGPSAid", "pw-Kq7Zt"));
        int r = DownloadFile(name, &t, info_, progress);
        // A response handle DownloadFile closed is no longer the transport's.
        if (r == 99) {
            EXPECT_EQ(nullptr, t.m_hRequest.load());
        }
        t.closeHTTPConnection();
        return r;
    }
    std::vector<WPARAM> Progress() {
        // Messages are recorded as the window's thread pumps them, so give those still queued a
        // moment to arrive before reading the list.
        window().PumpFor(50);
        std::vector<WPARAM> out;
        for (const auto& m : window().Of(WM_USER_THREAD_PROGRESS)) out.push_back(m.wParam);
        return out;
    }
    void SetUp() override {
        // The base class sets up first, and TearDown() undoes it in reverse: the fetch info is
        // deleted while the base fixture still stands.
        UpdateTest::SetUp();
        info_ = NewFetchInfo();
    }
    void TearDown() override {
        delete info_;
        UpdateTest::TearDown();
    }

    FetchInfo* info_ = nullptr;
};

}  // namespace

TEST_F(DownloadTest, FileArrivesWholeWithProgressPerChunk) {
    const std::string ee = Pattern(54562);
    const std::string ini = "<SiteList/>\n";
    HttpTestServer server([&](const HttpRequest& r) {
        if (!testserver::HasBasicAuth(r, "VessikGPSAid", "pw-Kq7Zt")) return testserver::Unauthorized();
        HttpReply reply;
        reply.body = r.target == "/clm/packedEphemeris.ee"         ? ee
                     : r.target == "/clm/CLM_SITE_LIST_UPDATE.INI" ? ini
                                                                   : "";
        reply.status = reply.body.empty() ? 404 : 200;
        return reply;
    });
    EXPECT_EQ(99, Download(server, L"CLM_SITE_LIST_UPDATE.INI", FALSE));
    EXPECT_TRUE(Progress().empty());
    EXPECT_EQ(99, Download(server, L"packedEphemeris.ee", TRUE));
    EXPECT_EQ((std::vector<WPARAM>{10240, 20480, 30720, 40960, 51200, 54562}), Progress());
    EXPECT_EQ(ini, ReadHostFile(TempFile("CLM_SITE_LIST_UPDATE.INI")));
    EXPECT_TRUE(ee == ReadHostFile(TempFile("packedEphemeris.ee")));
    std::string log = device().DebugLog();
    EXPECT_EQ(1u, Count(log, "(Fixora) /clm/packedEphemeris.ee\n"));
    EXPECT_EQ(2u, Count(log, "sending getHTTPResponse request"));
    EXPECT_EQ(2u, Count(log, "nReadBytes <= 0"));
    EXPECT_EQ(7u, Count(log, "some bytes written"));
    // The account never reaches the debug output.
    EXPECT_EQ(0u, Count(log, "pw-Kq7Zt"));
}

TEST_F(DownloadTest, RequestFailuresAndTheirCodes) {
    // Which request numbers the server refuses, and when it sets the cancel flag.
    struct Case {
        const char* name;
        // Requests count from 1: those up to this number get a 404, and a cancelOn of 0 never
        // matches.
        int refuseUpTo;
        int cancelOn;
        int result;
        size_t requests;
        const char* trace;
    } cases[] = {
        {"404 twice", 2, 0, 0, 2, "sendHTMLMethod failed, error code = 0 \n"},
        {"404 once, then fine", 1, 0, 99, 2, "nReadBytes <= 0"},
        {"cancel before the retry", 2, 1, 2, 1, "Cancel download"},
        {"cancel between the tries", 2, 2, 2, 2, "sendHTMLMethod failed, error code = 2 \n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The flag is process-wide and would carry over from a case that set it.
        updatetest::SetCancel(0);
        // Atomic, because the handler runs on another thread while this one is blocked in the
        // download.
        std::atomic<int> seen{0};
        HttpTestServer server([&](const HttpRequest&) {
            int n = ++seen;
            // Set before the reply goes out, so the client finds the flag once it has its answer.
            // After request 1 that prevents the retry, leaving one request; after request 2 both
            // have been made.
            if (n == k.cancelOn) updatetest::SetCancel(1);
            HttpReply r;
            r.status = n <= k.refuseUpTo ? 404 : 200;
            r.body = "x";
            return r;
        });
        std::string before = device().DebugLog();
        EXPECT_EQ(k.result, Download(server, L"f.ee", TRUE));
        EXPECT_EQ(k.requests, server.Requests().size());
        // The log keeps growing through the cases, so cut off what was there before this one.
        std::string log = device().DebugLog().substr(before.size());
        EXPECT_EQ(1u, Count(log, k.trace)) << log;
    }
}

// A network's login page answering 200 for the file: the request fails
// twice as a refused one does, and no local file is made of the page.
TEST_F(DownloadTest, HtmlPageIsNoFile) {
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r;
        r.body = "<html><body><a href=\"/login\">Log in</a></body></html>\n";
        r.headers.push_back("Content-Type: text/html");
        return r;
    });
    std::string before = device().DebugLog();
    EXPECT_EQ(0, Download(server, L"packedEphemeris.ee", TRUE));
    EXPECT_EQ(2u, server.Requests().size());
    EXPECT_FALSE(std::filesystem::exists(TempFile("packedEphemeris.ee")));
    EXPECT_TRUE(Progress().empty());
    std::string log = device().DebugLog().substr(before.size());
    EXPECT_EQ(1u, Count(log, "sendHTMLMethod failed, error code = 0 \n")) << log;
}

TEST_F(DownloadTest, ReadFailureAndCancelInTheLoop) {
    const std::string body = Pattern(40000);
    // A body cut short, no cancel: 1. The window sets the cancel flag on the
    // first progress message while the body stalls: the next read brings
    // data and the loop stops with 2, or the read fails and it is still 2.
    struct Case {
        const char* name;
        bool cancelOnProgress;
        int result;
        const char* trace;
    } cases[] = {
        {"body cut short", false, 1, "InternetReadFile error"},
        {"cancel in the loop", true, 2, "User cancel inside download loop"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        updatetest::SetCancel(0);
        HttpTestServer server([&](const HttpRequest&) {
            HttpReply r;
            r.body = body;
            if (k.cancelOnProgress) {
                r.stallAfter = 10240;
                r.stallMs = 300;
            } else {
                r.declaredLength = 50000;
            }
            return r;
        });
        window().onMessage = [&](const testserver::RecordedMessage& m) {
            if (k.cancelOnProgress && m.message == WM_USER_THREAD_PROGRESS) updatetest::SetCancel(1);
        };
        // The window's thread must pump while the download runs: run it on
        // a thread of its own, as the worker does.
        std::atomic<int> result{-1};
        std::atomic<bool> done{false};
        std::string before = device().DebugLog();
        std::thread worker([&] {
            result = Download(server, L"f.ee", TRUE);
            done = true;
        });
        ASSERT_TRUE(window().PumpUntil([&] { return done.load(); }));
        worker.join();
        window().PumpFor(50);
        window().onMessage = nullptr;
        EXPECT_EQ(k.result, result.load());
        std::string log = device().DebugLog().substr(before.size());
        EXPECT_EQ(1u, Count(log, k.trace)) << log;
        // No part of the file stays to take the room of the next try.
        EXPECT_FALSE(TempFileExists("f.ee"));
    }
    // Four messages for the body cut short (the last one short), one for
    // the cancelled download: none once the cancel was seen.
    size_t progress = window().Of(WM_USER_THREAD_PROGRESS).size();
    EXPECT_EQ(4u + 1u, progress);
}

TEST_F(DownloadTest, LocalFileFailures) {
    HttpTestServer server([](const HttpRequest&) {
        HttpReply r;
        r.body = Pattern(54562);
        return r;
    });
    // The disk fills up after 30000 bytes.
    {
        signal(SIGXFSZ, SIG_IGN);
        rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit small = old;
        small.rlim_cur = 30000;
        WinHTTPTransport t(info_);
        ASSERT_EQ(0, t.connectHTTPServer("127.0.0.1", server.port(), nullptr, nullptr, nullptr));
        setrlimit(RLIMIT_FSIZE, &small);
        int r = DownloadFile(L"packedEphemeris.ee", &t, info_, TRUE);
        setrlimit(RLIMIT_FSIZE, &old);
        t.closeHTTPConnection();
        EXPECT_EQ(3, r);
        EXPECT_EQ(1u, Count(device().DebugLog(), "LOCAL_FILE_ERR"));
        EXPECT_FALSE(TempFileExists("packedEphemeris.ee"));
    }
    // No \Temp\ to write into.
    std::filesystem::remove_all(device::FsDir() + "/Temp");
    EXPECT_EQ(3, Download(server, L"packedEphemeris.ee", TRUE));
    EXPECT_EQ(1u, Count(device().DebugLog(), "Can't create local file"));
}

TEST_F(DownloadTest, EmptyBodyMakesAnEmptyFile) {
    HttpTestServer server([](const HttpRequest&) { return HttpReply{}; });
    // The first read already brings nothing, which counts as a normal end, and the file must exist
    // all the same.
    EXPECT_EQ(99, Download(server, L"empty.ini", FALSE));
    EXPECT_TRUE(TempFileExists("empty.ini"));
    EXPECT_EQ("", ReadHostFile(TempFile("empty.ini")));
    EXPECT_EQ(1u, Count(device().DebugLog(), "nReadBytes <= 0"));
}
