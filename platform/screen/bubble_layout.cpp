// Where the parts of the bubble on top lie: its title, its words wrapped
// to the box, its radio buttons and links as choices a stylus can take,
// its soft keys in the menu bar's place, and an open soft key's menu.
#include <algorithm>

#include "bubbles.h"
#include "device_user.h"
#include "winscreen.h"

namespace device::screen {

namespace {

// Turns sizes meant for 96 dpi into device pixels, rounding down: 5 becomes 6 at 120 dpi, from 600
// / 96.
int Scaled(int px) { return px * Dpi() / 96; }

int LineHeight() { return Scaled(14); }
// A line with a choice on it is as tall as a menu row and then some, so
// that a stylus takes it without hitting its neighbour.
int ChoiceHeight() { return Scaled(24); }
int Pad() { return Scaled(5); }
int MarkSize() { return Scaled(12); }
int MenuRowHeight() { return Scaled(20); }
int MenuSeparatorHeight() { return Scaled(5); }

// One font each for the bubble's text and its bold parts.
class Fonts {
public:
    // Holds a device context just for measuring. The fonts have the same height, weights and face
    // as those DrawBubbles creates, which is what makes the measured widths fit the drawn text.
    Fonts() : dc_(CreateCompatibleDC(nullptr)) {
        normal_ = CreateFontW(LineHeight(), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
        bold_ = CreateFontW(LineHeight(), 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
        old_ = SelectObject(dc_, normal_);
    }
    ~Fonts() {
        // Puts the original font back first, because a font still selected into a device context
        // can't be deleted.
        SelectObject(dc_, old_);
        DeleteObject(normal_);
        DeleteObject(bold_);
        DeleteDC(dc_);
    }
    // A copy would hold the same handles and delete them a second time.
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    int Width(const std::wstring& s, bool bold) {
        SelectObject(dc_, bold ? bold_ : normal_);
        SIZE sz{0, 0};
        GetTextExtentPoint32W(dc_, s.c_str(), int(s.size()), &sz);
        return int(sz.cx);
    }

private:
    HDC dc_;
    HFONT normal_, bold_;
    HGDIOBJ old_;
};

void Unite(RECT* into, const RECT& r) {
    // A rectangle without width counts as still empty and is replaced; merging with it would
    // stretch the result to the origin. Otherwise the result spans both, so a link wrapped over
    // two lines gets one rectangle round both pieces.
    if (into->right <= into->left) {
        *into = r;
        return;
    }
    into->left = std::min(into->left, r.left);
    into->top = std::min(into->top, r.top);
    into->right = std::max(into->right, r.right);
    into->bottom = std::max(into->bottom, r.bottom);
}

// Places the runs line by line; a line's height is known when it ends.
class Flow {
public:
    // y_ is the top of the line being filled and x_ the next free place on it. A choice must be in
    // L->choices before its index is passed in, and the last line is placed only by a final
    // EndLine.
    Flow(BubbleLayout* L, int left, int right, int top) : L_(L), left_(left), right_(right), y_(top), x_(left) {}

    void Word(const tray::HtmlRun& run, int choice, Fonts* fonts) {
        // The first item on a line gets no space before it.
        int space = run.space && !items_.empty() ? fonts->Width(L" ", run.bold) : 0;
        int w = fonts->Width(run.text, run.bold);
        // With a right edge of 231, a word 40 wide after a space of 3 at x 200 would end at 243,
        // so it moves to the next line and loses its space. A word too wide for any line is placed
        // on an empty one without being split.
        if (!items_.empty() && x_ + space + w > right_) {
            EndLine();
            space = 0;
        }
        Item it;
        it.word = int(L_->words.size());
        it.choice = choice;
        BubbleLayout::Word word;
        // Top and bottom stay 0 until EndLine, because a later choice on the same line can still
        // make it taller.
        word.r = {x_ + space, 0, x_ + space + w, 0};
        word.text = run.text;
        word.bold = run.bold;
        word.link = choice >= 0 && L_->choices[size_t(choice)].kind == BubbleTarget::Link;
        L_->words.push_back(word);
        items_.push_back(it);
        x_ += space + w;
        // Set after the possible EndLine above, which clears it, so that it counts for the line
        // the word is really on. The words of a radio's label raise the line as a link does.
        if (choice >= 0) tall_ = true;
    }
    void Mark(int choice) {
        int w = MarkSize() + Scaled(6);
        // Keeps a mark clear of what stands before it. If the mark then has to wrap, EndLine
        // resets x_ and the gap goes with it.
        if (!items_.empty()) x_ += Scaled(4);
        if (!items_.empty() && x_ + w > right_) EndLine();
        Item it;
        it.choice = choice;
        it.markLeft = x_;
        items_.push_back(it);
        x_ += w;
        tall_ = true;
    }
    void Break(bool paragraph) {
        // A plain break after text only ends the line, while a second one leaves a blank line. A
        // paragraph on an empty line adds just its own gap of 6.
        if (items_.empty() && !paragraph) y_ += LineHeight();
        EndLine();
        if (paragraph) y_ += Scaled(6);
    }
    void EndLine() {
        if (items_.empty()) return;
        // At 96 dpi a line with a choice is 24 high, which puts its 14 high words 5 below the
        // line's top and a 12 high mark 6 below.
        int h = tall_ ? ChoiceHeight() : LineHeight();
        for (const Item& it : items_) {
            RECT r;
            if (it.word >= 0) {
                RECT& wr = L_->words[size_t(it.word)].r;
                wr.top = y_ + (h - LineHeight()) / 2;
                wr.bottom = wr.top + LineHeight();
                // The hit area takes the full height of the line, not just that of the letters, so
                // the stylus has the larger target.
                r = {wr.left, y_, wr.right, y_ + h};
            } else {
                int top = y_ + (h - MarkSize()) / 2;
                r = {it.markLeft, y_, it.markLeft + MarkSize() + Scaled(6), y_ + h};
                L_->choices[size_t(it.choice)].mark = {it.markLeft, top, it.markLeft + MarkSize(), top + MarkSize()};
            }
            if (it.choice >= 0) Unite(&L_->choices[size_t(it.choice)].hit, r);
        }
        // Leaves the line empty, so that calling EndLine again adds no height.
        items_.clear();
        y_ += h;
        x_ = left_;
        tall_ = false;
    }
    // Counts finished lines only, so call EndLine first.
    int Bottom() const { return y_; }

private:
    struct Item {
        // -1 marks an item that is a radio's mark and not a word; only such an item uses markLeft.
        int word = -1;
        int choice = -1;
        int markLeft = 0;
    };
    BubbleLayout* L_;
    int left_, right_, y_, x_;
    bool tall_ = false;
    std::vector<Item> items_;
};

size_t Pick(const tray::HtmlDocument& doc, const tray::BubbleState& state, int form, int field) {
    const auto& f = doc.forms[size_t(form)].fields[size_t(field)];
    // Each index is checked before use, as the saved picks grow only as far as the user has
    // chosen. Slots filled with SIZE_MAX on the way fail the last test, and the option chosen by
    // the document applies.
    if (size_t(form) < state.picks.size() && size_t(field) < state.picks[size_t(form)].size() &&
        state.picks[size_t(form)][size_t(field)] < f.options.size())
        return state.picks[size_t(form)][size_t(field)];
    return f.chosen;
}

void LayoutMenu(BubbleLayout* L, int width, Fonts* fonts) {
    int key = L->state.menu;
    // Rows are made only for a key that opens a menu and has an entry in the items. In every other
    // case they stay empty, which the drawing and the input take as no open menu.
    if (key < 0 || key > 1 || !L->keyView[key].opensMenu || size_t(key) >= L->n.menu.items.size()) return;
    const auto& items = L->n.menu.items[size_t(key)].items;
    // The 2 is the frame, one pixel above and one below. At 96 dpi, three items and a separator
    // come to 2 + 60 + 5 = 67.
    int height = 2, w = Scaled(60);
    for (const auto& item : items) {
        height += item.separator ? MenuSeparatorHeight() : MenuRowHeight();
        // Every text is measured with the submenu arrow, whether it has one or not, so the width
        // always has room for it.
        w = std::max(w, fonts->Width(item.text + L" \x203A", false) + Scaled(26));
    }
    w = std::min(w, width);
    // The first key's menu stands at the left edge of the screen and the second key's at the
    // right, just above the bar unless it would start above the top of the screen.
    int x = key == 0 ? 0 : width - w;
    int y = std::max<int>(0, L->bar.top - height);
    L->menuBox = {x, y, x + w, y + height};
    int top = y + 1;
    for (const auto& item : items) {
        BubbleLayout::Row row;
        int h = item.separator ? MenuSeparatorHeight() : MenuRowHeight();
        row.r = {x + 1, top, x + w - 1, top + h};
        row.separator = item.separator;
        row.text = item.text + (item.popup ? L" \x203A" : L"");
        row.command = item.id;
        // A row that leads to a submenu can't be picked, nor can a greyed or disabled one. They
        // are still listed and drawn, and the arrow keys pass over them.
        row.selectable = !item.separator && !item.popup && !(item.flags & (MF_GRAYED | MF_DISABLED));
        L->rows.push_back(row);
        top += h;
    }
}

// The box's lower edge, moved down past every window of the program in
// front that it would cut through (a control, a text a view paints in a
// hidden one's place, a dialog), so that no sliver of one shows below the
// bubble; never below the limit.
int EdgeClearOfWindows(int left, int right, int bottom, int limit) {
    bottom = std::min(bottom, limit);
    DWORD front = 0;
    // front stays 0 when there is no foreground window, and then every visible top-level window
    // counts.
    if (HWND f = GetForegroundWindow()) GetWindowThreadProcessId(f, &front);
    std::vector<RECT> under;
    bool topShown = false;
    for (const auto& w : device::user::ListWindows()) {
        // A window without a parent decides for the entries that follow it, up to the next such
        // window. This relies on the list naming children after their top-level window.
        if (w.parent == nullptr) topShown = w.visible && (front == 0 || w.pid == front);
        const RECT& r = w.rect;
        // A window that reaches the soft keys cannot be covered whole.
        if (!topShown || r.right <= left || r.left >= right || r.bottom <= r.top || r.bottom > limit) continue;
        under.push_back(r);
    }
    // Moving past one window can bring the edge into another, so the list is gone through until
    // nothing changes. From 100, with windows at 110-140 and 90-120, the first pass reaches 120
    // and the second 140. It must end, as the edge only moves down and no listed window reaches
    // below limit.
    for (bool moved = true; moved;) {
        moved = false;
        for (const RECT& r : under)
            if (r.top < bottom && r.bottom > bottom) {
                bottom = int(r.bottom);
                moved = true;
            }
    }
    return bottom;
}

}  // namespace

// Works everything out anew on each call from the tray's list and the saved state. Drawing and
// input both call it, so they agree on where things lie without sharing a layout.
BubbleLayout LayoutBubbles(int width, int height) {
    BubbleLayout L;
    std::vector<tray::Notification> shown;
    for (auto& n : tray::List())
        if (n.bubbleVisible) shown.push_back(std::move(n));
    if (shown.empty()) return L;
    // The newest bubble ends up last and becomes the one on top. Among equal times the list's
    // order is kept, so the later entry wins.
    std::stable_sort(shown.begin(), shown.end(), [](const auto& a, const auto& b) { return a.addedMs < b.addedMs; });
    L.shown = true;
    L.n = shown.back();
    L.doc = tray::ReadHtml(L.n.html);
    L.state = tray::GetBubbleState(L.n);
    Fonts fonts;

    int barH = MenuBarHeight();
    L.bar = {0, height - barH, width, height};
    for (int k = 0; k < 2; ++k) {
        // The second key starts where the first one ends and takes the odd pixel: a width of 241
        // gives 0-120 and 120-241.
        L.keys[k] = {k == 0 ? 0 : width / 2, L.bar.top, k == 0 ? width / 2 : width, L.bar.bottom};
        L.keyView[k] = tray::SoftKeyOf(L.n, k);
    }

    int left = 4, right = width - 4, top = 4;
    L.titleBar = {left + 1, top + 1, right - 1, top + 1 + LineHeight() + 4};
    Flow flow(&L, left + Pad(), right - Pad(), L.titleBar.bottom + Pad());
    int current = -1;  // the choice the words now belong to
    int currentLink = -1;
    for (const auto& run : L.doc.runs) {
        switch (run.kind) {
            case tray::HtmlRun::Word: {
                // Words after a radio belong to it as its label until a break, a paragraph,
                // another radio or the end of a link.
                int choice = current;
                if (run.link >= 0) {
                    // Only the first word of a link adds a choice. The following words find it as
                    // the last entry, which holds because a radio in between resets currentLink.
                    if (run.link != currentLink) {
                        BubbleLayout::Choice c;
                        c.kind = BubbleTarget::Link;
                        c.link = run.link;
                        L.choices.push_back(c);
                        currentLink = run.link;
                    }
                    choice = int(L.choices.size()) - 1;
                } else if (currentLink >= 0) {
                    currentLink = -1;
                    // Plain text after a link belongs to no choice, not even to a radio that came
                    // before the link.
                    choice = current = -1;
                }
                if (choice >= 0) {
                    auto& label = L.choices[size_t(choice)].label;
                    if (!label.empty()) label += L" ";
                    label += run.text;
                }
                flow.Word(run, choice, &fonts);
                break;
            }
            case tray::HtmlRun::Radio: {
                BubbleLayout::Choice c;
                c.kind = BubbleTarget::Radio;
                c.form = run.form;
                c.field = run.field;
                c.option = run.option;
                c.checked = Pick(L.doc, L.state, run.form, run.field) == size_t(run.option);
                L.choices.push_back(c);
                current = int(L.choices.size()) - 1;
                currentLink = -1;
                // Comes after the push, since EndLine later writes the mark and hit rectangles
                // into the choice at this index.
                flow.Mark(current);
                break;
            }
            case tray::HtmlRun::Break:
            case tray::HtmlRun::Paragraph:
                flow.Break(run.kind == tray::HtmlRun::Paragraph);
                current = currentLink = -1;
                break;
        }
    }
    // Places the last line; without it Bottom would leave that line out and its rectangles would
    // have no height.
    flow.EndLine();
    // The limit keeps the box 4 pixels clear of the soft keys. Text that needs more room is cut
    // off there.
    int bottom = EdgeClearOfWindows(left, right, flow.Bottom() + Pad(), L.bar.top - 4);
    L.box = {left, top, right, std::max<LONG>(bottom, L.titleBar.bottom + Pad())};

    // A radio alone on its rows takes the whole width, and nothing of a
    // choice lies outside the box.
    RECT inner{L.box.left + 1, L.titleBar.bottom, L.box.right - 1, L.box.bottom - 1};
    for (size_t i = 0; i < L.choices.size(); ++i) {
        auto& c = L.choices[i];
        if (c.kind == BubbleTarget::Radio) {
            bool alone = true;
            // Two choices share rows if their hit areas overlap in height. Then neither is
            // widened, since it would cover the other.
            for (size_t j = 0; j < L.choices.size() && alone; ++j)
                if (j != i && L.choices[j].hit.top < c.hit.bottom && L.choices[j].hit.bottom > c.hit.top) alone = false;
            if (alone) {
                c.hit.left = inner.left + 1;
                c.hit.right = inner.right - 1;
            }
        }
        // A choice wholly below the box ends with its bottom at or above its top, which no point
        // can hit; drawing and BubbleTargets skip such a choice too.
        c.hit = {std::max(c.hit.left, inner.left), std::max(c.hit.top, inner.top), std::min(c.hit.right, inner.right),
                 std::min(c.hit.bottom, inner.bottom)};
    }

    int n = int(shown.size());
    for (int i = 0; i + 1 < n; ++i) {
        RECT r = L.box;
        // Each older box lies 6 pixels further down than the next newer one. With three bubbles
        // the oldest is moved by 12 and the middle one by 6.
        OffsetRect(&r, 0, (n - 1 - i) * 6);
        L.older.push_back(r);
    }

    // The keys start on the checked choice, else the first.
    L.focus = L.state.focus;
    // A saved focus that is missing or past the end is replaced for this layout only; nothing is
    // written back to the tray.
    if (L.focus < 0 || size_t(L.focus) >= L.choices.size()) {
        L.focus = L.choices.empty() ? -1 : 0;
        for (size_t i = 0; i < L.choices.size(); ++i)
            if (L.choices[i].checked) {
                L.focus = int(i);
                break;
            }
    }
    // Needs the state, the soft keys and the bar, all filled in above.
    LayoutMenu(&L, width, &fonts);
    return L;
}

std::vector<BubbleTarget> BubbleTargets() {
    Size size = Current();
    BubbleLayout L = LayoutBubbles(size.width, size.height);
    std::vector<BubbleTarget> out;
    if (!L.shown) return out;
    for (size_t i = 0; i < L.choices.size(); ++i) {
        const auto& c = L.choices[i];
        // Choices cut away by the box can't be tapped, so they aren't reported.
        if (c.hit.right <= c.hit.left || c.hit.bottom <= c.hit.top) continue;
        BubbleTarget t;
        t.kind = c.kind;
        t.rect = c.hit;
        t.label = c.label;
        if (c.kind == BubbleTarget::Radio)
            t.value = L.doc.forms[size_t(c.form)].fields[size_t(c.field)].options[size_t(c.option)];
        else
            t.value = L.doc.links[size_t(c.link)];
        t.checked = c.checked;
        // While a menu is open the focus is with its rows, so no choice reports it.
        t.focused = int(i) == L.focus && L.rows.empty();
        out.push_back(t);
    }
    for (int k = 0; k < 2; ++k) {
        if (!L.keyView[k].present) continue;
        BubbleTarget t;
        t.kind = BubbleTarget::SoftKey;
        t.rect = L.keys[k];
        t.label = L.keyView[k].title;
        out.push_back(t);
    }
    for (size_t r = 0; r < L.rows.size(); ++r) {
        // Greyed rows and those with a submenu are reported as well; only separators are left out.
        if (L.rows[r].separator) continue;
        BubbleTarget t;
        t.kind = BubbleTarget::MenuItem;
        t.rect = L.rows[r].r;
        t.label = L.rows[r].text;
        t.value = std::to_wstring(L.rows[r].command);
        // hot counts separators too, so it is compared with the row's own index and not with a
        // place in out.
        t.focused = int(r) == L.state.hot;
        out.push_back(t);
    }
    return out;
}

}  // namespace device::screen
