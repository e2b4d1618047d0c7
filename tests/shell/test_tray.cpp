// The notification tray: adding, replacing, removing, what its HTML
// offers, and choices made from devicectl reaching a sink window in
// another process.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "aygshell.h"
#include "device_res.h"
#include "device_tray.h"
#include "temp_device.h"
#include "user_support.h"

using usertest::Peer;
using usertest::Watchdog;

namespace {

// The peer process lists its notification 6501 under this same class, and the text form expected
// in the tests is these numbers in lower-case hex.
const CLSID kClass = {0x3c9a1f60, 0x2b7e, 0x4d15, {0x9a, 0x0c, 0x5e, 0x61, 0xb8, 0xd2, 0xf4, 0x07}};
// A second class, so that two notifications can share an id without one replacing the other.
const CLSID kOther = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};

// Starting from a zeroed record leaves the icon, flags, soft keys and menu empty, so a test sets
// just the parts it checks.
SHNOTIFICATIONDATA Basic(DWORD id, const CLSID& cls = kClass) {
    SHNOTIFICATIONDATA nd = {};
    nd.cbStruct = sizeof nd;
    nd.dwID = id;
    nd.npPriority = SHNP_INFORM;
    nd.csDuration = 20;
    nd.clsid = cls;
    nd.pszTitle = L"Title";
    nd.pszHTML = L"<p>Body</p>";
    return nd;
}

// The status stays -1 when the command could not be started or did not exit normally, which keeps
// that apart from the tool's own codes 0, 1 and 2 checked below.
struct Result {
    int status = -1;
    std::string out;
};

