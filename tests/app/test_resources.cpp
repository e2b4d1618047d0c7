// The installed resource modules and help file: every identifier the
// program and the service use, their limits, the notification's choices,
// and layouts whose texts fit on the screen in both orientations.
#include <cwchar>
#include <fstream>
#include <map>
#include <sstream>

#include "app_fixture.h"
#include "device_res.h"
#include "device_screen.h"
#include "device_tray.h"
#include "wingdi.h"

namespace {

using device::res::DialogTemplate;

// Loads the installed resource modules afresh for each test and holds them against the numeric
// identifiers and limits listed here. Strings, the menu and dialogs come from language_, the menu
// bar and icons from own_, and two length-limited strings from corvel_. The tests look things up
// by number, so renumbering a resource means changing the matching literal here too. The layout
// test measures real text in pixels, so a longer wording, another font or a moved control can each
// make it fail.
class ResourceTest : public AppTest {
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests use the three
    // handles without checking them again.
    void SetUp() override {
        AppTest::SetUp();
        language_ = device::res::LoadModule(L"\\Windows\\Fixora.0409.xml");
        own_ = device::res::LoadModule(L"\\Windows\\Fixora.xml");
        corvel_ = device::res::LoadModule(L"\\Windows\\Corvel.0409.xml");
        ASSERT_NE(language_, nullptr);
        ASSERT_NE(own_, nullptr);
        ASSERT_NE(corvel_, nullptr);
    }
    // A missing identifier is recorded here but does not stop the test. The caller may go on with
    // an empty string, which would pass an upper length limit, so this check is what catches the
    // absence.
    std::wstring String(HINSTANCE module, UINT id) {
        std::wstring s;
        EXPECT_TRUE(device::res::FindString(module, id, &s)) << "string " << id;
        return s;
    }
    // UTF-16 units, as the platform counts them.
    static size_t Units(const std::wstring& s) {
        size_t n = 0;
        // A character above 0xFFFF takes a surrogate pair in UTF-16, so one "A" followed by one
        // such character counts 1 + 2 = 3.
        for (wchar_t c : s) n += c > 0xFFFF ? 2 : 1;
        return n;
    }
    static std::vector<int> Ids(const DialogTemplate& t) {
        std::vector<int> ids;
        for (const auto& item : t.items) ids.push_back(item.id);
        return ids;
    }
    // If the file cannot be opened the result is an empty string, and the caller's anchor searches
    // then fail.
    std::string HelpFile() {
        std::string host;
        EXPECT_TRUE(device::MapPath(L"\\Windows\\Fixora.htm", &host));
        std::ifstream in(host);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    HINSTANCE language_ = nullptr, own_ = nullptr, corvel_ = nullptr;
};

TEST_F(ResourceTest, EveryIdentifierWithItsLimits) {
    EXPECT_EQ(String(language_, 0xE000), L"Fixora");
    for (UINT id : {301u, 302u, 129u, 130u, 132u, 134u, 136u, 138u, 140u, 143u})
        EXPECT_FALSE(String(language_, id).empty()) << id;
    EXPECT_LE(Units(String(language_, 144)), 399u);
    EXPECT_LE(Units(String(language_, 149)), 63u);
    // The limit above would accept an empty text, so emptiness is ruled out separately.
    EXPECT_FALSE(String(language_, 149).empty());
    EXPECT_LE(Units(String(corvel_, 106)), 40u);
    EXPECT_LE(Units(String(corvel_, 107)), 240u);

    // Formats: only integer conversions, as many as the code passes (163
    // takes its 0 and the minutes but shows neither: no count of minutes
    // reads right at 0 while the data is still valid).
    struct Format {
        UINT id;
        int ints;
    } formats[] = {{137, 1}, {157, 2}, {158, 2}, {159, 2}, {161, 2}, {163, 0}};
    // Walks each format by hand: "%02d:%d" skips the digits 0 and 2, meets d, then meets the
    // second d, giving 2. Only digits and dots are skipped, so a flag such as "-" or a length
    // prefix such as "l" is reported as a wrong conversion.
    for (const auto& f : formats) {
        std::wstring s = String(language_, f.id);
        int conversions = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            if (s[i] != L'%') continue;
            size_t j = i + 1;
            while (j < s.size() && (std::iswdigit(wint_t(s[j])) || s[j] == L'.')) ++j;
            // A percent sign at the very end has no conversion letter to judge.
            ASSERT_LT(j, s.size()) << f.id;
            if (s[j] == L'%') {
                // "%%" prints one percent sign and takes no argument. Moving to the second sign
                // keeps it from being read as the start of another conversion.
                i = j;
                continue;
            }
            // The arguments are plain integers; a string conversion, for example, would take one
            // for a pointer.
            EXPECT_EQ(s[j], L'd') << "string " << f.id << " converts %" << char(s[j]);
            ++conversions;
            i = j;
        }
        EXPECT_EQ(conversions, f.ints) << f.id;
    }
    WCHAR out[128];
    // Surplus arguments to a format are evaluated and ignored, so passing two values to a text
    // without conversions is well defined.
    std::swprintf(out, 128, String(language_, 163).c_str(), 0, 17);
    EXPECT_GT(std::wcslen(out), 0u);
    EXPECT_EQ(std::wcspbrk(out, L"0123456789%"), nullptr) << device::ToUtf8(out);
    // Two different digits, so that each argument can be recognised in the output.
    std::swprintf(out, 128, String(language_, 161).c_str(), 3, 5);
    EXPECT_NE(std::wcsstr(out, L"3"), nullptr);
    EXPECT_NE(std::wcsstr(out, L"5"), nullptr);

