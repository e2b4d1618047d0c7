// What the page may ask of the device, checked before it reaches it.
#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device_screen.h"
#include "screen_web.h"

namespace screenweb {

namespace {

const std::string* Param(const std::multimap<std::string, std::string>& p, const char* name) {
    auto it = p.find(name);
    return it == p.end() ? nullptr : &it->second;
}

bool Number(const std::string* s, long lo, long hi, long* out) {
    if (s == nullptr || s->empty() || s->size() > 9) return false;
    char* end = nullptr;
    long v = std::strtol(s->c_str(), &end, 10);
    if (*end != '\0' || v < lo || v > hi) return false;
    *out = v;
    return true;
}

}  // namespace

bool ParseListen(const std::string& text, Listen* out) {
    size_t colon = text.rfind(':');
    if (colon == std::string::npos) return false;
    std::string host = text.substr(0, colon), port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return false;
    long p = 0;
    if (!Number(&port, 0, 65535, &p)) return false;
    out->host = host.empty() ? "127.0.0.1" : host;
    out->port = int(p);
    return true;
}

std::string NewToken() {
    unsigned char raw[16];
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) std::abort();  // no token is better than a guessable one
        got += size_t(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string t;
    for (unsigned char c : raw) {
        t += kHex[c >> 4];
        t += kHex[c & 15];
    }
    return t;
}

bool TokenMatches(const std::string& given, const std::string& token) {
    if (given.size() != token.size() || token.empty()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ token[i]);
    return diff == 0;
}

bool ParseInput(const std::multimap<std::string, std::string>& params, int width, int height, Input* out,
                std::string* why) {
    const std::string* verb = Param(params, "do");
    if (verb == nullptr) {
        *why = "no input named";
        return false;
    }
    Input in;
    if (*verb == "press" || *verb == "move" || *verb == "release") {
        in.kind = *verb == "press" ? Input::Kind::Press : *verb == "move" ? Input::Kind::Move : Input::Kind::Release;
        long x = 0, y = 0;
        if (!Number(Param(params, "x"), 0, width - 1, &x) || !Number(Param(params, "y"), 0, height - 1, &y)) {
            *why = "the point lies off the " + std::to_string(width) + "x" + std::to_string(height) + " screen";
            return false;
        }
        in.x = int(x);
        in.y = int(y);
    } else if (*verb == "key") {
        const std::string* name = Param(params, "key");
        device::screen::Key key;
        if (name == nullptr || !device::screen::ParseKey(*name, &key)) {
            *why = "no such key";
            return false;
        }
        in.kind = Input::Kind::Key;
        in.key = int(key);
    } else if (*verb == "rotate") {
        in.kind = Input::Kind::Rotate;
    } else if (*verb == "choose") {
        in.kind = Input::Kind::Choose;
        const std::string *id = Param(params, "id"), *choice = Param(params, "choice"), *value = Param(params, "value");
        if (id == nullptr || id->empty() || id->size() > 64 || choice == nullptr || value == nullptr ||
            value->size() > 1024) {
            *why = "a choice needs a notification, a kind and a value";
            return false;
        }
        long n = 0;
        bool ok = (*choice == "link" && !value->empty()) || (*choice == "command" && Number(value, 0, 0xFFFF, &n)) ||
                  (*choice == "softkey" && (*value == "left" || *value == "right"));
        if (!ok) {
            *why = "no such choice";
            return false;
        }
        in.id = *id;
        in.choice = *choice;
        in.value = *value;
    } else {
        *why = "no such input";
        return false;
    }
    *out = std::move(in);
    return true;
}

}  // namespace screenweb
