// Debian's Chromium, headless, driven through its DevTools protocol over
// a pipe (--remote-debugging-pipe: JSON messages ended by a NUL byte), so
// that no WebSocket client is needed. One browser, one page.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cdp {

using Json = nlohmann::json;

// The browser: $FIXORA_CHROMIUM, else chromium or chromium-browser on PATH.
inline std::string FindChromium() {
    // A set but empty variable counts as unset. The value is returned without checking that the
    // file exists, so a wrong path shows up later, when Start gets no answer on the pipe.
    if (const char* set = std::getenv("FIXORA_CHROMIUM"); set != nullptr && *set != '\0') return set;
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The outer loop is over names, so a chromium in the last directory of PATH still wins over a
    // chromium-browser in the first.
    for (const char* name : {"chromium", "chromium-browser"}) {
        size_t start = 0;
        while (start <= dirs.size()) {
            size_t end = dirs.find(':', start);
            if (end == std::string::npos) end = dirs.size();
            std::string candidate = dirs.substr(start, end - start) + "/" + name;
            if (access(candidate.c_str(), X_OK) == 0) return candidate;
            // For the last entry end equals dirs.size(), so start becomes one past the size and
            // the loop ends. "/a:/b" gives start 0, then 3, then 6, which is over the size of 5.
            start = end + 1;
        }
    }
    return "";
}

