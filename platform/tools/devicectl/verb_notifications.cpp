// devicectl notifications: the device's tray, and a user's choice on one
// of its notifications.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device.h"
#include "device_tray.h"
#include "verb.h"

namespace devicectl {
namespace {

// Lists the notifications in the device's tray and delivers a user's choice to one of them. Run
// picks between List, which prints each notification with everything that can be chosen on it, and
// Choose, which finds one notification and passes the choice on. The output of the first supplies
// the input of the second: the ids, link texts and command numbers printed are what choose
// expects.
int Run(const std::vector<std::string>& args);

const Verb kNotificationsVerb = {
    "notifications",
    "the tray; choose ID link TEXT | command N | softkey left|right",
    "notifications [list] | choose ID link TEXT | choose ID command N | choose ID softkey left|right\n"
    "  list       every notification: its links and form choices, soft keys and menu commands\n"
    "  choose     deliver a choice to the notification's sink window, as a tap in the bubble:\n"
    "             link TEXT      a link target or a form choice as listed (WM_NOTIFY, link selection)\n"
    "             command N      a command of its menu or soft keys (WM_COMMAND)\n"
    "             softkey SIDE   the left or right soft key (a form submit or WM_COMMAND)\n"
    "  ID is the notification's id, or CLSID:ID when several share an id.",
    Run,
};

// Joins the names of the set flags with a bar, for example "hide|disabled". When none of the four
// is set the result is "dismiss".
std::string FlagNames(DWORD f) {
    std::string s;
    auto add = [&](const char* n) { s += s.empty() ? n : std::string("|") + n; };
    if (f & NOTIF_SOFTKEY_FLAGS_HIDE) add("hide");
    if (f & NOTIF_SOFTKEY_FLAGS_STAYOPEN) add("stay-open");
    if (f & NOTIF_SOFTKEY_FLAGS_SUBMIT_FORM) add("submit-form");
    if (f & NOTIF_SOFTKEY_FLAGS_DISABLED) add("disabled");
    return s.empty() ? "dismiss" : s;
}

// Walks the menu depth first and prints nested commands at one level, since a choice needs only
// the command number. Popups are entered without being printed, and separators are skipped.
void ListCommands(const device::tray::Notification& n, const device::user::MenuNode& node) {
    for (const auto& it : node.items) {
        if (it.popup) {
            ListCommands(n, it);
        } else if (!it.separator) {
            // An item without an entry in commandFlags keeps 0 and prints as "dismiss"; with
            // several entries for one command the last wins.
            DWORD flags = 0;
            for (const auto& c : n.commandFlags)
                if (c.command == it.id) flags = c.flags;
            std::printf("  command: %u %s flags=%s\n", it.id, Quote(it.text).c_str(), FlagNames(flags).c_str());
        }
    }
}

int List() {
    for (const auto& n : device::tray::List()) {
        const char* bubble = n.dismissed                       ? "dismissed"
                             : (n.flags & SHNF_STRAIGHTTOTRAY) ? "tray"
                             : n.bubbleVisible                 ? "shown"
                                                               : "expired";
        std::printf("%s:%u\tpriority=0x%x\tduration=%u\tflags=0x%x\tsink=0x%08x%s\tbubble=%s\n",
                    device::ToUtf8(n.clsid).c_str(), n.id, n.priority, n.duration, n.flags,
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(n.sink)), IsWindow(n.sink) ? "" : " (gone)",
                    bubble);
        std::printf("  title: %s\n", Quote(n.title).c_str());
        if (n.hasIcon) std::printf("  icon: %u %s\n", n.iconId, Quote(n.iconFile).c_str());
        auto choices = device::tray::ParseHtml(n.html);
        for (const auto& l : choices.links) std::printf("  link: %s\n", Quote(l).c_str());
        for (const auto& f : choices.formChoices) std::printf("  form: %s\n", Quote(f).c_str());
        for (int i = 0; i < NOTIF_NUM_SOFTKEYS; ++i) {
            auto k = device::tray::SoftKeyOf(n, i);
            if (!k.present) continue;
            const char* side = i == 0 ? "left" : "right";
            if (k.opensMenu)
                std::printf("  softkey %s: %s opens the menu\n", side, Quote(k.title).c_str());
            else
                std::printf("  softkey %s: %s command=%u flags=%s\n", side, Quote(k.title).c_str(), k.command,
                            FlagNames(k.flags).c_str());
        }
        ListCommands(n, n.menu);
    }
    return kOk;
}

int Choose(const std::vector<std::string>& args) {
    // The word "choose" itself is args[0], so ID, kind and value make four.
    if (args.size() != 4) return Usage(kNotificationsVerb);
    device::tray::Notification n;
    std::string error;
    if (!device::tray::Find(args[1], &n, &error)) return Fail(error);
    const std::string& kind = args[2];
    bool ok;
    if (kind == "link") {
        ok = device::tray::ChooseLink(n, device::FromUtf8(args[3]), &error);
    } else if (kind == "command") {
        char* end = nullptr;
        unsigned long cmd = std::strtoul(args[3].c_str(), &end, 0);
        // Command numbers are limited to 16 bits because WM_COMMAND carries them in the low word
        // of its parameter. Base 0 also accepts hex such as 0x10.
        if (args[3].empty() || *end != '\0' || cmd > 0xFFFF) return Usage(kNotificationsVerb);
        ok = device::tray::ChooseCommand(n, static_cast<UINT>(cmd), &error);
    } else if (kind == "softkey") {
        if (args[3] != "left" && args[3] != "right") return Usage(kNotificationsVerb);
        ok = device::tray::ChooseSoftKey(n, args[3] == "left" ? 0 : 1, &error);
    } else {
        return Usage(kNotificationsVerb);
    }
    // The Choose functions fill error when they return false, and Fail turns it into the exit
    // code.
    return ok ? kOk : Fail(error);
}

int Run(const std::vector<std::string>& args) {
    // No arguments at all means list, so args[0] can be read below.
    if (args.empty() || (args.size() == 1 && args[0] == "list")) return List();
    if (args[0] == "choose") return Choose(args);
    return Usage(kNotificationsVerb);
}

const VerbRegistration kRegistration(kNotificationsVerb);

}  // namespace
}  // namespace devicectl
