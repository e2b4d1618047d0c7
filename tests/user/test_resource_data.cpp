// Dialog templates in the platform's binary form (FindResourceW and
// friends), read back the way a re-layout routine walks them, and moves of
// several windows as one change (DeferWindowPos).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "device_res.h"
#include "temp_device.h"
#include "user_support.h"

namespace {

// The first dialog mixes the cases a reader must tell apart: classes stored as ordinals, one that
// stays a name, a control without id, and text beyond 16-bit characters. The second leaves out
// DS_SETFONT.
const char kModule[] = R"(<resources>
  <dialog id="101" x="0" y="0" cx="160" cy="180" style="WS_CHILD|DS_SETFONT" caption="Form" font="Tahoma" size="8">
    <control id="205" class="STATIC" text="Label" x="4" y="6" cx="150" cy="12" style="SS_LEFT"/>
    <control id="206" class="button" text="Update" x="30" y="40" cx="100" cy="40" style="BS_PUSHBUTTON|WS_VISIBLE"/>
    <control id="151" class="STATIC" text="#151" x="4" y="90" cx="16" cy="16" style="SS_ICON|WS_VISIBLE"/>
    <control class="STATIC" text="Ünïcode 𝄞" x="4" y="110" cx="60" cy="10" style="SS_LEFT|WS_VISIBLE"/>
    <control id="300" class="msctls_progress32" text="" x="4" y="130" cx="120" cy="10" style="WS_VISIBLE"/>
    <control id="301" class="ListBox" text="" x="4" y="144" cx="120" cy="30" style="WS_VISIBLE"/>
  </dialog>
  <dialog id="146" x="2" y="3" cx="213" cy="120" style="WS_CHILD">
    <control id="7" class="EDIT" text="x" x="1" y="2" cx="3" cy="4" style="WS_VISIBLE"/>
  </dialog>
</resources>
)";

// A reader of the binary form, as a program walks it.
struct Reader {
    const uint8_t* base;
    size_t size;
    size_t at = 0;
    // Stays set after the first read past the end, so Walk can read several fields and check once
    // afterwards.
    bool bad = false;

    // Reads two bytes in the machine's own order and moves on. Past the end it returns 0 and
    // leaves the position alone; since 0 also ends a string, Field stops there too.
    WORD Word() {
        if (at + 2 > size) {
            bad = true;
            return 0;
        }
        WORD w;
        std::memcpy(&w, base + at, 2);
        at += 2;
        return w;
    }
    // A string or an ordinal ("#N").
    std::u16string Field() {
        std::u16string s;
        // The first word settles the form: 0xFFFF means one ordinal word follows, 0 is an empty
        // string, and other values are already the first character. The words FFFF 0082 thus come
        // out as "#130".
        WORD first = Word();
        if (first == 0xFFFF) {
            std::string n = "#" + std::to_string(Word());
            return std::u16string(n.begin(), n.end());
        }
        for (WORD w = first; w != 0 && !bad; w = Word()) s += char16_t(w);
        return s;
    }
    // Rounds the offset up to a multiple of four: 33 becomes 36, and 36 stays. It counts from
    // base, so items are aligned in memory only if base is.
    void Align4() { at = (at + 3) & ~size_t(3); }
};

// One control: the fixed part as stored, then class and text from the fields behind it. Creation
// data is skipped and not kept.
struct Item {
    DLGITEMTEMPLATE t;
    std::u16string cls, text;
};

