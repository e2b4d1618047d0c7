// The page's server: cpp-httplib for HTTP, server-sent events for what
// the device shows, plain requests for what the page does.
#include <httplib.h>

#include <cstdio>

#include "device.h"
#include "device_screen.h"
#include "device_tray.h"
#include "screen_web.h"
#include "web_hub.h"
#include "web_watch.h"

namespace screenweb {

namespace {

// Requests are small: an input is a few parameters in the address.
constexpr size_t kMaxBody = 4096;
// Streams at once; the rest of the pool stays free for inputs and frames.
constexpr int kMaxStreams = 8;
constexpr size_t kThreads = kMaxStreams + 8;
// A page that reads nothing is dropped after this long.
constexpr int kWriteTimeoutSec = 3;
// A stream sends a comment this often, so that a page that went away is
// noticed (and the screen no longer watched) while nothing changes.
constexpr int kHeartbeatMs = 15000;
constexpr DWORD kBroadcastTimeoutMs = 10000;

void Refuse(httplib::Response& res, int status, const std::string& why) {
    res.status = status;
    res.set_content(why + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct Server::Impl {
    httplib::Server http;
    Hub hub;
    DeviceWatch watch{&hub};
    std::string token = NewToken();
    Listen where;
    int port = 0;
    std::atomic<int> streams{0};

    void Routes();
    void Do(const httplib::Request& req, httplib::Response& res);
};

void Server::Impl::Routes() {
    http.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    http.set_payload_max_length(kMaxBody);
    http.set_write_timeout(kWriteTimeoutSec, 0);
    http.set_read_timeout(5, 0);
    http.set_tcp_nodelay(true);
    // The library looks at an idle kept-alive connection every 10 ms until
    // this runs out: a second keeps the frames' connection warm while the
    // screen changes, and the server quiet soon after it stops.
    http.set_keep_alive_timeout(1);
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!TokenMatches(req.get_param_value("token"), token)) {
            Refuse(res, 403, "this page needs the token of the address devicectl printed");
            return httplib::Server::HandlerResponse::Handled;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "connect-src 'self'; img-src 'self' data:");
        res.set_content(kPage, "text/html; charset=utf-8");
    });
    http.Get("/frame", [this](const httplib::Request&, httplib::Response& res) {
        uint64_t seq = 0;
        auto f = hub.LatestFrame(&seq);
        if (!f) return Refuse(res, 404, "no screen yet");
        res.set_header("X-Screen-Width", std::to_string(f->width));
        res.set_header("X-Screen-Height", std::to_string(f->height));
        res.set_header("X-Screen-Seq", std::to_string(seq));
        res.set_content(f->rgba, "application/octet-stream");
    });
    http.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
        if (++streams > kMaxStreams) {
            --streams;
            return Refuse(res, 503, "too many pages are open");
        }
        hub.AddPage();
        watch.Poke();
        auto cursor = std::make_shared<Cursor>();
        res.set_header("X-Accel-Buffering", "no");
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, cursor](size_t, httplib::DataSink& sink) {
                std::string events = hub.Next(cursor.get(), kHeartbeatMs);
                if (hub.Stopped()) return false;
                if (events.empty()) events = ": still here\n\n";
                return sink.write(events.data(), events.size());
            },
            [this](bool) {
                hub.RemovePage();
                --streams;
                watch.Poke();
            });
    });
    http.Post("/input", [this](const httplib::Request& req, httplib::Response& res) { Do(req, res); });
}

void Server::Impl::Do(const httplib::Request& req, httplib::Response& res) {
    device::screen::Size size = device::screen::Current();
    Input in;
    std::string why;
    if (!ParseInput(req.params, size.width, size.height, &in, &why)) return Refuse(res, 400, why);
    bool ok = true;
    switch (in.kind) {
        case Input::Kind::Press:
        case Input::Kind::Move:
        case Input::Kind::Release: {
            auto kind = in.kind == Input::Kind::Press  ? device::screen::Stylus::Press
                        : in.kind == Input::Kind::Move ? device::screen::Stylus::Move
                                                       : device::screen::Stylus::Release;
            ok = device::screen::StylusSend(kind, POINT{in.x, in.y}, &why);
            break;
        }
        case Input::Kind::Key: ok = device::screen::KeySend(device::screen::Key(in.key), &why); break;
        case Input::Kind::Rotate:
            ok = device::screen::SetSize({size.height, size.width}, &why);
            if (ok) device::screen::Broadcast(kBroadcastTimeoutMs);
            watch.Poke();
            break;
        case Input::Kind::Choose: {
            device::tray::Notification n;
            ok = device::tray::Find(in.id, &n, &why);
            if (ok && in.choice == "link")
                ok = device::tray::ChooseLink(n, device::FromUtf8(in.value), &why);
            else if (ok && in.choice == "command")
                ok = device::tray::ChooseCommand(n, UINT(std::stoul(in.value)), &why);
            else if (ok)
                ok = device::tray::ChooseSoftKey(n, in.value == "left" ? 0 : 1, &why);
            break;
        }
    }
    if (!ok) return Refuse(res, 409, why);
    res.status = 204;
}

Server::Server() : impl_(std::make_unique<Impl>()) { impl_->Routes(); }

Server::~Server() {
    Stop();
    impl_->watch.Stop();
}

bool Server::Bind(const Listen& where, std::string* error) {
    impl_->where = where;
    if (where.port == 0) {
        impl_->port = impl_->http.bind_to_any_port(where.host);
        if (impl_->port <= 0) impl_->port = 0;
    } else if (impl_->http.bind_to_port(where.host, where.port)) {
        impl_->port = where.port;
    }
    if (impl_->port == 0) {
        *error = "cannot listen on " + where.host + ":" + std::to_string(where.port);
        return false;
    }
    return impl_->watch.Start(error);
}

std::string Server::Address() const {
    std::string host = impl_->where.host;
    if (host == "0.0.0.0" || host == "::")
        host = host == "::" ? "[::1]" : "127.0.0.1";
    else if (host.find(':') != std::string::npos)
        host = "[" + host + "]";
    return "http://" + host + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

const std::string& Server::token() const { return impl_->token; }
int Server::port() const { return impl_->port; }

bool Server::Run() {
    bool ok = impl_->http.listen_after_bind();
    // The server's threads are joined by now: nothing pokes the watch any
    // more, so it can go.
    impl_->watch.Stop();
    return ok;
}

void Server::Stop() {
    impl_->hub.Stop();
    impl_->http.stop();
}

}  // namespace screenweb
