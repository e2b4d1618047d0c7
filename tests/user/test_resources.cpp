// Resource modules: loading, the platform's string rules, menus, menu bars,
// dialog templates, icons, what a broken module still gives, and the
// modules a program finds by its own file name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "device_res.h"
#include "temp_device.h"
#include "user_support.h"

namespace fs = std::filesystem;

namespace {

class Resources : public ::testing::Test {
protected:
    // Copies a prepared module into the current device, replacing an earlier copy. A file that
    // cannot be copied throws, so the test ends there.
    static void CopyIn(const std::string& name) {
        fs::copy_file(std::string(USER_TEST_RESOURCES) + "/" + name, device::FsDir() + "/Windows/" + name,
                      fs::copy_options::overwrite_existing);
    }
    // Null means the file was copied but is no module; each success needs one FreeModule.
    HINSTANCE Load(const std::string& name) {
        CopyIn(name);
        return device::res::LoadModule(L"\\Windows\\" + device::FromUtf8(name));
    }
    TempDevice device_;
};

}  // namespace

TEST_F(Resources, StringsFollowThePlatformsRules) {
    HINSTANCE h = Load("good.xml");
    ASSERT_NE(h, nullptr);
    // This load takes a second reference, which is why two of the three FreeModule calls below
    // succeed.
    EXPECT_EQ(device::res::LoadModule(L"\\WINDOWS\\Good.xml"), h) << "the same module, matched without case";
    WCHAR buf[64];
    EXPECT_EQ(LoadStringW(h, 0xE000, buf, 64), 6);
    EXPECT_STREQ(buf, L"Fixora");
    // A buffer of 4 holds three characters and the terminator; the result leaves the terminator
    // out.
    EXPECT_EQ(LoadStringW(h, 0xE000, buf, 4), 3);
    EXPECT_STREQ(buf, L"Fix");
    // Dirtied first, so the empty result shows that a missing string still writes a terminator.
    buf[0] = L'x';
    SetLastError(0);
    EXPECT_EQ(LoadStringW(h, 999, buf, 64), 0) << "a missing string";
    EXPECT_STREQ(buf, L"");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadStringW(h, 151, buf, 64), 0) << "an empty string";
    LPCWSTR direct = nullptr;
    // With size 0 the buffer argument is taken as the address of a pointer, which receives the
    // module's own text in place of a copy.
    EXPECT_EQ(LoadStringW(h, 301, reinterpret_cast<LPWSTR>(&direct), 0), 3);
    EXPECT_STREQ(direct, L"New");
    // "Café 😀 done": the emoji takes two UTF-16 units and is never split;
    // the result counts units.
    EXPECT_EQ(LoadStringW(h, 150, buf, 64), 12);
    // The whole string is 5 + 2 + 5 = 12 units. Room for 6 would cut the emoji in half, so only
    // the 5 units before it are copied; a buffer of 8 has room for 7 and takes it whole.
    EXPECT_EQ(LoadStringW(h, 150, buf, 7), 5);
    EXPECT_STREQ(buf, L"Caf\u00e9 ");
    EXPECT_EQ(LoadStringW(h, 150, buf, 8), 7);
    EXPECT_STREQ(buf, L"Caf\u00e9 \U0001F600");
    std::wstring html;
    ASSERT_TRUE(device::res::FindString(h, 144, &html));
    EXPECT_NE(html.find(L"value=1987 checked"), std::wstring::npos) << "CDATA keeps the markup";
    EXPECT_TRUE(device::res::FreeModule(h));
    EXPECT_TRUE(device::res::FreeModule(h));
    EXPECT_FALSE(device::res::FreeModule(h));
    EXPECT_STREQ(direct, L"New") << "a string handed out by pointer outlives the handle";
}

