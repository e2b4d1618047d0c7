// devicectl windows: every window of the device, from the window table.
#include <cstdio>
#include <string>
#include <vector>

#include "device.h"
#include "device_user.h"
#include "verb.h"

namespace devicectl {
namespace {

// Prints the window list one line each, working out the nesting from the order of the list and the
// parent handles alone. It needs a parent to come before its children, as the indent comes from
// the chain of ancestors seen so far.
int Run(const std::vector<std::string>& args);

const Verb kWindowsVerb = {
    "windows",
    "the windows of the device: handle, process, class, title, id, text, rect, visible",
    "windows\n"
    "  One line per window, top-level windows from the top of the order down, each\n"
    "  followed by its children (indented). Fields are separated by tabs:\n"
    "  handle, pid=, class=, title= (its top-level window's text), id=, text=,\n"
    "  rect=left,top,right,bottom (screen), visible|hidden, parent=.",
    Run,
};

int Run(const std::vector<std::string>& args) {
    if (!args.empty()) return Usage(kWindowsVerb);
    auto windows = device::user::ListWindows();
    std::wstring title;
    int depth = 0;
    std::vector<HWND> chain;
    for (const auto& w : windows) {
        if (w.parent == nullptr) {
            title = w.text;
            chain.clear();
        }
        while (!chain.empty() && chain.back() != w.parent) chain.pop_back();
        // The popping above leaves the chain ending at this window's parent, so its length is the
        // nesting level. After A, its child B and B's child C, another child of A pops C and B and
        // gets depth 1.
        depth = static_cast<int>(chain.size());
        chain.push_back(w.hwnd);
        // %*s with an empty string writes depth * 2 spaces, so depth 1 is indented by two.
        std::printf("%*s0x%08x\tpid=%u\tclass=%s\ttitle=%s\tid=%d\ttext=%s\trect=%d,%d,%d,%d\t%s\tparent=0x%08x\n",
                    depth * 2, "", static_cast<unsigned>(reinterpret_cast<uintptr_t>(w.hwnd)), w.pid,
                    Quote(w.className).c_str(), Quote(title).c_str(), w.id, Quote(w.text).c_str(), w.rect.left,
                    w.rect.top, w.rect.right, w.rect.bottom, w.visible ? "visible" : "hidden",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(w.parent)));
    }
    return kOk;
}

const VerbRegistration kRegistration(kWindowsVerb);

}  // namespace
}  // namespace devicectl