// Reads everything in storage order, since a position is known only once the field before it was
// read. Problems are recorded as test failures without stopping the caller, so the returned list
// may be shorter than cdit. Without DS_SETFONT, points and font keep what the caller had in them.
std::vector<Item> Walk(const void* data, DWORD size, DLGTEMPLATE* header, std::u16string* caption, std::u16string* font,
                       WORD* points) {
    Reader r{static_cast<const uint8_t*>(data), size};
    // The data must hold at least a whole DLGTEMPLATE; the reader's bounds apply from the menu
    // field on.
    std::memcpy(header, data, sizeof(DLGTEMPLATE));
    r.at = sizeof(DLGTEMPLATE);
    EXPECT_EQ(r.Field(), u"") << "menu";
    EXPECT_EQ(r.Field(), u"") << "class";
    *caption = r.Field();
    // Only the style tells whether these fields exist. Reading them regardless would take the
    // first item's bytes for a font and shift all that follows.
    if (header->style & DS_SETFONT) {
        *points = r.Word();
        *font = r.Field();
    }
    std::vector<Item> items;
    for (int i = 0; i < header->cdit && !r.bad; ++i) {
        // The fields before an item may end at an offset that is no multiple of four, so the
        // padding must be skipped first, for the first item as well.
        r.Align4();
        Item it;
        if (r.at + sizeof(DLGITEMTEMPLATE) > size) {
            ADD_FAILURE() << "item " << i << " runs past the end";
            break;
        }
        std::memcpy(&it.t, r.base + r.at, sizeof(DLGITEMTEMPLATE));
        r.at += sizeof(DLGITEMTEMPLATE);
        it.cls = r.Field();
        it.text = r.Field();
        // The last word counts the bytes of creation data behind it. A count that leads past the
        // end is caught by the next item's check or, after the last item, by the comparison with
        // size below.
        WORD extra = r.Word();
        r.at += extra;
        items.push_back(it);
    }
    EXPECT_FALSE(r.bad);
    EXPECT_LE(r.at, size);
    return items;
}

class ResourceData : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary stream closes at the end of this statement, so the file is complete before
        // LoadModule opens it.
        std::ofstream(device::FsDir() + "/Windows/form.xml") << kModule;
        module_ = device::res::LoadModule(L"\\Windows\\form.xml");
        ASSERT_NE(module_, nullptr);
    }
    TempDevice device_;
    HINSTANCE module_ = nullptr;
};

TEST_F(ResourceData, DialogTemplateInTheBinaryForm) {
    HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(101), RT_DIALOG);
    ASSERT_NE(info, nullptr);
    HGLOBAL loaded = LoadResource(module_, info);
    ASSERT_NE(loaded, nullptr);
    const void* data = LockResource(loaded);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % 4, 0u) << "items align to 4 bytes from an aligned start";
    DWORD size = SizeofResource(module_, info);

    DLGTEMPLATE h;
    std::u16string caption, font;
    WORD points = 0;
    std::vector<Item> items = Walk(data, size, &h, &caption, &font, &points);
    EXPECT_EQ(h.style, DWORD(WS_CHILD | DS_SETFONT));
    EXPECT_EQ(h.cx, 160);
    EXPECT_EQ(h.cy, 180);
    EXPECT_EQ(caption, u"Form");
    EXPECT_EQ(points, 8);
    EXPECT_EQ(font, u"Tahoma");
    ASSERT_EQ(items.size(), 6u);
    // The system classes come back as ordinals, whatever case the XML uses: button is 128, STATIC
    // 130 and ListBox 131. A control without id gets 0xFFFF, which is -1 in 16 bits.
    struct {
        WORD id;
        std::u16string cls, text;
        short x, y, cx, cy;
    } want[] = {
        {205, u"#130", u"Label", 4, 6, 150, 12},
        {206, u"#128", u"Update", 30, 40, 100, 40},
        {151, u"#130", u"#151", 4, 90, 16, 16},
        {0xFFFF, u"#130", u"Ünïcode 𝄞", 4, 110, 60, 10},
        {300, u"msctls_progress32", u"", 4, 130, 120, 10},
        {301, u"#131", u"", 4, 144, 120, 30},
    };
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE("item " + std::to_string(i));
        EXPECT_EQ(items[i].t.id, want[i].id);
        EXPECT_EQ(items[i].cls, want[i].cls);
        EXPECT_EQ(items[i].text, want[i].text);
        EXPECT_EQ(items[i].t.x, want[i].x);
        EXPECT_EQ(items[i].t.y, want[i].y);
        EXPECT_EQ(items[i].t.cx, want[i].cx);
        EXPECT_EQ(items[i].t.cy, want[i].cy);
    }
    EXPECT_EQ(items[1].t.style, DWORD(BS_PUSHBUTTON | WS_VISIBLE));
    // Eight units for the word and the space, two for the clef.
    EXPECT_EQ(items[3].text.size(), 10u) << "the clef is a surrogate pair";

    // Without DS_SETFONT there is no font entry.
    HRSRC other = FindResourceW(module_, MAKEINTRESOURCEW(146), RT_DIALOG);
    ASSERT_NE(other, nullptr);
    const void* odata = LockResource(LoadResource(module_, other));
    // font and points still hold the first dialog's values after this walk, so they are not
    // compared again.
    items = Walk(odata, SizeofResource(module_, other), &h, &caption, &font, &points);
    EXPECT_EQ(h.x, 2);
    EXPECT_EQ(h.cx, 213);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].cls, u"#129");
    EXPECT_EQ(items[0].t.id, 7);

    // The same template again: the same data, still valid.
    HRSRC again = FindResourceW(module_, MAKEINTRESOURCEW(101), RT_DIALOG);
    EXPECT_EQ(again, info);
    EXPECT_EQ(LockResource(LoadResource(module_, again)), data);
}

