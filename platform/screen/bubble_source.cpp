// The notification bubbles the screen shows: the tray's notifications
// whose bubble is up, oldest first.
#include <algorithm>

#include "device_screen.h"
#include "device_tray.h"

namespace {

// Supplies the screen with the tray's visible bubbles, sorted by the time they were added; equal
// times keep the tray's order. A missing soft key leaves its label empty.
std::vector<device::screen::Bubble> VisibleBubbles() {
    auto all = device::tray::List();
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.addedMs < b.addedMs; });
    std::vector<device::screen::Bubble> out;
    for (const auto& n : all) {
        if (!n.bubbleVisible) continue;
        device::screen::Bubble b;
        b.title = n.title;
        b.html = n.html;
        auto left = device::tray::SoftKeyOf(n, 0), right = device::tray::SoftKeyOf(n, 1);
        if (left.present) b.leftKey = left.title;
        if (right.present) b.rightKey = right.title;
        out.push_back(std::move(b));
    }
    return out;
}

// Registers at static initialization; the pointer it sets is constant-initialized, so the order
// between source files does not matter.
struct Install {
    Install() { device::screen::SetBubbleSource(&VisibleBubbles); }
} g_install;

}  // namespace