    // The menu and the menu bar.
    HMENU menu = LoadMenuW(language_, MAKEINTRESOURCEW(128));
    ASSERT_NE(menu, nullptr);
    HMENU sub = GetSubMenu(menu, 0);
    ASSERT_NE(sub, nullptr);
    std::vector<UINT> commands;
    for (int i = 0; i < GetMenuItemCount(sub); ++i) commands.push_back(GetMenuItemID(sub, i));
    // Searched by command, not position, so the menu's items may be reordered or added to.
    EXPECT_NE(std::find(commands.begin(), commands.end(), 32771u), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), 32772u), commands.end());
    // Destroying the menu also destroys its submenu, so sub must not be used after this; the
    // commands were copied out before.
    DestroyMenu(menu);
    device::res::MenuBarTemplate bar;
    ASSERT_TRUE(device::res::FindMenuBar(own_, 128, &bar));
    // Fatal, because the lines below index both buttons.
    ASSERT_EQ(bar.buttons.size(), 2u);
    EXPECT_EQ(bar.buttons[0].command, 0xE100u);
    EXPECT_EQ(bar.buttons[0].labelString, 301u);
    EXPECT_EQ(bar.buttons[1].command, 402u);
    EXPECT_EQ(bar.buttons[1].labelString, 302u);
    EXPECT_EQ(bar.buttons[1].subMenu, 0);

    // Icons, and the pictures they name are installed.
    for (UINT id : {128u, 151u}) {
        device::res::ImageInfo icon;
        ASSERT_TRUE(device::res::FindIcon(own_, id, &icon)) << id;
        std::string host;
        ASSERT_TRUE(device::MapPath(icon.file, &host));
        EXPECT_TRUE(std::filesystem::exists(host)) << device::ToUtf8(icon.file);
    }

    // Templates and the controls the code touches.
    std::map<UINT, std::vector<int>> controls = {
        {101, {205, 206, 208, 209, 210, 211}},
        {146, {205, 206, 208, 209, 210, 211}},
        {131, {1001, 1002, 1015, 204, 1013}},
        {139, {1000, 1006, 1007}},
        {147, {1000}},
    };
    for (const auto& [id, want] : controls) {
        DialogTemplate t;
        ASSERT_TRUE(device::res::FindDialog(language_, id, &t)) << id;
        std::vector<int> have = Ids(t);
        for (int c : want) EXPECT_NE(std::find(have.begin(), have.end(), c), have.end()) << id << ": " << c;
    }

    std::string help = HelpFile();
    // The match is on the literal text with double quotes, so an anchor written with other quoting
    // would not be found.
    for (const char* anchor : {"useGPS", "GPSintro"})
        EXPECT_NE(help.find(std::string("name=\"") + anchor + "\""), std::string::npos) << anchor;
}

TEST_F(ResourceTest, NotificationOffersTheThreeChoices) {
    device::tray::HtmlChoices choices = device::tray::ParseHtml(String(language_, 144));
    std::vector<std::wstring> all = choices.links;
    // A choice may be a link or a form entry. Both are pooled, so a marker that appears once in
    // each counts 2 and fails.
    all.insert(all.end(), choices.formChoices.begin(), choices.formChoices.end());
    for (const wchar_t* marker : {L"1987", L"1988", L"1989"}) {
        int n = 0;
        for (const auto& c : all)
            if (c.find(marker) != std::wstring::npos) ++n;
        EXPECT_EQ(n, 1) << device::ToUtf8(marker);
    }
    // The OK soft key submits the form as it stands: update now.
    EXPECT_NE(choices.defaultSubmission.find(L"1987"), std::wstring::npos);
}

