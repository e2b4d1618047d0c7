// devicectl screenshot, tap, press, move, release, screen and rotate: what
// the device screen shows and the stylus on it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device_screen.h"
#include "verb.h"

namespace devicectl {

int ScreenWeb(const std::vector<std::string>& args, int (*usage)());

namespace {

using device::screen::Stylus;

// Turns the screen and stylus verbs into calls on device::screen and their outcomes into exit
// codes. The four stylus verbs share StylusVerb, which checks the point against the current size
// before it sends events, while screen and rotate set a size and then broadcast with this timeout.
// The verb functions are declared ahead of their bodies because the Verb objects point to them and
// the bodies in turn name those objects for the usage text.
constexpr DWORD kBroadcastTimeoutMs = 10000;

// Accepts a whole decimal number from -100000 to 100000 and leaves *out untouched on failure. Text
// such as 12x fails because strtol stops before the terminator; a number too big for long is
// clamped by strtol to the limit of long, which the range check then rejects.
bool ParseInt(const std::string& s, int* out) {
    if (s.empty()) return false;
    char* end = nullptr;
    long v = std::strtol(s.c_str(), &end, 10);
    if (*end != '\0' || v < -100000 || v > 100000) return false;
    *out = int(v);
    return true;
}

int Screenshot(const std::vector<std::string>& args);
int Tap(const std::vector<std::string>& args);
int Press(const std::vector<std::string>& args);
int Move(const std::vector<std::string>& args);
int Release(const std::vector<std::string>& args);
int ScreenVerb(const std::vector<std::string>& args);
int Rotate(const std::vector<std::string>& args);

const Verb kScreenshot{"screenshot", "the screen as a PNG file", "screenshot FILE.png", Screenshot};
const Verb kTap{"tap", "tap the stylus at a screen point", "tap X Y", Tap};
const Verb kPress{"press", "put the stylus down at a screen point", "press X Y", Press};
const Verb kMove{"move", "move the stylus to a screen point", "move X Y", Move};
const Verb kRelease{"release", "lift the stylus at a screen point", "release X Y", Release};
const Verb kScreen{"screen", "show or set the screen size, or show it live (window or browser page)",
                   "screen [WxH | live [SCALE] | web [--listen ADDR:PORT]]\n"
                   "  live  the screen in a window of the desktop; the mouse is the stylus\n"
                   "  web   serves a page with the screen, the keys, the tray and the log, on\n"
                   "        127.0.0.1:8026 unless told otherwise (port 0: any free one); prints\n"
                   "        the page's address, whose token every request must carry",
                   ScreenVerb};
const Verb kRotate{"rotate", "turn the screen by a quarter", "rotate", Rotate};

int ScreenUsage() { return Usage(kScreen); }

const VerbRegistration r1(kScreenshot), r2(kTap), r3(kPress), r4(kMove), r5(kRelease), r6(kScreen), r7(kRotate);

int Screenshot(const std::vector<std::string>& args) {
    if (args.size() != 1) return Usage(kScreenshot);
    // Without access the screen would come out as the empty desktop.
    if (std::string problem = AccessProblem(); !problem.empty()) return Fail(problem);
    gdi::Surface s;
    std::string error;
    if (!device::screen::Capture(&s, &error)) return Fail(error);
    if (!device::screen::WritePng(s, args[0], &error)) return Fail(error);
    return kOk;
}

// Sends the given events in order at one point and stops at the first that fails, so a tap whose
// press fails sends no release.
int StylusVerb(const Verb& verb, const std::vector<std::string>& args, std::vector<Stylus> kinds) {
    POINT pt;
    int x, y;
    if (args.size() != 2 || !ParseInt(args[0], &x) || !ParseInt(args[1], &y)) return Usage(verb);
    device::screen::Size size = device::screen::Current();
    // Valid coordinates run from 0 to the size minus one: on a 240x320 screen 239,319 passes and
    // 240,0 does not.
    if (x < 0 || y < 0 || x >= size.width || y >= size.height)
        return Fail("the point lies outside the " + std::to_string(size.width) + "x" + std::to_string(size.height) +
                    " screen");
    pt = {x, y};
    for (Stylus k : kinds) {
        std::string error;
        if (!device::screen::StylusSend(k, pt, &error)) return Fail(error);
    }
    return kOk;
}

int Tap(const std::vector<std::string>& args) { return StylusVerb(kTap, args, {Stylus::Press, Stylus::Release}); }
int Press(const std::vector<std::string>& args) { return StylusVerb(kPress, args, {Stylus::Press}); }
int Move(const std::vector<std::string>& args) { return StylusVerb(kMove, args, {Stylus::Move}); }
int Release(const std::vector<std::string>& args) { return StylusVerb(kRelease, args, {Stylus::Release}); }

int ScreenVerb(const std::vector<std::string>& args) {
    if (args.empty()) {
        device::screen::Size s = device::screen::Current();
        std::printf("%dx%d\n", s.width, s.height);
        return kOk;
    }
    if (args[0] == "web") return ScreenWeb(args, &ScreenUsage);
    if (args[0] == "live") {
        int scale = 2;
        if (args.size() > 2 || (args.size() == 2 && (!ParseInt(args[1], &scale) || scale < 1 || scale > 8)))
            return Usage(kScreen);
        std::string error;
        if (!device::screen::RunLiveWindow(scale, &error)) return Fail(error);
        return kOk;
    }
    device::screen::Size size;
    if (args.size() != 1 || !device::screen::ParseSize(args[0], &size)) return Usage(kScreen);
    std::string error;
    if (!device::screen::SetSize(size, &error)) return Fail(error);
    device::screen::Broadcast(kBroadcastTimeoutMs);
    return kOk;
}

int Rotate(const std::vector<std::string>& args) {
    if (!args.empty()) return Usage(kRotate);
    device::screen::Size s = device::screen::Current();
    std::string error;
    // Swaps the sides, so 240x320 becomes 320x240 and a second rotate restores it.
    if (!device::screen::SetSize({s.height, s.width}, &error)) return Fail(error);
    device::screen::Broadcast(kBroadcastTimeoutMs);
    return kOk;
}

}  // namespace
}  // namespace devicectl
