// A help page as the viewer shows it: blocks of styled text read from an
// HTML file. Reading knows nothing of the screen, so that it can be tried
// (and fuzzed) on its own.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace peghelp {

struct Run {
    std::wstring text;  // white space already collapsed within the block
    bool bold = false;
    bool italic = false;
    std::wstring link;       // an anchor of this page a tap goes to; empty: none
    bool lineBreak = false;  // a <br>: the run is empty and ends the line
};

enum class BlockKind { Paragraph, Heading, ListItem, Rule, Preformatted };

struct Block {
    BlockKind kind = BlockKind::Paragraph;
    int level = 0;        // heading 1..6; list depth 1.. for list items
    std::wstring marker;  // list items: "•" or "3."
    std::vector<Run> runs;
};

struct Page {
    std::wstring title;
    std::vector<Block> blocks;
    // Anchor names (<a name>, any id) and the block they stand at.
    std::map<std::wstring, size_t> anchors;
};

// Limits that keep a hostile file from costing more than a help page.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kMaxBlocks = 20000;
constexpr size_t kMaxTextChars = 1 << 20;

// Reads a page; false with a reason for input that is no page at all (too
// large, empty, not parsed). Broken markup still gives what can be read.
// Links to "#name" and to "fileName#name" (the page's own file, compared
// without regard to case) are links; any other link is plain text.
bool ReadPage(const std::string& bytes, const std::wstring& fileName, Page* page, std::string* error);

}  // namespace peghelp