TEST_F(Resources, MenusAndMenuBars) {
    HINSTANCE h = Load("good.xml");
    HMENU m = LoadMenuW(h, MAKEINTRESOURCEW(128));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(GetMenuItemCount(m), 1);
    HMENU sub = GetSubMenu(m, 0);
    ASSERT_EQ(GetMenuItemCount(sub), 3);
    EXPECT_EQ(GetMenuItemID(sub, 0), 32771u);
    EXPECT_EQ(GetMenuItemID(sub, 1), 0u);
    EXPECT_EQ(GetMenuState(sub, 32772, MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED),
              static_cast<UINT>(MF_GRAYED | MF_CHECKED));
    EXPECT_NE(LoadMenuW(h, MAKEINTRESOURCEW(128)), m) << "each load is a new menu";
    DestroyMenu(m);
    EXPECT_EQ(LoadMenuW(h, MAKEINTRESOURCEW(129)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));

    device::res::MenuBarTemplate bar;
    ASSERT_TRUE(device::res::FindMenuBar(h, 128, &bar));
    EXPECT_EQ(bar.menu, 128u);
    ASSERT_EQ(bar.buttons.size(), 3u);
    EXPECT_EQ(bar.buttons[0].command, 0xE100u);
    EXPECT_EQ(bar.buttons[0].text, L"New");
    // -1 marks a button without a drop-down menu. 0 is a valid index, as the next button shows, so
    // callers must compare with -1.
    EXPECT_EQ(bar.buttons[0].subMenu, -1);
    EXPECT_EQ(bar.buttons[1].text, L"Menu");
    EXPECT_EQ(bar.buttons[1].subMenu, 0);
    EXPECT_EQ(bar.buttons[2].text, L"Literal");
}

TEST_F(Resources, DialogTemplatesInDialogUnits) {
    HINSTANCE h = Load("good.xml");
    device::res::DialogTemplate d;
    ASSERT_TRUE(device::res::FindDialog(h, 131, &d));
    EXPECT_EQ(d.style, static_cast<DWORD>(WS_POPUP | DS_SETFONT));
    EXPECT_EQ(d.caption, L"Options");
    EXPECT_EQ(d.fontName, L"Tahoma");
    EXPECT_EQ(d.fontSize, 8);
    EXPECT_EQ(d.cx, 160);
    EXPECT_EQ(d.cy, 180);
    ASSERT_EQ(d.items.size(), 3u);
    EXPECT_EQ(d.items[0].id, 1001);
    EXPECT_EQ(d.items[0].className, L"BUTTON");
    EXPECT_EQ(d.items[0].style, static_cast<DWORD>(BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE));
    EXPECT_EQ(d.items[0].y, 10);
    EXPECT_EQ(d.items[0].cx, 140);
    // WS_CHILD with WS_VISIBLE, 0x40000000 + 0x10000000.
    EXPECT_EQ(d.items[1].style, 0x50000000u);
    EXPECT_EQ(d.items[2].id, -1) << "a control without id is IDC_STATIC";
    EXPECT_FALSE(device::res::FindDialog(h, 132, &d));
    RECT r{8, 10, 148, 22};
    // Without a dialog the default units apply: 8 * 6 / 4 = 12 across, and 10 * 13 / 8 = 16.25
    // becomes 16 down.
    MapDialogRect(nullptr, &r);
    EXPECT_EQ(r.left, 12);  // 6 pixels per 4 units across
    EXPECT_EQ(r.top, 16);   // 13 pixels per 8 units down
}

TEST_F(Resources, IconsAndBitmaps) {
    HINSTANCE h = Load("good.xml");
    HICON icon = LoadIconW(h, MAKEINTRESOURCEW(151));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(LoadIconW(h, MAKEINTRESOURCEW(151)), icon) << "icons are shared";
    device::res::ImageInfo info;
    ASSERT_TRUE(device::res::IconOf(icon, &info));
    EXPECT_EQ(info.id, 151u);
    EXPECT_EQ(info.file, L"\\Windows\\fail16.bmp");
    EXPECT_EQ(info.width, 16);
    // Destroying a shared icon reports success but leaves it in place, so other holders of the
    // handle are not affected.
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_TRUE(device::res::IconOf(icon, &info)) << "a shared icon stays";
    EXPECT_EQ(LoadIconW(h, MAKEINTRESOURCEW(152)), nullptr);
    ASSERT_TRUE(device::res::FindBitmap(h, 200, &info));
    EXPECT_EQ(info.file, L"\\Windows\\Bg_P2.bmp");
}

