/*
 * Runs a scripted HTTP server on an IPv4 socket. An acceptor thread gives each connection a
 * worker, which reads requests, records them, asks the handler for a reply and plays it back with
 * the delays, stalls and cuts it asks for. Handlers run on the worker threads without a lock, so
 * they may be called concurrently. The mutex guards the recorded requests and the open sockets.
 * The destructor writes one byte to the stop pipe; nobody reads it, so it wakes the acceptor and
 * all scripted pauses alike.
 */
#include "httpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace testserver {
namespace {

const char* Reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 301: return "Moved Permanently";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Loops because send may take just part of the data. MSG_NOSIGNAL turns a peer that has gone into
// a false result instead of a SIGPIPE, which would end the test process.
bool SendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

}  // namespace

// Names compare without regard to case and the first match wins. A missing header and an empty one
// both give an empty string; HasHeader tells them apart.
std::string HttpRequest::Header(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
    return {};
}

bool HttpRequest::HasHeader(const std::string& name) const {
    for (const auto& h : headers)
        if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return true;
    return false;
}

std::string Base64(const std::string& text) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        // The casts keep bytes from 0x80 up from being sign-extended into the other bits. "Man" is
        // 0x4D616E, which splits into 19, 22, 5 and 46, giving "TWFu".
        unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8 | (unsigned char)text[i + 2];
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += k[v & 63];
    }
    // One byte left fills two characters, the second padded with zero bits: "M" gives "TQ==".
    if (i + 1 == text.size()) {
        unsigned v = (unsigned char)text[i] << 16;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == text.size()) {
        // Two bytes left fill three characters: "Ma" gives "TWE=".
        unsigned v = (unsigned char)text[i] << 16 | (unsigned char)text[i + 1] << 8;
        out += k[v >> 18];
        out += k[(v >> 12) & 63];
        out += k[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

bool HasBasicAuth(const HttpRequest& request, const std::string& user, const std::string& password) {
    return request.Header("Authorization") == "Basic " + Base64(user + ":" + password);
}

HttpReply Unauthorized(const std::string& realm) {
    HttpReply r;
    r.status = 401;
    r.body = "authorization required\n";
    // Header lines are stored without a line end; Serve adds it.
    r.headers.push_back("WWW-Authenticate: Basic realm=\"" + realm + "\"");
    return r;
}

HttpTestServer::HttpTestServer(HttpHandler handler, const std::string& ip, uint16_t port)
    : handler_(std::move(handler)), ip_(ip) {
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    // Lets a fixed port be bound again while connections of an earlier server still linger in
    // TIME_WAIT.
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listenFd_, 64) != 0)
        throw std::runtime_error("cannot listen on " + ip + ": " + std::strerror(errno));
    socklen_t len = sizeof(addr);
    // With port 0 the system picks a free one, and this is how its number is learned.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because the loop uses the listening socket and the pipe at once.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

HttpTestServer::~HttpTestServer() {
    char c = 'x';
    (void)!write(stopPipe_[1], &c, 1);
    // Once the acceptor has ended, no worker or socket is added, so the workers can be joined
    // below without the lock.
    acceptor_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting down wakes workers blocked in recv or send, while closing stays with Serve. The
        // lock must be released before the joins, since each worker takes it on its way out.
        for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : workers_) t.join();
    close(listenFd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

std::vector<HttpRequest> HttpTestServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

// Pauses for ms milliseconds and returns true, or returns false early when the server is stopping.
// The deadline is fixed at the start, so a signal does not lengthen the pause.
bool HttpTestServer::Wait(int ms) {
    pollfd p{stopPipe_[0], POLLIN, 0};
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) return true;
        int r = poll(&p, 1, static_cast<int>(left));
        if (r > 0) return false;
        if (r < 0 && errno != EINTR) return false;
    }
}

void HttpTestServer::AcceptLoop() {
    pollfd p[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    while (true) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Stopping takes precedence over a connection that is waiting to be accepted.
        if (p[1].revents) return;
        if (!(p[0].revents & POLLIN)) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        // Without this, small pieces could be held back and merged, and the scripted gaps would
        // blur.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        int index = ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        // Listed before the worker starts and under the same lock, so the worker finds its socket
        // there when it removes it.
        openFds_.push_back(fd);
        workers_.emplace_back([this, fd, index] { Serve(fd, index); });
    }
}

