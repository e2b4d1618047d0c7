// devicectl screen web: the device's screen, stylus, keys, tray and debug
// log in a browser page, served over HTTP with server-sent events.
#pragma once

#include <map>
#include <memory>
#include <string>

namespace screenweb {

// Where to listen: loopback unless told otherwise.
struct Listen {
    std::string host = "127.0.0.1";
    int port = 8026;  // 0: any free port
};
// "ADDR:PORT", "[V6]:PORT" or ":PORT"; false when it is none of these.
bool ParseListen(const std::string& text, Listen* out);

// 32 hex digits from the kernel's random source.
std::string NewToken();
// Whether a request's token is the server's, in time that does not depend
// on where they differ.
bool TokenMatches(const std::string& given, const std::string& token);

// One input from the page, checked against the screen before anything
// reaches the device.
struct Input {
    enum class Kind { Press, Move, Release, Key, Rotate, Choose } kind = Kind::Press;
    int x = 0, y = 0;
    int key = 0;         // device::screen::Key
    std::string id;      // Choose: the notification, as devicectl names it
    std::string choice;  // Choose: "link", "command" or "softkey"
    std::string value;   // Choose: the link text, command number or side
};
// From the request's parameters ("do" and its own); false with a reason
// for an unknown verb, a point off a width x height screen, an unknown
// key or a choice that is not well formed.
bool ParseInput(const std::multimap<std::string, std::string>& params, int width, int height, Input* out,
                std::string* why);

class Server {
public:
    Server();
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds; false with a reason. The token is made here.
    bool Bind(const Listen& where, std::string* error);
    // The page's address, with its token.
    std::string Address() const;
    const std::string& token() const;
    int port() const;
    // Serves until Stop, then ends the server's threads and the watch of
    // the device. The thread that runs it owns them: join it before the
    // server goes.
    bool Run();
    // Asks Run to end; from any thread.
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The page, whole: nothing in it is fetched from elsewhere.
extern const char kPage[];

}  // namespace screenweb
