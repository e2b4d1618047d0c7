// One journey: a fresh device whose download server is nginx on port 80
// (the site list names it and a dead fallback) and whose SNTP server is
// chrony, the program and the service running. Skipped without root.
#pragma once

#include <ctime>
#include <regex>

#include "watchdog.h"
#include "e2e_device.h"

namespace e2e {

class JourneyTest : public ::testing::Test {
protected:
    // Bytes per second nginx sends, so that the progress dialog lasts;
    // 0: as fast as it can.
    virtual unsigned RateLimit() const { return 0; }

    void SetUp() override {
        std::string why;
        if (!CanRunPeers(&why)) GTEST_SKIP() << why;
        password_ = "pw" + std::to_string(getpid() % 100000) + "x" + std::to_string(time(nullptr) % 1000);
        ee_ = EphemerisBytes(54562, static_cast<unsigned>(getpid()));
        chrony_ = std::make_unique<testserver::ChronyPeer>();
        ASSERT_TRUE(chrony_->ok()) << chrony_->error();
        StartNginx(ee_);
        ASSERT_TRUE(deadHold_.ok());
        dead_ = deadHold_.ip();
        WriteSiteList();
        dev_ = std::make_unique<Device>(password_, nginx_->ip(), chrony_->ip());
    }
    void TearDown() override {
        dev_.reset();
        nginx_.reset();
        chrony_.reset();
    }

    // Starts nginx with this ephemeris file and a site list.
    void StartNginx(const std::string& ee) {
        std::map<std::string, std::string> files = {{"clm/" + kEphemeris, ee}};
        nginx_ = std::make_unique<testserver::NginxPeer>(files, kUser, password_, 80, RateLimit());
        ASSERT_TRUE(nginx_->ok()) << nginx_->error();
        WriteSiteList();
    }
    // The site list names nginx and the dead server for the default
    // country, and deServers for DE.
    void WriteSiteList(const std::vector<std::string>& deServers = {}) {
        std::ofstream(nginx_->dir() + "/www/clm/" + kSiteList) << SiteListXml({nginx_->ip(), dead_}, deServers);
    }

    // Starts the program visible (its first run writes the settings and
    // the service registration), then the services host.
    void StartDevice() {
        ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
        ASSERT_TRUE(dev_->StartHost()) << dev_->DebugLog();
    }

    // Taps the update button and waits for the worker's end; the log from
    // the tap on.
    std::string TapUpdateAndWait(std::chrono::seconds limit = 30s) {
        size_t from = dev_->LogSize();
        EXPECT_TRUE(dev_->Tap(206)) << "no update button";
        EXPECT_TRUE(dev_->WaitLog("CFixoraView::OnThreadFinished()", from, limit)) << dev_->LogSince(from);
        // The view installs and repaints right after the end message.
        WaitFor([&] { return dev_->Installed() == ee_; }, 3s);
        return dev_->LogSince(from);
    }

    // Minutes from now (device clock, UTC) to a stored 14-digit time.
    static double MinutesAhead(const std::wstring& stored) {
        SYSTEMTIME t = {};
        if (std::swscanf(stored.c_str(), L"%4hu%2hu%2hu%2hu%2hu%2hu", &t.wYear, &t.wMonth, &t.wDay, &t.wHour,
                         &t.wMinute, &t.wSecond) != 6)
            return -1e9;
        SYSTEMTIME now;
        GetSystemTime(&now);
        // A time that came with the service's message holds the year's low
        // eight bits only: the nearest year with those bits.
        if (t.wYear < 256) {
            int year = (now.wYear & ~0xFF) | t.wYear;
            if (year > now.wYear + 128) year -= 256;
            if (year < now.wYear - 128) year += 256;
            t.wYear = static_cast<WORD>(year);
        }
        FILETIME a, b;
        SystemTimeToFileTime(&t, &a);
        SystemTimeToFileTime(&now, &b);
        auto ticks = [](const FILETIME& f) { return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return static_cast<double>(ticks(a) - ticks(b)) / 600000000.0;
    }
    // Minutes from now (device clock, local) to the program's armed run,
    // as devicectl schedule lists it; nullopt when none is armed.
    static std::optional<double> ArmedRunMinutes() {
        ToolResult s = Devicectl({"schedule"});
        std::smatch m;
        static const std::regex kLine(R"(Fixora\.exe\s+(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d))", std::regex::icase);
        if (!std::regex_search(s.output, m, kLine)) return std::nullopt;
        SYSTEMTIME t = {};
        t.wYear = static_cast<WORD>(std::stoi(m[1]));
        t.wMonth = static_cast<WORD>(std::stoi(m[2]));
        t.wDay = static_cast<WORD>(std::stoi(m[3]));
        t.wHour = static_cast<WORD>(std::stoi(m[4]));
        t.wMinute = static_cast<WORD>(std::stoi(m[5]));
        t.wSecond = static_cast<WORD>(std::stoi(m[6]));
        SYSTEMTIME nowLocal;
        GetLocalTime(&nowLocal);
        FILETIME a, b;
        SystemTimeToFileTime(&t, &a);
        SystemTimeToFileTime(&nowLocal, &b);
        auto ticks = [](const FILETIME& f) { return (static_cast<int64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
        return static_cast<double>(ticks(a) - ticks(b)) / 600000000.0;
    }

    std::string password_;
    std::string ee_;
    DeadAddress deadHold_;
    std::string dead_;
    std::unique_ptr<testserver::ChronyPeer> chrony_;
    std::unique_ptr<testserver::NginxPeer> nginx_;
    std::unique_ptr<Device> dev_;
    Watchdog watchdog_{std::chrono::seconds(150), "journey"};
};

}  // namespace e2e