TEST_F(ResourceData, MissingTypesNamesAndHandles) {
    SetLastError(0);
    // Id 101 exists, but the module has nothing of this type, so the type is reported and not the
    // name.
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(6)), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(999), RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(FindResourceW(module_, L"FORM", RT_DIALOG), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    HRSRC bogus = reinterpret_cast<HRSRC>(uintptr_t(0x7E6FFFF0));
    EXPECT_EQ(LoadResource(module_, bogus), nullptr);
    EXPECT_EQ(SizeofResource(module_, bogus), 0u);
    EXPECT_EQ(SizeofResource(module_, nullptr), 0u);
    EXPECT_EQ(LockResource(nullptr), nullptr);
    HRSRC info = FindResourceW(module_, MAKEINTRESOURCEW(101), RT_DIALOG);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(LockResource(reinterpret_cast<HGLOBAL>(info)), nullptr) << "a find handle is no data handle";
}

// --- DeferWindowPos ---

struct Children {
    HWND parent = nullptr;
    HWND kids[3] = {};
    int sizes[3] = {};
};
// Borrowed from the running fixture. Null outside the span from the end of SetUp to TearDown,
// which keeps sizes sent during creation out of the counts.
Children* g_children = nullptr;

LRESULT CALLBACK CountingProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_SIZE && g_children != nullptr)
        for (int i = 0; i < 3; ++i)
            if (g_children->kids[i] == h) ++g_children->sizes[i];
    return DefWindowProcW(h, msg, wp, lp);
}

class DeferPos : public ::testing::Test {
protected:
    void SetUp() override {
        WNDCLASSW wc{};
        wc.lpfnWndProc = CountingProc;
        wc.lpszClassName = L"DeferPosTest";
        RegisterClassW(&wc);
        c_.parent = CreateWindowExW(0, L"DeferPosTest", L"p", WS_POPUP | WS_VISIBLE, 0, 0, 240, 300, nullptr, nullptr,
                                    nullptr, nullptr);
        ASSERT_NE(c_.parent, nullptr);
        for (int i = 0; i < 3; ++i) {
            c_.kids[i] = CreateWindowExW(0, L"DeferPosTest", L"k", WS_CHILD | WS_VISIBLE, 10 * i, 0, 10, 10, c_.parent,
                                         reinterpret_cast<HMENU>(INT_PTR(100 + i)), nullptr, nullptr);
            ASSERT_NE(c_.kids[i], nullptr);
        }
        g_children = &c_;
        c_.sizes[0] = c_.sizes[1] = c_.sizes[2] = 0;
    }
    // The pointer goes first, as destroying windows still runs CountingProc. Destroying the parent
    // takes the kids along, and the class can go only when none of its windows is left.
    void TearDown() override {
        g_children = nullptr;
        if (IsWindow(c_.parent)) DestroyWindow(c_.parent);
        UnregisterClassW(L"DeferPosTest", nullptr);
    }
    // Gives a kid's rectangle in its parent's client coordinates, the ones DeferWindowPos takes.
    // With the client origin at screen (10, 20), a kid at screen (15, 70) comes out at (5, 50).
    static RECT Client(HWND h) {
        RECT r;
        GetWindowRect(h, &r);
        POINT o{0, 0};
        ClientToScreen(GetParent(h), &o);
        OffsetRect(r, -o.x, -o.y);
        return r;
    }
    static void OffsetRect(RECT& r, int dx, int dy) {
        r.left += dx;
        r.right += dx;
        r.top += dy;
        r.bottom += dy;
    }
    TempDevice device_;
    usertest::Watchdog watchdog_;
    Children c_;
};

