// The help viewer: its page reader on a table of pages (hostile ones too),
// and the viewer itself as a process on a device, started the way a
// program starts help, scrolled to the anchor, dragged by the stylus,
// following a link and closed by its soft key.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "device.h"
#include "device_screen.h"
#include "device_user.h"
#include "gdisurface.h"
#include "htmlpage.h"
#include "temp_device.h"
#include "wait_for.h"
#include "winbase.h"

namespace {

namespace fs = std::filesystem;
using peghelp::BlockKind;
using peghelp::Page;

// A page as text: one line per block, "kind[level] marker: runs", a run
// as its text with *bold*, /italic/ and [text->target] for links.
std::string Describe(const Page& p) {
    std::string out;
    for (const auto& b : p.blocks) {
        // The kind's numeric value picks the name, so this table must keep the order of
        // BlockKind's enumerators.
        const char* kinds[] = {"p", "h", "li", "hr", "pre"};
        out += kinds[int(b.kind)];
        // Level 0 prints nothing, so a paragraph is plain "p" while an item in a nested list is
        // "li2".
        if (b.level) out += std::to_string(b.level);
        if (!b.marker.empty()) out += " " + device::ToUtf8(b.marker);
        out += ":";
        for (const auto& r : b.runs) {
            if (r.lineBreak) {
                out += "|";
                continue;
            }
            std::string t = device::ToUtf8(r.text);
            if (r.bold) t = "*" + t + "*";
            if (r.italic) t = "/" + t + "/";
            if (!r.link.empty()) t = "[" + t + "->" + device::ToUtf8(r.link) + "]";
            out += t;
        }
        out += "\n";
    }
    return out;
}

TEST(HelpPage, ReadsTheSubsetAHelpFileUses) {
    struct {
        const char* name;
        const char* html;
        const char* blocks;
    } cases[] = {
        {"headings and paragraphs", "<h1>Title</h1><p>One\n  two\tthree</p><h3>Sub</h3>",
         "h1:*Title*\np:One two three\nh3:*Sub*\n"},
        {"bold and italic", "<p>a <b>bold</b> and <strong><em>both</em></strong></p>", "p:a *bold* and /*both*/\n"},
        {"lists", "<ul><li>x<ol><li>y</li><li>z</li></ol></li></ul>", "li1 •:x\nli2 1.:y\nli2 2.:z\n"},
        {"links", "<p><a href='#here'>in</a> <a href='Help.HTM#there'>self</a> <a href='other.htm#x'>out</a></p>",
         "p:[in->here] [self->there] out\n"},
        {"breaks, rules, pre", "<p>a<br>b</p><hr><pre>x  y\nz</pre>", "p:a|b\nhr:\npre:x  y|z\n"},
        {"entities and unclosed tags", "<p>caf&eacute; &amp; <b>tea<p>next", "p:café & *tea*\np:next\n"},
        {"what is not shown",
         "<head><title> The  title </title><style>p{}</style></head><script>x()</script><p>shown</p>", "p:shown\n"},
        {"tables", "<table><tr><td>a</td><td>b</td></tr><tr><th>c</th></tr></table>", "p:a b\np:*c*\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Page p;
        std::string error;
        ASSERT_TRUE(peghelp::ReadPage(c.html, L"help.htm", &p, &error)) << error;
        EXPECT_EQ(Describe(p), c.blocks);
    }
    Page p;
    std::string error;
    ASSERT_TRUE(
        peghelp::ReadPage("<title>T</title><p>a</p><h2><a name='n1'>x</a></h2><p id='n2'>y</p>", L"x.htm", &p, &error));
    EXPECT_EQ(p.title, L"T");
    EXPECT_EQ(p.anchors.at(L"n1"), 1u);
    EXPECT_EQ(p.anchors.at(L"n2"), 2u);
}

TEST(HelpPage, HostileFilesCostLittleAndGiveWhatCanBeRead) {
    auto timed = [](const std::string& html, Page* p) {
        std::string error;
        auto t0 = std::chrono::steady_clock::now();
        bool ok = peghelp::ReadPage(html, L"h.htm", p, &error);
        // Reading may fail here, but a refusal must come with a reason.
        EXPECT_TRUE(ok || !error.empty());
        return std::make_pair(ok, std::chrono::steady_clock::now() - t0);
    };
    // Nesting deeper than the parser's bound is cut (or refused), in
    // linear time, never followed down the stack.
    for (const char* tag : {"<div>", "<div><b>", "<ul><li>", "<table><tr><td>"}) {
        SCOPED_TRACE(tag);
        std::string deep;
        for (int i = 0; i < 150000; ++i) deep += tag;
        deep += "bottom";
        Page p;
        // Only the time counts; whether the page was read is ignored, since cutting and refusing
        // are both allowed.
        EXPECT_LT(timed(deep, &p).second, std::chrono::seconds(5));
    }
    Page p;

    std::string garbage;
    // Each byte is the one before plus 138, modulo 251 (0, 138, 25, ...), so the text runs through
    // every value from 0 to 250, zero bytes, angle brackets and broken UTF-8 among them, and is
    // the same on each run.
    for (int i = 0; i < 200000; ++i) garbage += char((i * 7919) % 251);
    EXPECT_TRUE(timed(garbage, &p).first);
    // The bytes are two that UTF-8 never uses, a lead byte followed by a bracket, and a three-byte
    // sequence cut short by the tag. The link and the anchor both have empty names, and the loop
    // below checks that no link comes of them.
    EXPECT_TRUE(timed("<p>\xff\xfe\xc3(\xe2\x82</p><a href='#'>x</a><a name=''>", &p).first);
    for (const auto& b : p.blocks)
        for (const auto& r : b.runs) EXPECT_TRUE(r.link.empty());

    std::string error;
    // One byte over the limit is refused outright, and so is an empty file.
    EXPECT_FALSE(peghelp::ReadPage(std::string(peghelp::kMaxFileBytes + 1, 'a'), L"h.htm", &p, &error));
    EXPECT_FALSE(peghelp::ReadPage("", L"h.htm", &p, &error));
    std::string many;
    // Too many blocks, unlike too many bytes, is no reason to refuse: the read succeeds and the
    // list stops at kMaxBlocks.
    for (int i = 0; i < 100000; ++i) many += "<p>x</p>";
    EXPECT_TRUE(peghelp::ReadPage(many, L"h.htm", &p, &error));
    EXPECT_LE(p.blocks.size(), peghelp::kMaxBlocks);
}

// --- The viewer on a device ---

constexpr COLORREF kLink = RGB(0, 0, 192);

class Viewer : public ::testing::Test {
protected:
    void SetUp() override {
        Install(PEGHELP_PATH, L"\\Windows\\peghelp.exe");
        Install(PEGHELP_RESOURCES, L"\\Windows\\peghelp.xml");
        // A long first part without links, then the anchor "second" with a
        // part full of links back to the top: where the blue is tells where
        // the page stands.
        std::string html = "<html><head><title>Test help</title></head><body><h1><a name='top'>Top</a></h1>";
        for (int i = 0; i < 40; ++i) html += "<p>Plain text of the first part, line " + std::to_string(i) + ".</p>";
        html += "<h2 id='second'>Second part</h2>";
        for (int i = 0; i < 20; ++i)
            html += "<p><a href='#top'>back to the top of this page " + std::to_string(i) + "</a></p>";
        html += "</body></html>";
        std::string host;
        ASSERT_TRUE(device::MapPath(L"\\Windows\\Test.htm", &host));
        std::ofstream(host) << html;
        device::screen::Current();
    }
    void TearDown() override {
        for (auto& p : procs_) {
            if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p.hProcess, 9);
            WaitForSingleObject(p.hProcess, 5000);
            CloseHandle(p.hProcess);
            CloseHandle(p.hThread);
        }
    }
    static void Install(const std::string& from, const std::wstring& to) {
        std::string host;
        ASSERT_TRUE(device::MapPath(to, &host));
        fs::copy_file(from, host, fs::copy_options::overwrite_existing);
        fs::permissions(host, fs::perms::owner_all, fs::perm_options::add);
    }
    // As the program starts help: a bare image name and the command line.
    PROCESS_INFORMATION Start(const std::wstring& cmd) {
        PROCESS_INFORMATION pi{};
        std::wstring line = cmd;
        EXPECT_TRUE(
            CreateProcessW(L"peghelp.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
        procs_.push_back(pi);
        return pi;
    }
    static bool ViewerWindow(DWORD pid, device::user::WindowInfo* out) {
        for (const auto& w : device::user::ListWindows())
            if (w.className == L"PegHelp" && w.pid == pid && w.visible) {
                *out = w;
                return true;
            }
        return false;
    }
    int Devicectl(const std::string& args) {
        std::string cmd = std::string(DEVICECTL_PATH) + " --root " + dev_.root() + " " + args + " >/dev/null 2>&1";
        int r = std::system(cmd.c_str());
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }
    // Rows of the screen between top and bottom with link blue on them.
    int BlueRows(int top, int bottom) {
        gdi::Surface s;
        std::string file = dev_.root() + "/shot.png", error;
        if (Devicectl("screenshot " + file) != 0 || !device::screen::ReadPng(file, &s, &error)) return -1;
        int rows = 0;
        for (int y = top; y < bottom && y < s.height; ++y) {
            bool blue = false;
            for (int x = 0; x < s.width && !blue; ++x) blue = gdi::ToColorRef(s.At(x, y)) == kLink;
            rows += blue;
        }
        return rows;
    }

    TempDevice dev_;
    std::vector<PROCESS_INFORMATION> procs_;
};

// The steps build on each other: each starts from the scroll position the one before left behind.
TEST_F(Viewer, OpensAtTheAnchorScrollsFollowsLinksAndClosesByItsSoftKey) {
    PROCESS_INFORMATION pi = Start(L"file:Test.htm#second");
    device::user::WindowInfo w;
    ASSERT_TRUE(WaitFor([&] { return ViewerWindow(pi.dwProcessId, &w); }));
    EXPECT_EQ(w.text, L"Test help");
    EXPECT_EQ(w.rect.right - w.rect.left, 240);
    EXPECT_EQ(w.rect.bottom - w.rect.top, 320);
    // Keys go to the window in front, so input has to wait for this.
    ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == w.hwnd; }));
    // At the anchor: the links fill the view below the heading.
    EXPECT_GT(BlueRows(60, 294), 20);