// Loading must not stop at a bad entry. The lookups show what is kept and what is dropped, and the
// log must say where the trouble was.
TEST_F(Resources, BrokenEntriesAreReportedAndTheRestLoads) {
    HINSTANCE h = Load("broken.xml");
    ASSERT_NE(h, nullptr);
    WCHAR buf[32];
    EXPECT_EQ(LoadStringW(h, 1, buf, 32), 4);
    EXPECT_STREQ(buf, L"kept") << "the first of two copies";
    HMENU menu = LoadMenuW(h, MAKEINTRESOURCEW(6));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenuItemID(menu, 0), 7u);
    DestroyMenu(menu);
    EXPECT_EQ(LoadMenuW(h, MAKEINTRESOURCEW(5)), nullptr);
    device::res::DialogTemplate d;
    EXPECT_FALSE(device::res::FindDialog(h, 9, &d));
    ASSERT_TRUE(device::res::FindDialog(h, 10, &d));
    ASSERT_EQ(d.items.size(), 1u);
    EXPECT_EQ(d.items[0].text, L"kept");

    std::string log = device_.DebugLog();
    // Ids have 16 bits, so 70000 is refused for exceeding 65535. Each text is searched for on its
    // own, so the order of the reports does not matter.
    const char* reported[] = {
        "\\Windows\\broken.xml:5: string without id",
        "\\Windows\\broken.xml:6: string: bad id 'pear'",
        "\\Windows\\broken.xml:7: string 1 given twice",
        "\\Windows\\broken.xml:8: string: bad id '70000'",
        "\\Windows\\broken.xml:9: item without id",
        "\\Windows\\broken.xml:11: dialog: unknown style 'WS_NONSENSE'",
        "\\Windows\\broken.xml:13: control: unknown style 'BS_NOSUCHSTYLE'",
        "\\Windows\\broken.xml:14: control without class",
        "\\Windows\\broken.xml:15: control: bad x 'twelve'",
        "\\Windows\\broken.xml:18: unknown resource <gizmo>",
    };
    for (const char* r : reported) EXPECT_NE(log.find(r), std::string::npos) << r << "\n" << log;
}

TEST_F(Resources, FilesThatAreNoModule) {
    SetLastError(0);
    EXPECT_EQ(Load("notxml.xml"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_FORMAT));
    EXPECT_NE(device_.DebugLog().find("notxml.xml: not a resource module"), std::string::npos);
    // Calls LoadModule directly, as Load would fail on copying a file that does not exist.
    EXPECT_EQ(device::res::LoadModule(L"\\Windows\\missing.xml"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Resources, AProgramFindsItsLanguageModuleFirst) {
    usertest::Watchdog dog;
    std::string dir = device::FsDir() + "/Windows/";
    // The modules are looked up by the program's own file name, so the program is copied next to
    // them under a known name.
    fs::copy_file(USER_PEER_PATH, dir + "user_peer.exe", fs::copy_options::overwrite_existing);
    chmod((dir + "user_peer.exe").c_str(), 0755);
    // 0409 is the platform's language id for US English. Id 57344 is in both modules and must come
    // from this one; 301 is only in the plain one and shows the fallback.
    std::ofstream(dir + "user_peer.0409.xml") << "<resources><string id=\"57344\">Peer title</string></resources>";
    std::ofstream(dir + "user_peer.xml")
        << "<resources><string id=\"57344\">Own</string><string id=\"301\">Own only</string></resources>";
    usertest::Peer peer(dir + "user_peer.exe", {"strings", "57344", "301", "999"});
    // The peer prints id, length and text: "Peer title" has 10 units. A missing string prints 0
    // and nothing after the space.
    EXPECT_EQ(peer.WaitLine("string 57344"), "string 57344 10 Peer title");
    EXPECT_EQ(peer.WaitLine("string 301"), "string 301 8 Own only");
    EXPECT_EQ(peer.WaitLine("string 999"), "string 999 0 ");
    EXPECT_EQ(peer.Reap(), 0);
}

// A process that moves to another device reads that device's modules, not
// the ones it cached from the first.
TEST(ResourcesAcrossDevices, AModuleIsReadFromTheCurrentDevice) {
    // Asks for the directory at each call, so it writes to the device current at that time.
    auto write = [](const char* text) {
        std::ofstream(device::FsDir() + "/Windows/swap.xml")
            << "<resources><string id=\"7\">" << text << "</string></resources>";
    };
    std::wstring first, second;
    {
        // The scope ends the first device before the second is made. h is not freed, so a cache
        // keyed by path alone would return the first text again.
        TempDevice a;
        write("first device");
        HINSTANCE h = device::res::LoadModule(L"\\Windows\\swap.xml");
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(device::res::FindString(h, 7, &first));  // kept loaded, as a program keeps it
    }
    TempDevice b;
    write("second device");
    HINSTANCE h = device::res::LoadModule(L"\\Windows\\swap.xml");
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(device::res::FindString(h, 7, &second));
    EXPECT_EQ(first, L"first device");
    EXPECT_EQ(second, L"second device");
    EXPECT_TRUE(device::res::FreeModule(h));
}