// Owns the browser process, the two pipe ends to it and its profile directory, hence no copying.
// Commands go out through Call, which reads until its own reply arrives and queues the events it
// meets on the way; WaitEvent takes from that queue before it reads more. The queue and the read
// buffer have no lock, so one thread at a time may use an object.
class Browser {
public:
    Browser() = default;
    ~Browser() { Close(); }
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    // Starts the browser with an empty profile and attaches to its page;
    // false with a reason.
    bool Start(std::string* error, int width = 1200, int height = 1000) {
        std::string exe = FindChromium();
        if (exe.empty()) {
            *error = "no chromium on PATH";
            return false;
        }
        char tmpl[] = "/tmp/fixora-chromium-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            *error = "mkdtemp failed";
            return false;
        }
        // Stored at once, so that Close removes the directory even when a later step of Start
        // fails.
        profile_ = tmpl;
        int toChrome[2], fromChrome[2];
        if (pipe2(toChrome, O_CLOEXEC) != 0 || pipe2(fromChrome, O_CLOEXEC) != 0) {
            *error = "pipe failed";
            return false;
        }
        std::vector<std::string> args = {exe,
                                         "--headless",
                                         "--disable-gpu",
                                         "--disable-quic",
                                         "--no-first-run",
                                         "--disable-background-networking",
                                         "--disable-component-update",
                                         "--disable-sync",
                                         "--disable-extensions",
                                         "--mute-audio",
                                         "--user-data-dir=" + profile_,
                                         "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                                         "--remote-debugging-pipe"};
        // The sandbox refuses to run as root.
        if (geteuid() == 0) args.push_back("--no-sandbox");
        args.push_back("about:blank");
        // argv points into the strings of args, so args must be complete by here: another
        // push_back could move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            // The child leads its own process group, which lets Close end the browser together
            // with the helper processes that stay in the group.
            setpgid(0, 0);
            // The protocol's pipe is fd 3 (commands in) and fd 4 (replies out).
            // Moved out of the way first: either end may be 3 or 4 already.
            int in = fcntl(toChrome[0], F_DUPFD, 10), out = fcntl(fromChrome[1], F_DUPFD, 10);
            // The pipe ends were opened with O_CLOEXEC and vanish at execv; the copies made by
            // dup2 do not carry that flag, so 3 and 4 stay open in the browser.
            dup2(in, 3);
            dup2(out, 4);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execv(exe.c_str(), argv.data());
            // Reached only when execv failed. _exit skips the exit handlers and stdio buffers
            // copied from the test process. The parent then finds its pipe closed and Start
            // reports no answer.
            _exit(127);
        }
        // The parent drops the child's ends. If it kept fromChrome[1], a browser that died would
        // never show as end of file in Read, and each call would wait out its full time.
        close(toChrome[0]);
        close(fromChrome[1]);
        out_ = toChrome[1];
        in_ = fromChrome[0];
        if (pid_ < 0) {
            *error = "fork failed";
            return false;
        }
        // An empty session addresses the browser itself, not a page. The longer time covers
        // startup, since this is the first command and its reply also shows that the browser is
        // up.
        auto targets = Call("Target.getTargets", Json::object(), "", 20000);
        if (!targets) {
            *error = "the browser does not answer on its pipe";
            return false;
        }
        std::string target;
        for (const auto& t : (*targets)["targetInfos"])
            if (t["type"] == "page") target = t["targetId"];
        if (target.empty()) {
            auto made = Call("Target.createTarget", {{"url", "about:blank"}}, "");
            if (made) target = (*made)["targetId"];
        }
        // With flatten, messages for the page travel on the same pipe and are told apart by a
        // sessionId field, which Call adds.
        auto attached = Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "");
        if (!attached) {
            *error = "cannot attach to the page";
            return false;
        }
        session_ = (*attached)["sessionId"];
        // Page events are sent only after this; without it Navigate would never see
        // Page.loadEventFired.
        Page("Page.enable");
        Page("Runtime.enable");
        return true;
    }

    // May be called repeatedly and after a failed Start, as each member is reset once released.
    // The process is killed and reaped before the profile is removed, because a running browser
    // would go on writing there.
    void Close() {
        if (out_ >= 0) close(out_);
        if (in_ >= 0) close(in_);
        out_ = in_ = -1;
        if (pid_ > 0) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (!profile_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(profile_, ec);
            profile_.clear();
        }
    }
    pid_t pid() const { return pid_; }

    // A command to the page; the result, or nothing on an error or no
    // answer within the time.
    std::optional<Json> Page(const std::string& method, const Json& params = Json::object(), int timeoutMs = 10000) {
        return Call(method, params, session_, timeoutMs);
    }

    bool Navigate(const std::string& url, int timeoutMs = 15000) {
        // Must come before the command: a load event left from an earlier page would end the wait
        // at once, and clearing after the command could drop the new event, which Call may already
        // have queued.
        events_.clear();
        if (!Page("Page.navigate", {{"url", url}})) return false;
        return WaitEvent("Page.loadEventFired", timeoutMs).has_value();
    }

    // Evaluates an expression in the page (promises awaited); its value.
    std::optional<Json> Eval(const std::string& expression, int timeoutMs = 10000) {
        auto r = Page("Runtime.evaluate", {{"expression", expression}, {"awaitPromise", true}, {"returnByValue", true}},
                      timeoutMs);
        if (!r || r->contains("exceptionDetails")) return std::nullopt;
        // An expression without a JSON value, such as undefined, gives a null Json, which differs
        // from the empty optional of a failure or an exception.
        return (*r)["result"].value("value", Json());
    }

    // The mouse: pressed, moved and released at page coordinates.
    bool Mouse(const std::string& type, double x, double y) {
        Json p = {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"clickCount", 1}};
        // buttons is a bit mask of what is held during the move, 1 being the left button; a move
        // between press and release is thus seen as a drag.
        if (type == "mouseMoved") p["buttons"] = down_ ? 1 : 0;
        if (type == "mousePressed") down_ = true;
        if (type == "mouseReleased") down_ = false;
        return Page("Input.dispatchMouseEvent", p).has_value();
    }
    bool Click(double x, double y) { return Mouse("mousePressed", x, y) && Mouse("mouseReleased", x, y); }
    // A key by its DOM key and code names, with its Windows key code.
    bool Key(const std::string& key, const std::string& code, int keyCode) {
        Json down = {{"type", "keyDown"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", keyCode}};
        // The text makes Enter act as typed input. Other keys carry none, so they raise key events
        // without inserting a character.
        if (key == "Enter") down["text"] = "\r";
        Json up = {{"type", "keyUp"}, {"key", key}, {"code", code}, {"windowsVirtualKeyCode", keyCode}};
        return Page("Input.dispatchKeyEvent", down).has_value() && Page("Input.dispatchKeyEvent", up).has_value();
    }
    // A PNG of the page.
    std::optional<std::string> Screenshot() {
        auto r = Page("Page.captureScreenshot", {{"format", "png"}}, 20000);
        if (!r) return std::nullopt;
        return Base64Decode((*r)["data"].get<std::string>());
    }

    // Waits for an event of the page (those that came already first).
    std::optional<Json> WaitEvent(const std::string& method, int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            for (auto it = events_.begin(); it != events_.end(); ++it)
                if ((*it)["method"] == method) {
                    // Copied before erase destroys the element. Events with other names stay
                    // queued for a later wait.
                    Json e = *it;
                    events_.erase(it);
                    return e.value("params", Json::object());
                }
            int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count());
            // Checked after the queue, so an event that has already arrived is returned even with
            // a timeout of zero.
            if (left <= 0) return std::nullopt;
            auto m = Read(left);
            if (!m) return std::nullopt;
            if (m->contains("method")) events_.push_back(std::move(*m));
        }
    }

    static std::string Base64Decode(const std::string& in) {
        auto val = [](char c) -> int {
            if (c >= 'A' && c <= 'Z') return c - 'A';
            if (c >= 'a' && c <= 'z') return c - 'a' + 26;
            if (c >= '0' && c <= '9') return c - '0' + 52;
            if (c == '+') return 62;
            if (c == '/') return 63;
            return -1;
        };
        std::string out;
        int bits = 0;
        unsigned acc = 0;
        for (char c : in) {
            int v = val(c);
            // Padding and line breaks are skipped. "TQ==" gives 19 and 16, so acc is 1232 with 12
            // bits; 1232 >> 4 is 77, 'M', and the 4 bits left over are dropped.
            if (v < 0) continue;
            // Old high bits fall off the unsigned accumulator harmlessly, as at most the low 12
            // bits are still needed.
            acc = (acc << 6) | unsigned(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                out += char((acc >> bits) & 0xFF);
            }
        }
        return out;
    }