// Runs the real tool against the device the test is using, by way of --root. The arguments go
// through the shell, so spaces separate them. Error output is merged into the same text, which
// lets a test look for refusal messages there.
Result Devicectl(const std::string& args) {
    Result r;
    std::string cmd = std::string(DEVICECTL_PATH) + " --root " + device::Root() + " " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    // The output is read to its end before pclose waits for the child, so a long listing cannot
    // block the child on a full pipe.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

// Works inside one process: two notifications with one id are added, looked up, one is replaced
// and then removed, and the other must come through unchanged.
TEST(Tray, AddReplaceAndRemove) {
    TempDevice device;
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before LoadModule opens it.
    std::ofstream(device::FsDir() + "/Windows/tray.xml")
        << "<resources><icon id=\"101\" file=\"\\Windows\\Corvel16.bmp\" width=\"16\" height=\"16\"/></resources>";
    HINSTANCE res = device::res::LoadModule(L"\\Windows\\tray.xml");
    ASSERT_NE(res, nullptr);

    SHNOTIFICATIONDATA nd = Basic(6000);
    nd.hicon = LoadIconW(res, MAKEINTRESOURCEW(101));
    nd.grfFlags = SHNF_HASMENU;
    // The menu has two top-level items, a plain command and a popup. These become the left and
    // right soft keys checked further down.
    HMENU menu = CreateMenu();
    HMENU sub = CreatePopupMenu();
    AppendMenuW(sub, MF_STRING, 0x8003, L"In 15 minutes");
    AppendMenuW(sub, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(sub, MF_STRING, 100, L"Keep\tthis");
    AppendMenuW(menu, MF_STRING, 0x8006, L"Dismiss");
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"Menu");
    // Command 100 is the popup's third item, so this flag entry refers to the menu by id, not by
    // position.
    SOFTKEYCMD stay = {100, NOTIF_SOFTKEY_FLAGS_STAYOPEN};
    nd.skm.hMenu = menu;
    nd.skm.prgskc = &stay;
    nd.skm.cskc = 1;
    ASSERT_EQ(SHNotificationAdd(&nd), ERROR_SUCCESS);
    DestroyMenu(menu);  // the tray keeps its own copy

    // Same id 6000 but another class, so this adds a second notification. Its soft key comes from
    // the record itself, while the first notification takes its keys from the menu.
    SHNOTIFICATIONDATA other = Basic(6000, kOther);
    other.cbStruct = 88;  // the record's size on the handheld
    other.rgskn[0].pszTitle = L"OK";
    other.rgskn[0].skc = {1289, NOTIF_SOFTKEY_FLAGS_SUBMIT_FORM};
    ASSERT_EQ(SHNotificationAdd(&other), ERROR_SUCCESS);
    // Neither the record of the wrong size nor the null pointer may leave anything behind; the
    // count of two below would show it.
    SHNOTIFICATIONDATA bad = Basic(1);
    bad.cbStruct = 12;
    EXPECT_EQ(SHNotificationAdd(&bad), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(SHNotificationAdd(nullptr), ERROR_INVALID_PARAMETER);

    auto all = device::tray::List();
    ASSERT_EQ(all.size(), 2u);
    // The test does not rely on the order of the list. The reference points into the vector, so it
    // must not be used once the vector is assigned again below.
    const auto& n = all[0].clsid == L"{3c9a1f60-2b7e-4d15-9a0c-5e61b8d2f407}" ? all[0] : all[1];
    EXPECT_EQ(n.clsid, L"{3c9a1f60-2b7e-4d15-9a0c-5e61b8d2f407}");
    EXPECT_EQ(n.id, 6000u);
    EXPECT_EQ(n.priority, 0x1B1u);
    EXPECT_EQ(n.duration, 20u);
    EXPECT_EQ(n.title, L"Title");
    EXPECT_TRUE(n.hasIcon);
    EXPECT_EQ(n.iconFile, L"\\Windows\\Corvel16.bmp");
    EXPECT_TRUE(n.bubbleVisible);
    // The menu and its popup were destroyed before this point, so these checks read the copy the
    // tray made.
    ASSERT_EQ(n.menu.items.size(), 2u);
    EXPECT_EQ(n.menu.items[0].id, 0x8006u);
    ASSERT_TRUE(n.menu.items[1].popup);
    ASSERT_EQ(n.menu.items[1].items.size(), 3u);
    EXPECT_TRUE(n.menu.items[1].items[1].separator);
    EXPECT_EQ(n.menu.items[1].items[2].text, L"Keep\tthis");
    ASSERT_EQ(n.commandFlags.size(), 1u);
    EXPECT_EQ(n.commandFlags[0].flags, static_cast<DWORD>(NOTIF_SOFTKEY_FLAGS_STAYOPEN));
    // Item 0 is a command, so the left key carries 0x8006. Item 1 is a popup, so the right key
    // opens the menu.
    auto left = device::tray::SoftKeyOf(n, 0), right = device::tray::SoftKeyOf(n, 1);
    EXPECT_EQ(left.command, 0x8006u);
    EXPECT_TRUE(right.opensMenu);

    // The same class and id replaces; removing what is not there changes nothing.
    nd.pszTitle = L"Second";
    nd.grfFlags = 0;
    // The menu handle in the record was destroyed above and must not be passed in again.
    nd.skm = {};
    ASSERT_EQ(SHNotificationAdd(&nd), ERROR_SUCCESS);
    device::tray::Notification found;
    std::string error;
    EXPECT_FALSE(device::tray::Find("6000", &found, &error)) << "two classes share the id";
    // The class is written here in upper case while the list reports it in lower case, so the
    // lookup has to ignore letter case.
    ASSERT_TRUE(device::tray::Find("{3C9A1F60-2B7E-4D15-9A0C-5E61B8D2F407}:6000", &found, &error)) << error;
    EXPECT_EQ(found.title, L"Second");
    EXPECT_EQ(SHNotificationRemove(&kClass, 5999), ERROR_NOT_FOUND);
    EXPECT_EQ(device::tray::List().size(), 2u);
    EXPECT_EQ(SHNotificationRemove(&kClass, 6000), ERROR_SUCCESS);
    all = device::tray::List();
    ASSERT_EQ(all.size(), 1u);
    // The survivor is the notification of the other class, with its own soft key still in place.
    EXPECT_EQ(all[0].softKeys[0].title, L"OK");
    EXPECT_EQ(all[0].softKeys[0].command, 1289u);
    // With one notification left, the bare id is no longer ambiguous and the same lookup that
    // failed above succeeds.
    ASSERT_TRUE(device::tray::Find("6000", &found, &error)) << error;
}

TEST(Tray, WhatTheHtmlOffers) {
    // The expected form submissions begin with the one made from the defaults; the alternatives
    // follow it.
    struct Case {
        const wchar_t* html;
        std::vector<std::wstring> links;
        std::vector<std::wstring> forms;
    };
    // In the third page the defaults give h=1, k=on and the selected option: a checked box without
    // a value sends "on", and an option without a value sends its text. Then come the other option
    // and the submit button, and the link inside the comment is not offered. The last page has no
    // action, no closing tag and nothing checked, so its default is a bare "?".
    const Case cases[] = {
        {L"<p><a href=\"cmd:40000\">Update</a> | <A HREF='cmd:32774'>Dismiss</a> <a href=x&amp;y>x</a></p>",
         {L"cmd:40000", L"cmd:32774", L"x&y"},
         {}},
        {L"<form action=\"cmd:\"><input type=radio name=c value=1987 checked>"
         L"<input type=\"radio\" name=\"c\" value=\"1988\"><input type=radio name=c value=1989></form>",
         {},
         {L"cmd:?c=1987", L"cmd:?c=1988", L"cmd:?c=1989"}},
        {L"<form action=go><input type=hidden name=h value=1><input type=checkbox name=k checked>"
         L"<select name=s><option value=a>A<option selected>b b</select><input type=submit name=b value=x>"
         L"<!-- <a href=hidden> --></form>",
         {},
         {L"go?h=1&k=on&s=b b", L"go?h=1&k=on&s=a", L"go?h=1&k=on&s=b b&b=x"}},
        {L"<form><input type=radio name=c value=1>", {}, {L"?", L"?c=1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(device::ToUtf8(c.html));
        auto got = device::tray::ParseHtml(c.html);
        EXPECT_EQ(got.links, c.links);
        EXPECT_EQ(got.formChoices, c.forms);
        if (!c.forms.empty()) {
            EXPECT_EQ(got.defaultSubmission, c.forms.front());
        }
    }
}

TEST(Tray, ChoicesFromDevicectlReachTheSinkInAnotherProcess) {
    Watchdog dog(std::chrono::seconds(60));
    // Declared before the peer, so it is destroyed after it, and the peer does not lose its device
    // while running.
    TempDevice device;
    Peer peer(USER_PEER_PATH, {"serve", "SinkWinclass", "Sink"});
    HWND sink = peer.Ready();
    ASSERT_NE(sink, nullptr);
    // The first parameter picks the variant: 0 here, 1 for the menu form added later under the
    // same id.
    SendMessageW(sink, WM_USER + 8, 0, 0);  // the peer adds notification 6501, soft keys and a form
    ASSERT_EQ(peer.WaitLine("notification-added"), "notification-added 0");

    Result list = Devicectl("notifications");
    ASSERT_EQ(list.status, 0) << list.out;
    EXPECT_TRUE(Has(list.out, "{3c9a1f60-2b7e-4d15-9a0c-5e61b8d2f407}:6501\tpriority=0x1b1")) << list.out;
    EXPECT_TRUE(Has(list.out, "bubble=shown")) << list.out;
    EXPECT_TRUE(Has(list.out, "  link: \"help:update\"")) << list.out;
    EXPECT_TRUE(Has(list.out, "  form: \"cmd:?c=1988\"")) << list.out;
    EXPECT_TRUE(Has(list.out, "  softkey left: \"OK\" command=1289 flags=submit-form")) << list.out;
    EXPECT_TRUE(Has(list.out, "  softkey right: \"Dismiss\" command=1290 flags=dismiss")) << list.out;

    struct Choice {
        const char* args;
        const char* sinkSees;  // null: the choice is refused
        const char* bubble;
    };
    // The rows act on one notification in turn. A form value that is not among the radio buttons
    // (2000) and an unknown command (4242) are refused and leave the bubble shown. The left key
    // has the submit-form flag, so the sink gets the default submission c=1987 as a link, whereas
    // the right key arrives as plain command 1290. That row also shows that a dismissed bubble
    // does not stop later choices.
    const Choice choices[] = {
        {"choose 6501 link cmd:?c=1988", "notify code -1000 id 6501 wparam 6501 link cmd:?c=1988", "bubble=shown"},
        {"choose 6501 link help:update", "notify code -1000 id 6501 wparam 6501 link help:update", "bubble=shown"},
        {"choose 6501 link cmd:?c=2000", nullptr, "bubble=shown"},
        {"choose 6501 command 4242", nullptr, "bubble=shown"},
        {"choose 6501 softkey left", "notify code -1000 id 6501 wparam 6501 link cmd:?c=1987", "bubble=dismissed"},
        {"choose 6501 softkey right", "command 1290 code 0 lparam 0", "bubble=dismissed"},
    };
    for (const auto& c : choices) {
        SCOPED_TRACE(c.args);
        Result r = Devicectl(std::string("notifications ") + c.args);
        if (c.sinkSees != nullptr) {
            EXPECT_EQ(r.status, 0) << r.out;
            // Six characters give "notify" or "comman", enough to tell the two kinds of line
            // apart. "notify" does not match "notification-added" either.
            std::string prefix = std::string(c.sinkSees).substr(0, 6);
            EXPECT_EQ(peer.WaitLine(prefix), c.sinkSees);
        } else {
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(Has(r.out, "devicectl: the notification offers no")) << r.out;
        }
        // A new process does the listing, so the bubble state must have been stored outside the
        // one that made the choice.
        EXPECT_TRUE(Has(Devicectl("notifications").out, c.bubble));
    }

    // The menu form: its top-level items are the soft keys.
    SendMessageW(sink, WM_USER + 8, 1, 0);
    ASSERT_EQ(peer.WaitLine("notification-added"), "notification-added 0");
    list = Devicectl("notifications");
    EXPECT_TRUE(Has(list.out, "  softkey right: \"Menu\" opens the menu")) << list.out;
    EXPECT_TRUE(Has(list.out, "  command: 100 \"Keep\" flags=stay-open")) << list.out;
    // Command 100 has the stay-open flag and leaves the bubble shown. Ids may be given in hex:
    // 0x8003 reaches the sink as 32771. The left key sends 32774, which is 0x8006.
    const Choice menuChoices[] = {
        {"choose 6501 command 100", "command 100 code 0 lparam 0", "bubble=shown"},
        // A link to "cmd:N" is the command N, as the shell delivers it.
        {"choose 6501 link cmd:40000", "command 40000 code 0 lparam 0", "bubble=shown"},
        {"choose 6501 command 0x8003", "command 32771 code 0 lparam 0", "bubble=dismissed"},
        {"choose 6501 softkey left", "command 32774 code 0 lparam 0", "bubble=dismissed"},
    };
    for (const auto& c : menuChoices) {
        SCOPED_TRACE(c.args);
        Result r = Devicectl(std::string("notifications ") + c.args);
        EXPECT_EQ(r.status, 0) << r.out;
        // No row here is a refusal, so the expected line must not be null: a string is built from
        // it directly.
        EXPECT_EQ(peer.WaitLine(std::string(c.sinkSees).substr(0, 6)), c.sinkSees);
        EXPECT_TRUE(Has(Devicectl("notifications").out, c.bubble));
    }
    // The right key opens a menu and has no command of its own to deliver, so choosing it is
    // refused.
    Result menuKey = Devicectl("notifications choose 6501 softkey right");
    EXPECT_EQ(menuKey.status, 1);
    EXPECT_TRUE(Has(menuKey.out, "opens the menu")) << menuKey.out;
    // An unknown key name ends with 2, while a well-formed choice that cannot be carried out, such
    // as one for the absent id 7000, ends with 1.
    EXPECT_EQ(Devicectl("notifications choose 6501 softkey middle").status, 2);
    EXPECT_EQ(Devicectl("notifications choose 7000 command 100").status, 1);

    peer.Kill();
    peer.Reap();
    // This command was accepted above, so the missing sink is what makes it fail now.
    Result gone = Devicectl("notifications choose 6501 command 100");
    EXPECT_EQ(gone.status, 1);
    EXPECT_TRUE(Has(gone.out, "sink window is gone")) << gone.out;
    EXPECT_TRUE(Has(Devicectl("notifications").out, "(gone)")) << "the notification stays until removed";
}