void HttpTestServer::Serve(int fd, int index) {
    std::string in;
    char buf[16384];
    bool open = true;
    while (open) {
        // One request: headers up to the blank line, then a body by length.
        size_t end;
        // Looks before receiving, because the previous round may have left the start of the next
        // request in the buffer.
        while ((end = in.find("\r\n\r\n")) == std::string::npos) {
            ssize_t k = recv(fd, buf, sizeof(buf), 0);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) {
                open = false;
                break;
            }
            in.append(buf, static_cast<size_t>(k));
        }
        if (!open) break;
        HttpRequest req;
        req.connection = index;
        // Keeps the line end of the last header but not the blank line, so each line in head ends
        // with "\r\n" and the parsing below finds it.
        std::string head = in.substr(0, end + 2);
        in.erase(0, end + 4);
        size_t lineEnd = head.find("\r\n");
        std::string requestLine = head.substr(0, lineEnd);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, which gives "GET", "/a" and "HTTP/1.1".
        size_t s1 = requestLine.find(' '), s2 = requestLine.rfind(' ');
        req.method = requestLine.substr(0, s1);
        req.target = s1 == std::string::npos ? "" : requestLine.substr(s1 + 1, s2 - s1 - 1);
        req.version = s2 == std::string::npos ? "" : requestLine.substr(s2 + 1);
        size_t pos = lineEnd + 2;
        while (pos < head.size()) {
            size_t e = head.find("\r\n", pos);
            std::string line = head.substr(pos, e - pos);
            pos = e + 2;
            size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            // A value of nothing but blanks becomes empty, as the search then returns npos and
            // erase clears it.
            value.erase(0, value.find_first_not_of(" \t"));
            req.headers.emplace_back(line.substr(0, colon), value);
        }
        // Without the header the text is empty and atoll gives 0, so no body is awaited.
        size_t bodyLength = static_cast<size_t>(std::atoll(req.Header("Content-Length").c_str()));
        while (in.size() < bodyLength) {
            ssize_t k = recv(fd, buf, sizeof(buf), 0);
            if (k <= 0) break;
            in.append(buf, static_cast<size_t>(k));
        }
        req.body = in.substr(0, std::min(bodyLength, in.size()));
        in.erase(0, req.body.size());
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before the handler runs, so requests that get no reply are listed too. The
            // lock is already released when the handler is called, which may therefore call
            // Requests itself.
            requests_.push_back(req);
        }
        HttpReply reply = handler_(req);
        if (reply.noReply) break;
        if (reply.headerDelayMs > 0 && !Wait(reply.headerDelayMs)) break;
        uint64_t size = reply.generatedSize > 0 ? reply.generatedSize : reply.body.size();
        bool closeAfter = reply.close || strcasecmp(req.Header("Connection").c_str(), "close") == 0;
        std::string out = req.version == "HTTP/1.0" ? "HTTP/1.0 " : "HTTP/1.1 ";
        out += std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
        // A chunked reply states no length. Otherwise declaredLength may replace the true size:
        // declaring 100 for a body of 10 leaves the client waiting for 90 bytes until the
        // connection closes.
        if (reply.chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else
            out += "Content-Length: " +
                   std::to_string(reply.declaredLength >= 0 ? static_cast<uint64_t>(reply.declaredLength) : size) +
                   "\r\n";
        if (closeAfter) out += "Connection: close\r\n";
        for (const auto& h : reply.headers) out += h + "\r\n";
        out += "\r\n";
        if (reply.headerLineGapMs > 0) {
            // One line of the head at a time, each after a pause.
            bool ok = true;
            for (size_t at = 0; ok && at < out.size();) {
                // Cannot miss, since the head ends with "\r\n". The first line goes out at once;
                // the final blank line has its pause too.
                size_t end = out.find("\r\n", at) + 2;
                ok = (at == 0 || Wait(reply.headerLineGapMs)) && SendAll(fd, out.data() + at, end - at);
                at = end;
            }
            if (!ok) break;
        } else if (!SendAll(fd, out.data(), out.size())) {
            break;
        }
        // The body in pieces, so stalls and closes land where scripted.
        uint64_t sent = 0;
        bool cut = false;
        std::string piece;
        // A stall before the first byte is handled here, because the check in the loop comes after
        // a piece has been sent.
        if (reply.stallAfter == 0 && reply.stallMs > 0 && !Wait(reply.stallMs)) break;
        while (sent < size) {
            if (sent > 0 && reply.pieceGapMs > 0 && !Wait(reply.pieceGapMs)) {
                cut = true;
                break;
            }
            // A piece size of 0 counts as 1, so the loop moves on. The piece is then shortened to
            // end exactly on the next mark: with pieces of 1000 and a stall after 1500, it sends
            // 1000, then 500, then pauses.
            uint64_t n = std::min<uint64_t>(size - sent, std::max<size_t>(reply.pieceSize, 1));
            if (reply.stallAfter != HttpReply::kNever && sent < reply.stallAfter)
                n = std::min<uint64_t>(n, reply.stallAfter - sent);
            if (reply.closeAfter != HttpReply::kNever && sent < reply.closeAfter)
                n = std::min<uint64_t>(n, reply.closeAfter - sent);
            if (reply.closeAfter != HttpReply::kNever && sent >= reply.closeAfter) {
                cut = true;
                break;
            }
            // Generated bytes depend on their offset and are made piece by piece, so a huge body
            // need not be held in memory.
            if (reply.generatedSize > 0) {
                piece.resize(n);
                for (uint64_t i = 0; i < n; ++i) piece[i] = Generated(sent + i);
            } else {
                piece.assign(reply.body, sent, n);
            }
            if (reply.chunked) {
                char len[32];
                // A chunk is its length in hex, the data and a line end; 26 bytes start with "1a".
                // The count in sent leaves this framing out, so the marks refer to body bytes.
                std::snprintf(len, sizeof(len), "%llx\r\n", static_cast<unsigned long long>(n));
                piece = len + piece + "\r\n";
            }
            if (!SendAll(fd, piece.data(), piece.size())) {
                cut = true;
                break;
            }
            sent += n;
            if (sent == reply.stallAfter && reply.stallMs > 0 && !Wait(reply.stallMs)) {
                cut = true;
                break;
            }
        }
        // Catches a close mark at the very end of the body, where the loop stops before seeing it.
        // A chunked reply then lacks its final chunk.
        if (reply.closeAfter != HttpReply::kNever && sent >= reply.closeAfter) cut = true;
        if (cut) break;
        if (reply.chunked && !SendAll(fd, "0\r\n\r\n", 5)) break;
        // A declared length may not match what was sent, so the connection cannot be used for
        // another request.
        if (closeAfter || reply.declaredLength >= 0) break;
    }
    shutdown(fd, SHUT_RDWR);
    // The socket leaves the list and is closed under one lock. Otherwise its number could be
    // reused for a new connection, and the destructor might shut down the wrong one.
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = openFds_.begin(); it != openFds_.end(); ++it)
        if (*it == fd) {
            openFds_.erase(it);
            break;
        }
    close(fd);
}

}  // namespace testserver