private:
    std::optional<Json> Call(const std::string& method, const Json& params, const std::string& session,
                             int timeoutMs = 10000) {
        // Ids are not reused, so a late reply to a command that timed out cannot be taken for the
        // reply to a newer one.
        int id = ++lastId_;
        Json msg = {{"id", id}, {"method", method}, {"params", params}};
        if (!session.empty()) msg["sessionId"] = session;
        std::string text = msg.dump();
        // dump escapes control characters inside strings, so the only NUL byte in the message is
        // this terminator.
        text.push_back('\0');
        size_t done = 0;
        while (done < text.size()) {
            // A pipe may accept only part of a long message, hence the loop. The timeout starts
            // after the whole message is written.
            ssize_t n = write(out_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            done += size_t(n);
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count());
            if (left <= 0) return std::nullopt;
            auto m = Read(left);
            if (!m) return std::nullopt;
            if (m->contains("id") && (*m)["id"] == id) {
                if (m->contains("error")) return std::nullopt;
                return m->value("result", Json::object());
            }
            if (m->contains("method")) events_.push_back(std::move(*m));
        }
    }

    // One message from the browser within the time.
    std::optional<Json> Read(int timeoutMs) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Messages already buffered are served first, without touching the pipe. From
            // {"id":1}, a NUL and {"me, the first 8 characters are returned, 9 are erased, and
            // {"me waits for its rest.
            size_t nul = buffer_.find('\0');
            if (nul != std::string::npos) {
                std::string one = buffer_.substr(0, nul);
                buffer_.erase(0, nul + 1);
                Json j = Json::parse(one, nullptr, false);
                // Text that is not valid JSON is skipped, and the search goes on with the next
                // message.
                if (j.is_discarded()) continue;
                return j;
            }
            int left =
                int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                        .count());
            if (left <= 0) return std::nullopt;
            pollfd p{in_, POLLIN, 0};
            int r = poll(&p, 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return std::nullopt;
            char buf[65536];
            ssize_t n = read(in_, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            // Zero bytes means the browser closed its end, usually because it exited; the caller
            // gets the same empty result as on a timeout.
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, size_t(n));
        }
    }

    pid_t pid_ = -1;
    // Named from the test's side: commands are written to out_, replies and events are read from
    // in_.
    int out_ = -1, in_ = -1;
    int lastId_ = 0;
    bool down_ = false;
    // An empty profile_ means there is no directory to remove. buffer_ keeps an unfinished message
    // across calls, even when a Read timed out in the middle of it.
    std::string profile_, session_, buffer_;
    std::deque<Json> events_;
};

}  // namespace cdp
