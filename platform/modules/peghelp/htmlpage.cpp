// Reading a help page with libxml2's HTML parser: a real, tolerant parser
// whose tree depth is bounded (256 levels), with no network and no DTD.
// The tree becomes blocks of styled runs.
#include "htmlpage.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <cwctype>

namespace peghelp {

namespace {

// libxml2 hands out UTF-8; anything that is not is dropped.
std::wstring Wide(const xmlChar* s) {
    std::wstring out;
    if (s == nullptr) return out;
    const unsigned char* p = s;
    while (*p != 0) {
        unsigned c = *p;
        // The lead byte's top bits give the number of bytes that follow: 110 means one, 1110 two,
        // 11110 three. A stray continuation byte or any other value gives -1 and is skipped alone.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        if (extra < 0) {
            ++p;
            continue;
        }
        unsigned cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        ++p;
        bool ok = true;
        for (int i = 0; i < extra; ++i, ++p) {
            // The byte that breaks the sequence is not consumed, so decoding resumes at it. The
            // closing zero fails this test too, which keeps a cut-off sequence from running past
            // the end.
            if ((*p & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each following byte adds six bits: E2 80 99 starts as 2, becomes 0x80 and ends as
            // 0x2019, a right single quote.
            cp = (cp << 6) | (*p & 0x3F);
        }
        // Values above 0x10FFFF and the surrogate range are not characters and are left out.
        if (ok && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF)) out += wchar_t(cp);
    }
    return out;
}

std::wstring Lower(std::wstring s) {
    for (auto& c : s) c = wchar_t(std::towlower(wint_t(c)));
    return s;
}

// xmlGetProp returns a copy that has to be freed here. A missing attribute and an empty one both
// give an empty string.
std::wstring Attr(xmlNode* n, const char* name) {
    xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
    std::wstring s = Wide(v);
    if (v != nullptr) xmlFree(v);
    return s;
}

bool Is(xmlNode* n, const char* name) {
    return n->name != nullptr && xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

bool IsAny(xmlNode* n, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (Is(n, name)) return true;
    return false;
}

// Element saves this before it reads the children and puts it back afterwards, so nested tags add
// up and end where they close.
struct Style {
    bool bold = false;
    bool italic = false;
    std::wstring link;
};

struct List {
    bool ordered = false;
    int next = 1;
};

// Turns the tree into blocks in document order. current_ collects runs until a block element
// starts or ends, and Flush then moves it to the page. The page belongs to the caller and has to
// outlive the builder; Finish has to follow the last Walk, or the text still in current_ is lost.
class Builder {
public:
    Builder(const std::wstring& fileName, Page* page) : file_(Lower(fileName)), page_(page) {}

    void Walk(xmlNode* n, int depth) {
        for (; n != nullptr; n = n->next) {
            // Each level of the recursion tests this for itself, so once a limit is reached the
            // whole walk unwinds.
            if (page_->blocks.size() >= kMaxBlocks || chars_ >= kMaxTextChars) return;
            if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
                Text(Wide(n->content));
                continue;
            }
            // Comments and other node kinds are passed over. The depth test bounds the recursion
            // through Element; text at the deepest level is still read.
            if (n->type != XML_ELEMENT_NODE || depth > 300) continue;
            Element(n, depth);
        }
    }

    void Finish() {
        Flush();
        size_t last = page_->blocks.empty() ? 0 : page_->blocks.size() - 1;
        // An anchor holds the index of the block that comes next. One at the end of the page has
        // none after it: with 5 blocks it holds 5 and is moved to 4. On a page without blocks it
        // becomes 0, which is no valid index.
        for (auto& [name, at] : page_->anchors) at = std::min(at, last);
    }

private:
    // Handles one element: first those that return without a walk through their children, then
    // style, block kind and list state for the children, which are undone in the end.
    void Element(xmlNode* n, int depth) {
        if (IsAny(n, {"script", "style", "noscript", "template", "iframe", "object", "head"})) {
            if (Is(n, "head")) Head(n->children);
            return;
        }
        if (Is(n, "title")) {
            if (page_->title.empty()) page_->title = Collapse(Wide(xmlNodeGetContentSafe(n)));
            return;
        }
        std::wstring id = Attr(n, "id");
        if (!id.empty()) Anchor(id);
        if (Is(n, "a")) {
            std::wstring name = Attr(n, "name");
            if (!name.empty()) Anchor(name);
        }
        if (Is(n, "br")) {
            Run r;
            r.lineBreak = true;
            current_.runs.push_back(r);
            // White space after the break then does not begin a new pending space.
            atLineStart_ = true;
            return;
        }
        if (Is(n, "hr")) {
            // Closes the text gathered so far, so that the rule comes after it.
            Flush();
            Block b;
            b.kind = BlockKind::Rule;
            page_->blocks.push_back(b);
            return;
        }
        Style saved = style_;
        if (IsAny(n, {"b", "strong", "th", "dt"})) style_.bold = true;
        if (IsAny(n, {"i", "em", "cite", "var"})) style_.italic = true;
        if (Is(n, "a")) {
            std::wstring href = Attr(n, "href");
            std::wstring target;
            // Only links within this page count: "#top" gives "top", and so does "Page.htm#top" if
            // the file is page.htm, in any case. A link to another file, or a bare "#", leaves the
            // text unlinked.
            if (!href.empty() && href[0] == L'#')
                target = href.substr(1);
            else if (size_t hash = href.find(L'#'); hash != std::wstring::npos && Lower(href.substr(0, hash)) == file_)
                target = href.substr(hash + 1);
            if (!target.empty()) style_.link = target;
        }

        int heading = 0;
        // Accepts exactly h1 to h6; the test for the closing zero rejects longer names that begin
        // the same way.
        if (n->name != nullptr && (n->name[0] == 'h' || n->name[0] == 'H') && n->name[1] >= '1' && n->name[1] <= '6' &&
            n->name[2] == 0)
            heading = n->name[1] - '0';
        bool list = IsAny(n, {"ul", "ol", "dir", "menu"});
        bool block = heading != 0 || list ||
                     IsAny(n, {"p",       "div",  "li",      "dl",      "dt",     "dd",     "blockquote", "pre",
                               "table",   "tr",   "section", "article", "header", "footer", "nav",        "center",
                               "address", "form", "body",    "main",    "aside",  "figure", "caption",    "fieldset"});
        // Has to come before the kind, level and marker are set below, because Flush replaces
        // current_ with a fresh block.
        if (block) Flush();
        if (heading != 0) {
            current_.kind = BlockKind::Heading;
            current_.level = heading;
            style_.bold = true;
        } else if (Is(n, "li")) {
            current_.kind = BlockKind::ListItem;
            // The level is the number of open lists, and at least 1 for an item outside any list.
            current_.level = std::max<int>(1, int(lists_.size()));
            if (!lists_.empty() && lists_.back().ordered)
                current_.marker = std::to_wstring(lists_.back().next++) + L".";
            else
                current_.marker = L"\u2022";
        } else if (Is(n, "pre")) {
            current_.kind = BlockKind::Preformatted;
        } else if (Is(n, "dd") || Is(n, "blockquote")) {
            // Uses the list item's kind at level 1 but sets no marker.
            current_.kind = BlockKind::ListItem;
            current_.level = 1;
        }
        // Pushed only now, after the list's own block handling, so that the items inside count it
        // in their level.
        if (list) lists_.push_back(List{Is(n, "ol"), 1});
        bool wasPre = pre_;
        if (Is(n, "pre")) pre_ = true;
        // A row is one block, so its cells need a space between them; the first cell finds no runs
        // and gets none.
        if (IsAny(n, {"td", "th"}) && !current_.runs.empty()) Text(L" ");

        Walk(n->children, depth + 1);

        pre_ = wasPre;
        if (list) lists_.pop_back();
        if (block) Flush();
        style_ = saved;
    }

    // Only the title counts in the head.
    void Head(xmlNode* n) {
        for (; n != nullptr; n = n->next)
            if (n->type == XML_ELEMENT_NODE && Is(n, "title") && page_->title.empty())
                page_->title = Collapse(Wide(xmlNodeGetContentSafe(n)));
    }

    // The returned pointer belongs to the tree, so it must not be freed and ends with the
    // document. Null means no text child, which Wide turns into an empty string.
    static const xmlChar* xmlNodeGetContentSafe(xmlNode* n) {
        // The first text child is enough for a title.
        for (xmlNode* c = n->children; c != nullptr; c = c->next)
            if (c->type == XML_TEXT_NODE) return c->content;
        return nullptr;
    }

    // Writes a space only when another character follows, so both ends come out trimmed: "  Help
    // \n Topics " becomes "Help Topics". The result is cut to 200 characters.
    static std::wstring Collapse(const std::wstring& s) {
        std::wstring out;
        bool space = false;
        for (wchar_t c : s) {
            if (std::iswspace(wint_t(c))) {
                space = !out.empty();
                continue;
            }
            if (space) out += L' ';
            space = false;
            out += c;
        }
        return out.substr(0, 200);
    }

    void Anchor(const std::wstring& name) {
        // The number of finished blocks is the index that the next one will get. The size test
        // bounds the map on pages full of ids.
        if (page_->anchors.size() < kMaxBlocks) page_->anchors.emplace(name, page_->blocks.size());
    }

    // Within pre, spaces are kept, a tab becomes one space and each newline a line break run.
    // Elsewhere any stretch of white space, even across several text nodes, shrinks to one space,
    // held back until a visible character follows.
    void Text(const std::wstring& raw) {
        std::wstring text;
        if (pre_) {
            for (wchar_t c : raw) {
                if (c == L'\n') {
                    Append(text);
                    text.clear();
                    Run r;
                    r.lineBreak = true;
                    current_.runs.push_back(r);
                    continue;
                }
                text += c == L'\t' ? L' ' : c;
            }
            Append(text);
            return;
        }
        for (wchar_t c : raw) {
            if (std::iswspace(wint_t(c))) {
                if (!atLineStart_ && !pendingSpace_) {
                    pendingSpace_ = true;
                    spaceStyle_ = style_;
                }
                continue;
            }
            if (pendingSpace_) {
                // A space keeps the style it was written in.
                if (SameStyle(spaceStyle_, style_)) {
                    text += L' ';
                } else {
                    // The style cannot change within one call, so this space was left by an
                    // earlier one and text is still empty; appending directly keeps the order. In
                    // "one <b>two</b>" the space is written plain and "two" bold.
                    Style now = style_;
                    style_ = spaceStyle_;
                    Append(L" ");
                    style_ = now;
                }
                pendingSpace_ = false;
            }
            text += c;
            atLineStart_ = false;
        }
        Append(text);
    }

    static bool SameStyle(const Style& a, const Style& b) {
        return a.bold == b.bold && a.italic == b.italic && a.link == b.link;
    }

    void Append(const std::wstring& text) {
        if (text.empty()) return;
        // The min keeps the unsigned subtraction from wrapping. With 10 characters left, a text of
        // 25 keeps its first 10.
        size_t room = kMaxTextChars - std::min(chars_, kMaxTextChars);
        std::wstring t = text.substr(0, room);
        chars_ += t.size();
        if (!current_.runs.empty()) {
            Run& last = current_.runs.back();
            // Text in the same style extends the last run; a line break always separates, even
            // between equal styles.
            if (!last.lineBreak && last.bold == style_.bold && last.italic == style_.italic &&
                last.link == style_.link) {
                last.text += t;
                return;
            }
        }
        Run r;
        r.text = t;
        r.bold = style_.bold;
        r.italic = style_.italic;
        r.link = style_.link;
        current_.runs.push_back(std::move(r));
    }

    void Flush() {
        // Trailing blanks and breaks end nothing.
        while (!current_.runs.empty()) {
            Run& last = current_.runs.back();
            // Preformatted blocks keep their closing line breaks; in other kinds they are removed.
            if (last.lineBreak && current_.kind != BlockKind::Preformatted) {
                current_.runs.pop_back();
                continue;
            }
            while (!last.text.empty() && last.text.back() == L' ') last.text.pop_back();
            // A run that held only spaces is now empty and goes as well, so the loop looks at the
            // one before it.
            if (last.text.empty() && !last.lineBreak) {
                current_.runs.pop_back();
                continue;
            }
            break;
        }
        // A block with no runs left is not stored. Nested block elements flush several times, and
        // "<div><p>a</p></div>" still gives one block.
        if (!current_.runs.empty() && page_->blocks.size() < kMaxBlocks) page_->blocks.push_back(std::move(current_));
        current_ = Block();
        pendingSpace_ = false;
        atLineStart_ = true;
    }

    // Kept in lower case for the comparison with the file part of a link.
    std::wstring file_;
    Page* page_;
    Block current_;
    Style style_;
    // Has a meaning only while pendingSpace_ is set.
    Style spaceStyle_;
    std::vector<List> lists_;
    bool pre_ = false;
    bool pendingSpace_ = false;
    bool atLineStart_ = true;
    // Counts the text of the whole page, so Flush does not reset it.
    size_t chars_ = 0;
};

// Takes the place of libxml2's default handler, which prints messages to stderr.
void Quiet(void*, const char*, ...) {}

}  // namespace

// The page is emptied first, so after a failure the caller finds no old content. The error text is
// optional and is set only on failure.
bool ReadPage(const std::string& bytes, const std::wstring& fileName, Page* page, std::string* error) {
    *page = Page();
    if (bytes.size() > kMaxFileBytes) {
        if (error) *error = "the help file is larger than 1 MB";
        return false;
    }
    if (bytes.empty()) {
        if (error) *error = "the help file is empty";
        return false;
    }
    xmlSetGenericErrorFunc(nullptr, Quiet);
    htmlDocPtr doc = htmlReadMemory(bytes.data(), int(bytes.size()), nullptr, "UTF-8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING);
    if (doc == nullptr) {
        if (error) *error = "the help file cannot be read as HTML";
        return false;
    }
    Builder b(fileName, page);
    // Without a root element this gets null and the loop ends at once; the result is then an empty
    // page and still true.
    b.Walk(xmlDocGetRootElement(doc), 0);
    b.Finish();
    // The builder has copied all its text into the page, so the tree can go now, but not before
    // the walk is done.
    xmlFreeDoc(doc);
    return true;
}

}  // namespace peghelp
