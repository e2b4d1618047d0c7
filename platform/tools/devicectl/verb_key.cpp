// devicectl key: press one of the device's keys, as its hardware would.
#include <string>
#include <vector>

#include "device_screen.h"
#include "verb.h"

namespace devicectl {
namespace {

// Turns one key name into a key press on the device and reports failure through the exit code.
// ParseKey translates the name and KeySend delivers it; the verb keeps no state between calls.
int Run(const std::vector<std::string>& args);

const Verb kKey{"key", "press a key of the device",
                "key help|space|enter|left|right|up|down|softkey1|softkey2\n"
                "  help asks the program in front for help (WM_HELP to its active window);\n"
                "  space, enter and the arrows go to the focused window; softkey1 and\n"
                "  softkey2 press the left and right keys of the active window's menu bar.",
                Run};

const VerbRegistration kRegistration(kKey);

int Run(const std::vector<std::string>& args) {
    // Has no value until ParseKey succeeds, and the argument count is tested first so that args[0]
    // exists.
    device::screen::Key key;
    if (args.size() != 1 || !device::screen::ParseKey(args[0], &key)) return Usage(kKey);
    std::string error;
    if (!device::screen::KeySend(key, &error)) return Fail(error);
    return kOk;
}

}  // namespace
}  // namespace devicectl