    // The stylus drags the page down: the first part comes back into view.
    ASSERT_EQ(Devicectl("press 120 60"), 0);
    ASSERT_EQ(Devicectl("move 120 150"), 0);
    ASSERT_EQ(Devicectl("move 120 290"), 0);
    ASSERT_EQ(Devicectl("release 120 290"), 0);
    EXPECT_TRUE(WaitFor([&] { return BlueRows(26, 200) == 0; }, 3000)) << "230 pixels up the page";
    EXPECT_GT(BlueRows(200, 294), 0);

    // The down key scrolls back; a tap on a link goes to the top anchor.
    for (int i = 0; i < 16; ++i) ASSERT_EQ(Devicectl("key down"), 0);
    int linkRow = -1;
    ASSERT_TRUE(WaitFor([&] { return BlueRows(40, 80) > 0; }, 3000));
    // Each probe looks at a single row, and the first with blue on it ends the search.
    for (int y = 40; y < 80 && linkRow < 0; ++y)
        if (BlueRows(y, y + 1) > 0) linkRow = y;
    ASSERT_GE(linkRow, 0);
    // The tap lands three pixels above the first blue row found, so the link must answer there
    // too. Which link is hit does not matter, as all of them lead to the top.
    ASSERT_EQ(Devicectl("tap 40 " + std::to_string(linkRow - 3)), 0);
    EXPECT_TRUE(WaitFor([&] { return BlueRows(26, 294) == 0; }, 3000)) << "at the top: no link in view";

