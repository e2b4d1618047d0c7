// The stylus and the keys on the bubble on top, as the shell takes them:
// a tap checks a radio button, follows a link, presses a soft key or
// picks an item of a soft key's menu; the arrows move between the choices
// and enter or space takes the one reached. What the user has done is
// kept with the tray, so a press and its release may come through
// different processes.
#include <algorithm>

#include "bubbles.h"

namespace device::screen {

namespace {

// What lies under the stylus, as kept in BubbleState::pressed.
constexpr int kKey = 1000;      // + the soft key
constexpr int kRow = 2000;      // + the row of the open menu
constexpr int kNothing = 3000;  // the bubble, but none of its choices
constexpr int kOutside = 3001;  // off the bubble while a menu is open

bool In(const RECT& r, POINT pt) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; }

int TargetAt(const BubbleLayout& L, POINT pt) {
    if (!L.rows.empty() && In(L.menuBox, pt)) {
        for (size_t r = 0; r < L.rows.size(); ++r)
            if (In(L.rows[r].r, pt)) return kRow + int(r);
        return kNothing;
    }
    if (In(L.bar, pt)) {
        for (int k = 0; k < 2; ++k)
            if (L.keyView[k].present && In(L.keys[k], pt)) return kKey + k;
        return kNothing;
    }
    bool onBubble = In(L.box, pt);
    for (const RECT& r : L.older) onBubble = onBubble || In(r, pt);
    if (onBubble) {
        if (L.rows.empty())
            for (size_t i = 0; i < L.choices.size(); ++i)
                if (In(L.choices[i].hit, pt)) return int(i);
        return L.rows.empty() ? kNothing : kOutside;
    }
    return L.rows.empty() ? -1 : kOutside;
}

void Save(const BubbleLayout& L, const tray::BubbleState& s) { tray::SetBubbleState(L.n, s); }

// Takes what the user chose. The delivery's failure (the sink gone) is
// the sink's; the bubble stays as it was.
void Activate(const BubbleLayout& L, int target) {
    tray::BubbleState s = L.state;
    std::string error;
    if (target >= 0 && size_t(target) < L.choices.size()) {
        const auto& c = L.choices[size_t(target)];
        s.focus = target;
        s.menu = s.hot = -1;
        if (c.kind == BubbleTarget::Radio) {
            if (s.picks.size() <= size_t(c.form)) s.picks.resize(size_t(c.form) + 1);
            auto& picks = s.picks[size_t(c.form)];
            if (picks.size() <= size_t(c.field)) picks.resize(size_t(c.field) + 1, SIZE_MAX);
            picks[size_t(c.field)] = size_t(c.option);
            Save(L, s);
        } else {
            Save(L, s);
            tray::ChooseLink(L.n, L.doc.links[size_t(c.link)], &error);
        }
        return;
    }
    if (target == kKey || target == kKey + 1) {
        int k = target - kKey;
        if (L.keyView[k].opensMenu) {
            s.menu = s.menu == k ? -1 : k;
            s.hot = -1;
            Save(L, s);
            return;
        }
        s.menu = s.hot = -1;
        Save(L, s);
        tray::ChooseSoftKey(L.n, k, &error);
        return;
    }
    if (target >= kRow && size_t(target - kRow) < L.rows.size()) {
        const auto& row = L.rows[size_t(target - kRow)];
        if (!row.selectable) return;
        s.menu = s.hot = -1;
        Save(L, s);
        tray::ChooseCommand(L.n, row.command, &error);
    }
}

BubbleLayout Now() {
    Size size = Current();
    return LayoutBubbles(size.width, size.height);
}

int NextRow(const BubbleLayout& L, int from, int step) {
    int n = int(L.rows.size());
    for (int i = from + step; i >= 0 && i < n; i += step)
        if (L.rows[size_t(i)].selectable) return i;
    return from;
}

}  // namespace

bool BubbleShown() {
    for (const auto& n : tray::List())
        if (n.bubbleVisible) return true;
    return false;
}

bool BubbleStylus(Stylus kind, POINT pt) {
    BubbleLayout L = Now();
    if (!L.shown) return false;
    tray::BubbleState s = L.state;
    switch (kind) {
        case Stylus::Press: {
            int t = TargetAt(L, pt);
            if (t < 0) return false;
            if (t == kOutside) {
                // A tap off the open menu only closes it.
                s.menu = s.hot = -1;
                t = kNothing;
            }
            s.pressed = t;
            Save(L, s);
            return true;
        }
        case Stylus::Move: return s.pressed >= 0;
        case Stylus::Release: {
            if (s.pressed < 0) return false;
            int pressed = s.pressed;
            s.pressed = -1;
            Save(L, s);
            L.state = s;
            if (TargetAt(L, pt) == pressed) Activate(L, pressed);
            return true;
        }
    }
    return false;
}

bool BubbleKey(Key key) {
    if (key == Key::Help) return false;
    BubbleLayout L = Now();
    if (!L.shown) return false;
    tray::BubbleState s = L.state;
    bool menuOpen = !L.rows.empty();
    switch (key) {
        case Key::SoftKey1:
        case Key::SoftKey2: {
            int k = key == Key::SoftKey1 ? 0 : 1;
            if (L.keyView[k].present) Activate(L, kKey + k);
            return true;
        }
        case Key::Up:
        case Key::Down:
        case Key::Left:
        case Key::Right: {
            int step = key == Key::Up || key == Key::Left ? -1 : 1;
            if (menuOpen) {
                if (key == Key::Left || key == Key::Right) return true;
                s.hot = NextRow(L, s.hot < 0 && step < 0 ? int(L.rows.size()) : s.hot, step);
            } else if (!L.choices.empty()) {
                s.focus = std::clamp(L.focus + step, 0, int(L.choices.size()) - 1);
            }
            Save(L, s);
            return true;
        }
        case Key::Enter:
        case Key::Space:
            if (menuOpen) {
                if (s.hot >= 0) Activate(L, kRow + s.hot);
            } else if (L.focus >= 0) {
                Activate(L, L.focus);
            }
            return true;
        case Key::Help: break;
    }
    return false;
}

}  // namespace device::screen
