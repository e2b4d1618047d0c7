// devicectl screen web without a browser: what the page may ask is
// checked, the token guards every request, and clients that misbehave
// (too large, never reading, too many) are refused or dropped.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "device_screen.h"
#include "screen_web.h"
#include "temp_device.h"
#include "watchdog.h"

namespace {

using screenweb::Input;
using Params = std::multimap<std::string, std::string>;

struct InputCase {
    const char* name;
    Params params;
    bool ok;
};

TEST(ScreenWebInput, ChecksEveryInputAgainstTheScreen) {
    const InputCase cases[] = {
        {"press", {{"do", "press"}, {"x", "0"}, {"y", "0"}}, true},
        {"release at the far corner", {{"do", "release"}, {"x", "239"}, {"y", "319"}}, true},
        {"x one past the edge", {{"do", "press"}, {"x", "240"}, {"y", "5"}}, false},
        {"y one past the edge", {{"do", "move"}, {"x", "5"}, {"y", "320"}}, false},
        {"negative", {{"do", "press"}, {"x", "-1"}, {"y", "5"}}, false},
        {"not a number", {{"do", "press"}, {"x", "1e2"}, {"y", "5"}}, false},
        {"trailing text", {{"do", "press"}, {"x", "12px"}, {"y", "5"}}, false},
        {"huge", {{"do", "press"}, {"x", "99999999999999999999"}, {"y", "5"}}, false},
        {"no y", {{"do", "press"}, {"x", "3"}}, false},
        {"key", {{"do", "key"}, {"key", "enter"}}, true},
        {"soft key", {{"do", "key"}, {"key", "softkey2"}}, true},
        {"unknown key", {{"do", "key"}, {"key", "escape"}}, false},
        {"no key", {{"do", "key"}}, false},
        {"rotate", {{"do", "rotate"}}, true},
        {"link", {{"do", "choose"}, {"id", "6000"}, {"choice", "link"}, {"value", "cmd:10"}}, true},
        {"command", {{"do", "choose"}, {"id", "6000"}, {"choice", "command"}, {"value", "32771"}}, true},
        {"command too large", {{"do", "choose"}, {"id", "6000"}, {"choice", "command"}, {"value", "65536"}}, false},
        {"softkey side", {{"do", "choose"}, {"id", "6000"}, {"choice", "softkey"}, {"value", "middle"}}, false},
        {"unknown choice", {{"do", "choose"}, {"id", "6000"}, {"choice", "run"}, {"value", "x"}}, false},
        {"no id", {{"do", "choose"}, {"choice", "link"}, {"value", "x"}}, false},
        {"unknown verb", {{"do", "shell"}}, false},
        {"no verb", {{"x", "1"}}, false},
    };
    for (const auto& c : cases) {
        Input in;
        std::string why;
        EXPECT_EQ(screenweb::ParseInput(c.params, 240, 320, &in, &why), c.ok) << c.name << ": " << why;
        if (!c.ok) {
            EXPECT_FALSE(why.empty()) << c.name;
        }
    }
    Input in;
    std::string why;
    ASSERT_TRUE(screenweb::ParseInput({{"do", "move"}, {"x", "17"}, {"y", "300"}}, 240, 320, &in, &why));
    EXPECT_EQ(in.kind, Input::Kind::Move);
    EXPECT_EQ(in.x, 17);
    EXPECT_EQ(in.y, 300);
}

TEST(ScreenWebInput, ListenAddressesAndTokens) {
    const struct {
        const char* text;
        bool ok;
        const char* host;
        int port;
    } cases[] = {
        {"127.0.0.1:8026", true, "127.0.0.1", 8026}, {":0", true, "127.0.0.1", 0},    {"[::1]:9000", true, "::1", 9000},
        {"0.0.0.0:80", true, "0.0.0.0", 80},         {"::1:9000", false, "", 0},      {"127.0.0.1", false, "", 0},
        {"127.0.0.1:65536", false, "", 0},           {"127.0.0.1:http", false, "", 0}};
    for (const auto& c : cases) {
        screenweb::Listen l;
        ASSERT_EQ(screenweb::ParseListen(c.text, &l), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(l.host, c.host) << c.text;
        EXPECT_EQ(l.port, c.port) << c.text;
    }
    std::string a = screenweb::NewToken(), b = screenweb::NewToken();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(screenweb::TokenMatches(a, a));
    EXPECT_FALSE(screenweb::TokenMatches(b, a));
    EXPECT_FALSE(screenweb::TokenMatches(a.substr(0, 31), a));
    EXPECT_FALSE(screenweb::TokenMatches("", ""));
}

// A server on a free loopback port of a fresh device, serving on a thread.
class ScreenWebServer : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(server_.Bind({"127.0.0.1", 0}, &error)) << error;
        thread_ = std::thread([this] { server_.Run(); });
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_.port());
        client_->set_read_timeout(5, 0);
        ASSERT_TRUE(WaitListening());
    }
    void TearDown() override {
        server_.Stop();
        if (thread_.joinable()) thread_.join();
    }
    bool WaitListening() {
        for (int i = 0; i < 200; ++i) {
            if (client_->Get("/")) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string T(const std::string& path) {
        return path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + server_.token();
    }
    int Status(const httplib::Result& r) { return r ? r->status : -1; }

    // A raw connection that sends one request and then reads nothing.
    int SendOnly(const std::string& request) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(server_.port()));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            close(fd);
            return -1;
        }
        return fd;
    }

    TempDevice device_;
    screenweb::Server server_;
    std::thread thread_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(ScreenWebServer, EveryRequestNeedsTheToken) {
    std::string wrong(server_.token().size(), 'a');
    const char* paths[] = {"/", "/frame", "/events"};
    for (const char* p : paths) {
        EXPECT_EQ(Status(client_->Get(p)), 403) << p;
        EXPECT_EQ(Status(client_->Get(std::string(p) + "?token=" + wrong)), 403) << p;
        EXPECT_EQ(Status(client_->Get(std::string(p) + "?token=" + server_.token().substr(1))), 403) << p;
    }
    EXPECT_EQ(Status(client_->Post("/input?do=rotate", "", "text/plain")), 403);
    EXPECT_EQ(device::screen::Current().width, 240) << "a refused request rotated the screen";
    auto page = client_->Get(T("/"));
    ASSERT_EQ(Status(page), 200);
    EXPECT_NE(page->body.find("<canvas id=\"screen\""), std::string::npos);
    EXPECT_EQ(page->body.find("http://"), std::string::npos) << "the page names another origin";
    EXPECT_EQ(page->body.find("https://"), std::string::npos) << "the page names another origin";
    EXPECT_EQ(Status(client_->Post(T("/input?do=rotate"), "", "text/plain")), 204);
    EXPECT_EQ(device::screen::Current().width, 320) << "the rotation with the token did nothing";
}

