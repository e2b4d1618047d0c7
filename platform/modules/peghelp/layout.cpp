// Laying a help page out: runs broken into words, words onto lines of the
// width, a word wider than a line broken between characters.
#include "layout.h"

#include <algorithm>

namespace peghelp {

// Turns a parsed page into text pieces and rules at fixed places for one width and one dpi. Layout
// carries a vertical position from block to block, splits each block's runs into words, and sets
// the words on lines with the sizes Measure reads from the same Fonts object. Pieces name their
// font by index, so whoever draws the result needs a Fonts set built in the same order and for the
// same dpi. All coordinates count from the top of the page; scrolling is left to the caller.
Fonts::Fonts(int dpi) {
    auto make = [&](int px, int weight, bool italic) {
        fonts_.push_back(CreateFontW(px * dpi / 96, 0, 0, 0, weight, italic, 0, 0, 0, 0, 0, 0, 0, L"Tahoma"));
    };
    // The order is a contract with Fonts::Body and Fonts::Heading, which compute these indices:
    // bold italic is 1 + 2 = 3, a level 1 heading is 4, and level 3 or deeper is 6.
    make(13, FW_NORMAL, false);
    make(13, FW_BOLD, false);
    make(13, FW_NORMAL, true);
    make(13, FW_BOLD, true);
    make(18, FW_BOLD, false);
    make(16, FW_BOLD, false);
    make(14, FW_BOLD, false);
}

Fonts::~Fonts() {
    for (HFONT f : fonts_)
        if (f != nullptr) DeleteObject(f);
}

namespace {

struct Word {
    std::wstring text;
    int font;
    bool link;
    std::wstring target;
    bool spaceBefore;
    bool breakBefore;  // a forced line break
};

class Measure {
public:
    explicit Measure(const Fonts& fonts) : fonts_(fonts), dc_(CreateCompatibleDC(nullptr)) {
        for (int i = 0; i < fonts.count(); ++i) {
            SelectObject(dc_, fonts.Get(i));
            TEXTMETRICW tm{};
            GetTextMetricsW(dc_, &tm);
            // At least 1, so that a font whose metrics cannot be read still moves the lines down.
            heights_.push_back(std::max<int>(1, tm.tmHeight));
        }
    }
    ~Measure() { DeleteDC(dc_); }
    int Width(const std::wstring& s, int font) {
        if (s.empty()) return 0;
        SelectObject(dc_, fonts_.Get(font));
        SIZE sz{0, 0};
        GetTextExtentPoint32W(dc_, s.c_str(), int(s.size()), &sz);
        return sz.cx;
    }
    int Height(int font) const { return heights_[size_t(font)]; }

private:
    const Fonts& fonts_;
    HDC dc_;
    std::vector<int> heights_;
};

}  // namespace

Laid Layout(const Page& page, int width, const Fonts& fonts, int dpi) {
    auto px = [&](int v) { return v * dpi / 96; };
    Measure m(fonts);
    Laid out;
    int margin = px(6);
    int y = px(6);
    for (const Block& block : page.blocks) {
        // Pushed before the rule's early continue, so that blockTop has one entry per block and
        // the block numbers in Page::anchors index it directly.
        out.blockTop.push_back(y);
        if (block.kind == BlockKind::Rule) {
            out.rules.push_back(Rule{{margin, y + px(3), width - margin, y + px(4)}});
            y += px(8);
            continue;
        }
        bool heading = block.kind == BlockKind::Heading;
        if (heading && y > px(6)) y += px(4);
        int indent = margin;
        if (block.kind == BlockKind::ListItem) indent += px(14) * std::min(block.level, 6);
        // However narrow the window, a line keeps px(20) of room.
        int right = std::max(indent + px(20), width - margin);

        // Words, each in its run's font.
        std::vector<Word> words;
        // Both flags outlive the run: a space ending one run still separates it from the next
        // run's first word, while runs that touch give words without a space. Breaks in a row
        // count as one.
        bool space = false, brk = false;
        for (const Run& r : block.runs) {
            if (r.lineBreak) {
                brk = true;
                space = false;
                continue;
            }
            int font = heading ? Fonts::Heading(block.level) : Fonts::Body(r.bold, r.italic);
            size_t i = 0;
            while (i < r.text.size()) {
                if (r.text[i] == L' ') {
                    space = true;
                    ++i;
                    continue;
                }
                size_t j = r.text.find(L' ', i);
                if (j == std::wstring::npos) j = r.text.size();
                words.push_back(Word{r.text.substr(i, j - i), font, !r.link.empty(), r.link, space, brk});
                space = brk = false;
                i = j;
            }
        }

        int x = indent, lineTop = y, lineHeight = 0;
        size_t lineStart = out.pieces.size();
        auto endLine = [&] {
            int h = lineHeight > 0 ? lineHeight : m.Height(0);
            // Every piece of the line shares its bottom.
            for (size_t k = lineStart; k < out.pieces.size(); ++k) {
                int ph = out.pieces[k].rect.bottom - out.pieces[k].rect.top;
                out.pieces[k].rect.top = lineTop + h - ph;
                out.pieces[k].rect.bottom = lineTop + h;
            }
            lineTop += h + px(1);
            x = indent;
            lineHeight = 0;
            lineStart = out.pieces.size();
        };
        if (block.kind == BlockKind::ListItem && !block.marker.empty()) {
            int w = m.Width(block.marker, 0);
            out.pieces.push_back(Piece{
                {indent - w - px(4), lineTop, indent - px(4), lineTop + m.Height(0)}, block.marker, 0, false, L""});
            // The marker hangs left of the indent and leaves x alone, so only this height tells
            // endLine's callers that the line is in use; an item without text still gets its line.
            lineHeight = m.Height(0);
        }
        for (const Word& w : words) {
            if (w.breakBefore && (x > indent || lineHeight > 0)) endLine();
            int h = m.Height(w.font);
            int spaceW = w.spaceBefore && x > indent ? m.Width(L" ", w.font) : 0;
            int ww = m.Width(w.text, w.font);
            // With indent 6, right 234 and x 200, a space of 4 and a word of 40 reach 244, so the
            // word starts the next line. At the indent nothing is gained by wrapping, hence the
            // second test.
            if (x + spaceW + ww > right && x > indent) {
                endLine();
                spaceW = 0;
            }
            if (ww > right - indent) {
                // A word longer than the line goes in pieces.
                size_t at = 0;
                while (at < w.text.size()) {
                    // At least one character is taken even if it is wider than the line; otherwise
                    // the loop would not advance.
                    size_t n = 1;
                    while (at + n < w.text.size() && m.Width(w.text.substr(at, n + 1), w.font) <= right - x) ++n;
                    std::wstring part = w.text.substr(at, n);
                    int pw = m.Width(part, w.font);
                    out.pieces.push_back(Piece{{x, lineTop, x + pw, lineTop + h}, part, w.font, w.link, w.target});
                    lineHeight = std::max(lineHeight, h);
                    at += n;
                    x += pw;
                    if (at < w.text.size()) endLine();
                }
                continue;
            }
            x += spaceW;
            // A link's space belongs to the link, so that its underline runs on.
            if (spaceW > 0 && w.link && !out.pieces.empty() && out.pieces.back().link &&
                out.pieces.back().target == w.target && size_t(out.pieces.size()) > lineStart) {
                // The earlier piece grows up to this word's start, which also makes the gap part
                // of the area a tap can hit.
                out.pieces.back().text += L" ";
                out.pieces.back().rect.right = x;
            }
            out.pieces.push_back(Piece{{x, lineTop, x + ww, lineTop + h}, w.text, w.font, w.link, w.target});
            lineHeight = std::max(lineHeight, h);
            x += ww;
        }
        if (x > indent || lineHeight > 0) endLine();
        y = lineTop + (heading ? px(3) : px(6));
    }
    out.height = y + px(6);
    return out;
}

}  // namespace peghelp
