// A help page laid out for a width: word-wrapped pieces of text in the
// page's fonts, the links' places and where each block starts.
#pragma once

#include <string>
#include <vector>

#include "htmlpage.h"
#include "windows.h"
#include "wingdi.h"

namespace peghelp {

struct Piece {
    RECT rect;  // page coordinates: 0 at the top of the page
    std::wstring text;
    int font = 0;  // index into Fonts
    bool link = false;
    std::wstring target;  // the anchor a tap on a link goes to
};

struct Rule {
    RECT rect;
};

struct Laid {
    std::vector<Piece> pieces;
    std::vector<Rule> rules;
    std::vector<int> blockTop;  // per block of the page
    int height = 0;
};

// The fonts a page uses, in pixels for the screen's dots per inch.
class Fonts {
public:
    explicit Fonts(int dpi);
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    // Body text: plain, bold, italic, bold italic; then headings 1 to 3+.
    static int Body(bool bold, bool italic) { return (bold ? 1 : 0) + (italic ? 2 : 0); }
    static int Heading(int level) { return 4 + std::min(std::max(level, 1), 3) - 1; }
    HFONT Get(int index) const { return fonts_[size_t(index)]; }
    int count() const { return int(fonts_.size()); }

private:
    std::vector<HFONT> fonts_;
};

Laid Layout(const Page& page, int width, const Fonts& fonts, int dpi);

}  // namespace peghelp