TEST_F(ScreenWebServer, BadInputIsRefusedWithoutHarm) {
    EXPECT_EQ(Status(client_->Post(T("/input?do=press&x=240&y=3"), "", "text/plain")), 400);
    EXPECT_EQ(Status(client_->Post(T("/input?do=key&key=reboot"), "", "text/plain")), 400);
    EXPECT_EQ(
        Status(client_->Post(T("/input?do=choose&id=1&choice=link&value=" + std::string(2000, 'x')), "", "text/plain")),
        400);
    // An input no program is in front to take: refused, not queued.
    EXPECT_EQ(Status(client_->Post(T("/input?do=press&x=3&y=3"), "", "text/plain")), 409);
    EXPECT_EQ(Status(client_->Post(T("/input?do=choose&id=77&choice=command&value=1"), "", "text/plain")), 409);
    // Too large a body, too long an address.
    EXPECT_EQ(Status(client_->Post(T("/input?do=rotate"), std::string(64 * 1024, 'x'), "text/plain")), 413);
    EXPECT_GE(Status(client_->Get(T("/?pad=" + std::string(20000, 'x')))), 400);
    EXPECT_EQ(device::screen::Current().width, 240);
    EXPECT_EQ(Status(client_->Get(T("/"))), 200) << "the server did not survive";
}

