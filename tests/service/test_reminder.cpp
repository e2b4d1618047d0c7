// The reminder notification in the device's tray, and the commands that
// come back from it to the service window.
#include <set>

#include "device_tray.h"
#include "service_fixture.h"

using namespace svctest;

namespace {

const std::wstring kClass = L"{3c9a1f60-2b7e-4d15-9a0c-5e61b8d2f407}";

std::vector<device::tray::Notification> Reminders() {
    std::vector<device::tray::Notification> out;
    for (const auto& n : device::tray::List())
        if (n.clsid == kClass) out.push_back(n);
    return out;
}

void Commands(const device::user::MenuNode& node, std::set<UINT>* out) {
    if (!node.popup && !node.separator && node.id != 0) out->insert(node.id);
    for (const auto& item : node.items) Commands(item, out);
}

}  // namespace

TEST_F(ServiceTest, ReminderNotificationCarriesItsRecord) {
    HWND wnd = StartService();
    g_remindTime = Utc(2007, 6, 12, 8, 30, 5);
    writeRemindTime(g_remindTime);
    raiseReminder(wnd);
    auto tray = Reminders();
    ASSERT_EQ(tray.size(), 1u);
    const auto& n = tray[0];
    EXPECT_EQ(n.id, 6000u);
    EXPECT_EQ(n.priority, 0x1B1u);
    EXPECT_EQ(n.duration, 20u);
    EXPECT_EQ(n.flags, static_cast<DWORD>(SHNF_HASMENU));
    EXPECT_EQ(n.sink, wnd);
    EXPECT_EQ(n.lParam, 0);
    EXPECT_TRUE(n.hasIcon);
    EXPECT_EQ(n.iconId, 101u);
    EXPECT_EQ(n.iconFile, L"\\Windows\\Corvel16.bmp");
    EXPECT_FALSE(n.title.empty());
    EXPECT_LE(n.title.size(), 40u);
    EXPECT_FALSE(n.html.empty());
    EXPECT_LE(n.html.size(), 240u);
    ASSERT_EQ(n.commandFlags.size(), 1u);
    EXPECT_EQ(n.commandFlags[0].command, 100u);
    EXPECT_EQ(n.commandFlags[0].flags, static_cast<DWORD>(NOTIF_SOFTKEY_FLAGS_STAYOPEN));
    // The menu offers every reminder command.
    std::set<UINT> commands;
    Commands(n.menu, &commands);
    for (UINT c : {0x8003u, 0x8004u, 0x8005u, 0x8006u, 0x8007u, 40000u})
        EXPECT_TRUE(commands.count(c)) << "menu lacks command " << c;

    EXPECT_EQ(g_nNotifyId, 6001u);
    // Raised once in memory; the stored time stays until the user answers.
    EXPECT_EQ(g_remindTime.wYear, 0);
    EXPECT_EQ(StoredRemindTime(), L"20070612083005");
    auto traces = Traces();
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces[traces.size() - 2], "remove notify-ID = 5999");
    EXPECT_EQ(traces.back(), "add notify-ID = 6000");

    // The next one replaces it.
    raiseReminder(wnd);
    tray = Reminders();
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0].id, 6001u);
    EXPECT_EQ(g_nNotifyId, 6002u);
}

TEST_F(ServiceTest, ReminderWithoutTextsIsStillAdded) {
    // A library with its own module (the icon) but no language module.
    hosttest::Install(TESTSERVICE_PATH, "Windows/Bare.dll");
    ASSERT_TRUE(CopyFileW(L"\\Windows\\Corvel.xml", L"\\Windows\\Bare.xml", FALSE));
    HMODULE bare = LoadLibraryW(L"\\Windows\\Bare.dll");
    ASSERT_NE(bare, nullptr);
    g_hInstance = reinterpret_cast<HINSTANCE>(bare);
    raiseReminder(nullptr);
    g_hInstance = reinterpret_cast<HINSTANCE>(module_);
    FreeLibrary(bare);
    auto tray = Reminders();
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0].title, L"");
    EXPECT_EQ(tray[0].html, L"");
    EXPECT_TRUE(tray[0].hasIcon) << "the icon lives in the library's own module";
}

// Every command, chosen in the tray, removes the notification; the snooze
// commands store their time, open starts Fixora with "remind". A clear
// request removes it without touching the stored time.
TEST_F(ServiceTest, ChoicesComeBackAndRemoveTheNotification) {
    HWND wnd = StartService();
    const SYSTEMTIME clock = Utc(2007, 6, 30, 23, 50, 0);
    device::FixClock(&clock);
    struct Case {
        UINT command;
        const wchar_t* stored;
    };
    const Case cases[] = {
        {0x8003, L"20070701000500"}, {0x8004, L"20070701005000"}, {0x8005, L"20070701235000"},
        {0x8007, L"20070630235500"}, {0x8006, L"00000000000000"}, {40000, L"00000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // Due now, and raised on the service thread by a tick.
        g_remindTime = clock;
        SendMessageW(wnd, WM_TIMER, IDT_SCHEDULE, 0);
        auto tray = Reminders();
        ASSERT_EQ(tray.size(), 1u);
        std::string error;
        ASSERT_TRUE(device::tray::ChooseCommand(tray[0], c.command, &error)) << error;
        ASSERT_TRUE(hosttest::WaitFor([] { return Reminders().empty(); }, 10s)) << "still in the tray";
        EXPECT_EQ(StoredRemindTime(), c.stored);
    }
    ASSERT_TRUE(hosttest::WaitFor([&] { return !Starts().empty(); }, 10s));
    EXPECT_EQ(Starts(), std::vector<std::string>{"[remind]"});

    g_remindTime = clock;
    SendMessageW(wnd, WM_TIMER, IDT_SCHEDULE, 0);
    ASSERT_EQ(Reminders().size(), 1u);
    writeRemindTime(Utc(2007, 7, 1, 0, 0, 0));
    SendMessageW(wnd, WM_USER_CLEAR_REMIND, 0, 0);
    EXPECT_TRUE(Reminders().empty());
    EXPECT_EQ(StoredRemindTime(), L"20070701000000");
}

TEST_F(ServiceTest, ClearWithoutAReminderChangesNothing) {
    HWND wnd = StartService();
    SendMessageW(wnd, WM_USER_SET_REMIND, 0xD7060C08, 0x1E05);
    // Someone else's notification of the same class stays.
    SHNOTIFICATIONDATA other = {};
    other.cbStruct = sizeof other;
    other.dwID = 1;
    other.npPriority = SHNP_INFORM;
    other.clsid = {0x3c9a1f60, 0x2b7e, 0x4d15, {0x9a, 0x0c, 0x5e, 0x61, 0xb8, 0xd2, 0xf4, 0x07}};
    other.pszTitle = L"other";
    other.pszHTML = L"";
    ASSERT_EQ(SHNotificationAdd(&other), ERROR_SUCCESS);
    EXPECT_EQ(SendMessageW(wnd, WM_USER_CLEAR_REMIND, 0, 0), 0);
    EXPECT_EQ(Reminders().size(), 1u);
    EXPECT_EQ(g_nNotifyId, 6000u);
    EXPECT_EQ(StoredRemindTime(), L"02150612083005");
}