TEST_F(DeferPos, MovesApplyTogetherAtTheEnd) {
    HWND order0 = GetWindow(c_.parent, GW_CHILD);
    // Announces two moves while three follow, so the count serves as a hint and not as a limit.
    HDWP d = BeginDeferWindowPos(2);
    ASSERT_NE(d, nullptr);
    for (int i = 0; i < 3; ++i) {
        // The handle returned replaces the old one, since adding a move may hand out a new one.
        // The widths 100, 101 and 102 all differ from the original 10, so each kid must get a
        // WM_SIZE.
        d = DeferWindowPos(d, c_.kids[i], nullptr, 5, 50 + 30 * i, 100 + i, 20, SWP_NOZORDER);
        ASSERT_NE(d, nullptr) << "more moves than announced are taken";
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Client(c_.kids[i]).left, 10 * i) << "nothing moves before the end";
    EXPECT_EQ(c_.sizes[0] + c_.sizes[1] + c_.sizes[2], 0);
    ASSERT_TRUE(EndDeferWindowPos(d));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        RECT r = Client(c_.kids[i]);
        EXPECT_EQ(r.left, 5);
        EXPECT_EQ(r.top, 50 + 30 * i);
        EXPECT_EQ(r.right - r.left, 100 + i);
        EXPECT_EQ(r.bottom - r.top, 20);
        EXPECT_EQ(c_.sizes[i], 1);
    }
    EXPECT_EQ(GetWindow(c_.parent, GW_CHILD), order0) << "SWP_NOZORDER keeps the sibling order";
    EXPECT_FALSE(EndDeferWindowPos(d)) << "the handle ends with the change";
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

TEST_F(DeferPos, BadWindowsAndHandles) {
    // A window that is none drops the whole change.
    HDWP d = BeginDeferWindowPos(3);
    // A valid move goes first, so there is something for the bad window to take down with it.
    d = DeferWindowPos(d, c_.kids[0], nullptr, 50, 50, 10, 10, SWP_NOZORDER);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(DeferWindowPos(d, reinterpret_cast<HWND>(uintptr_t(0x12345678)), nullptr, 0, 0, 1, 1, 0), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(EndDeferWindowPos(d));
    EXPECT_EQ(Client(c_.kids[0]).left, 0) << "nothing of a dropped change moves";

    // A window destroyed in between: the others still move.
    d = BeginDeferWindowPos(2);
    d = DeferWindowPos(d, c_.kids[1], nullptr, 70, 70, 10, 10, SWP_NOZORDER);
    d = DeferWindowPos(d, c_.kids[2], nullptr, 90, 90, 10, 10, SWP_NOZORDER);
    ASSERT_NE(d, nullptr);
    // Both moves are already queued. The end reports failure for the lost window, yet kid 2 still
    // arrives at 90.
    DestroyWindow(c_.kids[1]);
    EXPECT_FALSE(EndDeferWindowPos(d));
    EXPECT_EQ(Client(c_.kids[2]).left, 90);

    EXPECT_EQ(BeginDeferWindowPos(-1), nullptr);
    EXPECT_EQ(DeferWindowPos(nullptr, c_.kids[0], nullptr, 0, 0, 1, 1, 0), nullptr);
    EXPECT_FALSE(EndDeferWindowPos(nullptr));
}

}  // namespace