    // A second start hands its page to this viewer and ends.
    PROCESS_INFORMATION second = Start(L"file:Test.htm#second");
    ASSERT_EQ(WaitForSingleObject(second.hProcess, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(WaitFor([&] { return BlueRows(60, 294) > 20; }, 3000));
    int viewers = 0;
    for (const auto& x : device::user::ListWindows()) viewers += x.className == L"PegHelp";
    EXPECT_EQ(viewers, 1);

    ASSERT_EQ(Devicectl("key softkey1"), 0);
    ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    // Starting from 99 keeps a failed query from passing as exit code 0.
    DWORD code = 99;
    GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
}

TEST_F(Viewer, FilesItCannotShowGiveAMessageNotACrash) {
    struct {
        const wchar_t* cmd;
    } cases[] = {{L"file:Missing.htm#x"}, {L"file:..\\registry.db"}, {L"file:/etc/passwd"}, {L""}};
    std::string host;
    ASSERT_TRUE(device::MapPath(L"\\Windows\\Bad.htm", &host));
    std::ofstream(host) << std::string(peghelp::kMaxFileBytes + 10, '<');
    for (const auto& c : cases) {
        SCOPED_TRACE(device::ToUtf8(c.cmd));
        PROCESS_INFORMATION pi = Start(c.cmd);
        device::user::WindowInfo w;
        ASSERT_TRUE(WaitFor([&] { return ViewerWindow(pi.dwProcessId, &w); }));
        EXPECT_EQ(w.text, L"Help");
        ASSERT_TRUE(WaitFor([&] { return GetForegroundWindow() == w.hwnd; }));
        ASSERT_EQ(Devicectl("key softkey1"), 0);
        // The viewer must be gone before the next case, or that start would hand its page over and
        // never show a window of its own.
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    }
    // Exit code 2 answers a missing or unknown key name, 1 a known key that finds no window to go
    // to; every viewer has been closed by now.
    EXPECT_EQ(Devicectl("key"), 2);
    EXPECT_EQ(Devicectl("key escape"), 2);
    EXPECT_EQ(Devicectl("key help"), 1) << "nothing in front";
}

}  // namespace