// Pages that never read and more pages than the server takes: the rest
// is served at once, and the stuck ones are dropped.
TEST_F(ScreenWebServer, ClientsThatNeverReadAreDropped) {
    Watchdog dog(std::chrono::seconds(60));
    // A large screen, so that one picture fills every buffer on the way.
    std::string error;
    ASSERT_TRUE(device::screen::SetSize({2048, 2048}, &error)) << error;
    const std::string events = "GET " + T("/events") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string frame = "GET " + T("/frame") + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> stuck;
    for (int i = 0; i < 8; ++i) stuck.push_back(SendOnly(events));
    // The ninth page is one too many.
    httplib::Client extra("127.0.0.1", server_.port());
    extra.set_read_timeout(2, 0);
    int ninth = -2;
    for (int i = 0; i < 100 && ninth != 503; ++i) {
        auto r = extra.Get(T("/events"));
        ninth = Status(r);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ninth, 503);
    // The screen's picture exists once a page is open.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t picture = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        auto shot = client_->Get(T("/frame"));
        if (Status(shot) == 200) {
            picture = shot->body.size();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(picture, size_t(2048) * 2048 * 4);
    for (int i = 0; i < 4; ++i) stuck.push_back(SendOnly(frame));
    for (int fd : stuck) ASSERT_GE(fd, 0);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Status(client_->Get(T("/"))), 200) << "stuck pages took the server";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
    // The frames' senders give up on readers that take nothing for a few
    // seconds: what reaches them then stops short of the picture.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    for (size_t i = 8; i < stuck.size(); ++i) {
        size_t got = 0;
        bool ended = false;
        char buf[65536];
        pollfd p{stuck[i], POLLIN, 0};
        while (!ended && poll(&p, 1, 5000) > 0) {
            ssize_t n = recv(stuck[i], buf, sizeof buf, 0);
            if (n <= 0)
                ended = true;
            else
                got += size_t(n);
        }
        EXPECT_TRUE(ended) << "a connection that read nothing is still open";
        EXPECT_LT(got, size_t(2048) * 2048 * 4) << "the whole picture waited for a reader that never came";
    }
    for (int fd : stuck) close(fd);
    EXPECT_EQ(Status(client_->Get(T("/"))), 200);
}

}  // namespace

namespace {

// The hub owns the latest picture and hands each reader its own
// reference: pictures replaced under readers stay whole, and a stop with
// streams and fetches under way ends them all.
TEST_F(ScreenWebServer, PicturesReplacedUnderReadersAndAStopMidway) {
    Watchdog dog(std::chrono::seconds(60));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, fetched{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            httplib::Client c("127.0.0.1", server_.port());
            c.set_read_timeout(3, 0);
            // Streams until the stop ends them.
            c.Get(T("/events"), [&](const char*, size_t) { return !done; });
        });
    for (int i = 0; i < 3; ++i)
        readers.emplace_back([&] {
            httplib::Client c("127.0.0.1", server_.port());
            c.set_read_timeout(3, 0);
            while (!done) {
                auto r = c.Get(T("/frame"));
                if (!r || r->status != 200) continue;
                size_t w = std::stoul(r->get_header_value("X-Screen-Width"));
                size_t h = std::stoul(r->get_header_value("X-Screen-Height"));
                if (r->body.size() != w * h * 4) ++torn;
                ++fetched;
            }
        });
    // Each new size is a new picture of another size.
    std::string error;
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(
            device::screen::SetSize(i % 2 ? device::screen::Size{240, 320} : device::screen::Size{320, 240}, &error));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    server_.Stop();
    done = true;
    for (auto& t : readers) t.join();
    EXPECT_GT(fetched.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