// Each text in its control's rectangle, in the font it is drawn with,
// word-wrapped where the control wraps; and each control on the screen.
TEST_F(ResourceTest, TextsFitTheirControlsInBothOrientations) {
    struct Screen {
        int width, height;
    } screens[] = {{240, 320}, {320, 240}};
    const int bar = device::screen::MenuBarHeight();
    HDC dc = CreateCompatibleDC(nullptr);
    ASSERT_NE(dc, nullptr);
    // DT_CALCRECT only measures. The width is the wrapping limit, yet a single word wider than it
    // still widens the result, so width is checked along with height. The previous font is
    // selected back because a font must not be deleted while a device context holds it.
    auto fits = [&](HFONT font, const std::wstring& text, RECT r, bool wrap) {
        HGDIOBJ old = SelectObject(dc, font);
        RECT calc{0, 0, r.right - r.left, 0};
        DrawTextW(dc, text.c_str(), -1, &calc, DT_CALCRECT | (wrap ? DT_WORDBREAK : DT_SINGLELINE));
        SelectObject(dc, old);
        return calc.right <= r.right - r.left && calc.bottom <= r.bottom - r.top;
    };
    // Templates are in dialog units. Right and bottom are summed before the conversion, so the
    // edges themselves are converted.
    auto pixels = [](const device::res::DialogItem& item) {
        RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
        MapDialogRect(nullptr, &r);
        return r;
    };
    const int dpi = device::screen::Dpi();
    // A negative height asks for character height, and 36, half of 72, rounds to the nearest
    // pixel: at 96 dpi (768 + 36) / 72 gives 11, where plain division would give 10. The positive
    // 14 below asks for cell height instead.
    HFONT dialogFont = CreateFontW(-((8 * dpi + 36) / 72), 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    HFONT viewNormal = CreateFontW(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
    HFONT viewBold = CreateFontW(14, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");

    // The texts the view paints or sets, at their longest.
    WCHAR longest[64];
    std::swprintf(longest, 64, String(language_, 161).c_str(), 99, 23);
    // Maps a control to its font and the texts it may show; each text must fit on its own, not all
    // together.
    std::map<int, std::pair<HFONT, std::vector<std::wstring>>> viewTexts = {
        {205, {viewNormal, {String(language_, 132)}}},
        {208, {viewBold, {String(language_, 136)}}},
        {210, {viewBold, {String(language_, 140)}}},
        {209, {viewNormal, {String(language_, 130), L"12/31/2026 10:59:59 PM"}}},
        {211, {viewNormal, {String(language_, 138), longest}}},
    };

    for (const auto& s : screens) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height));
        for (UINT form : {101u, 146u}) {
            DialogTemplate t;
            ASSERT_TRUE(device::res::FindDialog(language_, form, &t));
            // True for 101 on 240x320 and for 146 on 320x240. The other pairings skip only the
            // screen bounds; their texts are still measured.
            bool used = (form == 101) == (s.width <= s.height);
            for (const auto& item : t.items) {
                RECT r = pixels(item);
                if (used) {
                    EXPECT_LE(r.right, s.width) << form << ": " << item.id;
                    EXPECT_LE(r.bottom, s.height - bar) << form << ": " << item.id;
                }
                auto it = viewTexts.find(item.id);
                if (it == viewTexts.end()) continue;
                for (const auto& text : it->second.second) {
                    // A control without WS_VISIBLE only marks the place where the view paints in
                    // its own font. A visible one draws itself in the dialog font, and must fit in
                    // the view's normal font as well.
                    bool painted = !(item.style & WS_VISIBLE);
                    HFONT font = painted ? it->second.first : dialogFont;
                    EXPECT_TRUE(fits(font, text, r, true))
                        << form << ": " << item.id << " '" << device::ToUtf8(text) << "'";
                    if (!painted) {
                        EXPECT_TRUE(fits(viewNormal, text, r, true)) << form << ": " << item.id;
                    }
                }
            }
        }
        for (UINT id : {131u, 139u, 147u}) {
            DialogTemplate t;
            ASSERT_TRUE(device::res::FindDialog(language_, id, &t));
            RECT d{t.x, t.y, t.x + t.cx, t.y + t.cy};
            MapDialogRect(nullptr, &d);
            // The options dialog covers the screen; the progress and failure
            // dialogs are trimmed to the screen's width when they open, so
            // only their controls must be on it.
            if (id != 131) {
                EXPECT_LE(d.bottom, s.height - bar) << id;
                for (const auto& item : t.items) EXPECT_LE(pixels(item).right, s.width) << id << ": " << item.id;
            }
            for (const auto& item : t.items) {
                if (item.text.empty()) continue;
                RECT r = pixels(item);
                // The button's kind is in the low four bits of its style, so the other bits are
                // masked off before comparing.
                bool check = item.className == L"BUTTON" && (item.style & 0xF) == BS_AUTOCHECKBOX;
                // The box and its gap take room from the label: 13 + 4 = 17 pixels at 96 dpi, 26 +
                // 4 = 30 at 192.
                if (check) r.left += 13 * dpi / 96 + 4;
                // Only static texts may run over several lines; the label of a button or check box
                // has to fit on one.
                bool wrap = item.className == L"STATIC";
                EXPECT_TRUE(fits(dialogFont, item.text, r, wrap))
                    << id << ": " << item.id << " '" << device::ToUtf8(item.text) << "'";
            }
        }
    }
    DeleteObject(dialogFont);
    DeleteObject(viewNormal);
    DeleteObject(viewBold);
    DeleteDC(dc);
}

}  // namespace
