// The settings store against a real registry on a fresh device.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/appsettings.h"
#include "config/provisioning.h"
#include "config/settingsstore.h"
#include "common/strconv.h"
#include "registry_helpers.h"
#include "temp_device.h"

namespace {

// Root of the settings under HKEY_LOCAL_MACHINE. Options are values directly in this key; server
// entries lie two levels below it, as region\server.
const std::wstring kKey = L"\\Software\\Vessik\\Fixora";

// Fixture for the store. The framework builds a new object for each test, and with it a new
// device, but the settings record is a global that outlives the test and has to be cleared by
// hand.
class SettingsTest : public ::testing::Test {
protected:
    // Without this a value loaded by an earlier test could satisfy a check here. Clearing by bytes
    // is valid only while the record holds plain data, with no member that has a constructor.
    void SetUp() override { std::memset(&g_appSettings, 0, sizeof(g_appSettings)); }

    // Defaults plus the installation's folder value, as on a device after
    // the first start.
    void Install() {
        // The defaults alone do not load: the folder value has to be added by hand. A failed
        // ASSERT in here leaves only this helper, not the test that called it.
        SettingsStore store;
        ASSERT_TRUE(store.WriteDefaults());
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"folder", L"\\Windows\\"));
    }

    void AddEntry(int region, int server, const std::wstring& host) {
        // Region 1, server 0 becomes the subkey \1\0. The entry is written past the store, so
        // tests can plant gaps and hosts that are too long.
        std::wstring key = kKey + L"\\" + std::to_wstring(region) + L"\\" + std::to_wstring(server);
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, key, L"IP", host));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"port", 80));
    }

    // Constructed before SetUp and destroyed after the test, so the registry calls in between work
    // on this device.
    TempDevice device_;
};

// Follows a first start step by step: no key, defaults without a folder, then a full set that
// loads. After that it compares the registry, the record, the service's registration and the
// notification class.
TEST_F(SettingsTest, FirstRunWritesDefaultsAndRegistrations) {
    SettingsStore store;
    EXPECT_FALSE(store.Load()) << "no key yet";
    // Has to come before WriteDefaults, which copies the password and the server from here into
    // the settings.
    ASSERT_TRUE(WriteProvisioning(L"s3cret-pw", L"127.0.0.9"));
    ASSERT_TRUE(store.WriteDefaults());
    EXPECT_FALSE(store.Load()) << "folder comes from the installation";

    // An empty folder is enough; the load asks for the value to exist, not for a text in it.
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"folder", L""));
    ASSERT_TRUE(store.Load());

    struct StringCase {
        const wchar_t* name;
        const wchar_t* value;
    };
    for (const auto& c : std::vector<StringCase>{{L"EEFile", L"packedEphemeris.ee"},
                                                 {L"path", L"/clm/"},
                                                 {L"INIFile", L"CLM_SITE_LIST_UPDATE.INI"},
                                                 {L"region", L"US"},
                                                 {L"INIDate", L"20060531"}})
        EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey, c.name).value_or(L"<missing>"), c.value)
            << std::wstring(c.name).size();
    for (const auto* name : {L"remind", L"auto", L"actSync", L"curRegion", L"curIP"})
        EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, name), 0u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"ExpiredTime"), 4320u);
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey + L"\\0\\0", L"IP"), L"127.0.0.9");
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey + L"\\0\\0", L"port"), 80u);
    // The defaults leave these two out. Loading without Bias is allowed, and a missing NotifyID
    // reads as -1, as tests below show.
    EXPECT_FALSE(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"Bias").has_value());
    EXPECT_FALSE(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID").has_value());

    // The record holds the account decoded; the registry holds it encoded.
    EXPECT_STREQ(g_appSettings.authname, L"VessikGPSAid");
    EXPECT_STREQ(g_appSettings.pwd, L"s3cret-pw");
    auto storedName = testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"authname");
    auto storedPwd = testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"pwd");
    ASSERT_TRUE(storedName && storedPwd);
    // Encoding changes units one for one, so the stored name keeps the twelve units of the plain
    // one.
    EXPECT_EQ(storedName->size(), 12u);
    EXPECT_NE(*storedName, L"VessikGPSAid");
    EXPECT_NE(*storedPwd, L"s3cret-pw");
    EXPECT_STREQ(g_appSettings.IP, L"127.0.0.9");
    EXPECT_EQ(g_appSettings.port, 80u);
    EXPECT_EQ(g_appSettings.ExpiredTime, 4320u);

    const std::wstring service = L"\\Services\\Fixora";
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, service, L"Dll"), L"Corvel.dll");
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, service, L"Prefix"), L"CVL");
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, service, L"Order"), 9u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, service, L"Keep"), 1u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, service, L"Context"), 0u);
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, service, L"DisplayName"), L"Fixora app service");
    // The notification class is registered for the current user, unlike the settings and the
    // service, which are under the local machine.
    const std::wstring cls = L"\\ControlPanel\\Notifications\\{3c9a1f60-2b7e-4d15-9a0c-5e61b8d2f407}";
    EXPECT_EQ(testreg::GetString(HKEY_CURRENT_USER, cls, L""), L"Fixora");
    EXPECT_EQ(testreg::GetString(HKEY_CURRENT_USER, cls, L"Wave"), L"Alarm1");
    EXPECT_EQ(testreg::GetDword(HKEY_CURRENT_USER, cls, L"Duration"), 5u);
    EXPECT_EQ(testreg::GetDword(HKEY_CURRENT_USER, cls, L"Options"), 15u);
}

TEST_F(SettingsTest, NoProvisioningGivesEmptyPasswordAndLoopbackServer) {
    // Writes the defaults with no provisioning stored, which must still give a set that loads.
    Install();
    SettingsStore store;
    ASSERT_TRUE(store.Load());
    EXPECT_STREQ(g_appSettings.pwd, L"");
    EXPECT_STREQ(g_appSettings.IP, L"127.0.0.1");
}

TEST_F(SettingsTest, ValuesWithinTheirLimitsLoad) {
    struct Case {
        const wchar_t* name;
        size_t length;  // characters: the most the record holds
        const WCHAR* field;
    };
    const AppSettings& s = g_appSettings;
    const Case cases[] = {
        {L"EEFile", 23, s.EEFile}, {L"path", 79, s.path},       {L"INIFile", 39, s.INIFile},
        {L"region", 7, s.region},  {L"INIDate", 15, s.INIDate}, {L"folder", 63, s.folder},
    };
    Install();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        auto saved = testreg::GetString(HKEY_LOCAL_MACHINE, kKey, c.name);
        ASSERT_TRUE(saved.has_value());
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, c.name, std::wstring(c.length, L'a')));
        SettingsStore store;
        EXPECT_TRUE(store.Load());
        EXPECT_EQ(std::wstring(c.field), std::wstring(c.length, L'a'));
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, c.name, *saved));
    }
    // A server host longer than the record holds fails at the entry.
    AddEntry(0, 0, std::wstring(64, L'h'));
    SettingsStore store;
    EXPECT_FALSE(store.Load());
}

// A value that is there but cannot be used takes its default, in the
// registry too, traced once; the user's options stay.
TEST_F(SettingsTest, UnusableValueTakesItsDefaultOnceAndOptionsStay) {
    struct Case {
        const char* name;
        const wchar_t* value;
        std::function<void()> store;  // the unusable value
        std::wstring stored;          // the registry afterwards (strings)
        std::function<std::wstring()> record;
    };
    const AppSettings& s = g_appSettings;
    auto str = [](const wchar_t* name, std::wstring v) {
        return [=] { ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, name, v)); };
    };
    auto text = [](const WCHAR* field) { return [=] { return std::wstring(field); }; };
    const Case cases[] = {
        {"EEFile too long", L"EEFile", str(L"EEFile", std::wstring(24, L'e')), L"packedEphemeris.ee", text(s.EEFile)},
        {"EEFile empty", L"EEFile", str(L"EEFile", L""), L"packedEphemeris.ee", text(s.EEFile)},
        {"path too long", L"path", str(L"path", std::wstring(80, L'p')), L"/clm/", text(s.path)},
        {"INIFile too long", L"INIFile", str(L"INIFile", std::wstring(40, L'i')), L"CLM_SITE_LIST_UPDATE.INI",
         text(s.INIFile)},
        {"region too long", L"region", str(L"region", std::wstring(8, L'r')), L"US", text(s.region)},
        {"INIDate too long", L"INIDate", str(L"INIDate", std::wstring(16, L'1')), L"20060531", text(s.INIDate)},
        {"folder too long", L"folder", str(L"folder", L"\\" + std::wstring(64, L'f')), L"\\Windows\\", text(s.folder)},
        {"authname too long", L"authname", str(L"authname", std::wstring(16, L'n')), {}, text(s.authname)},
        {"pwd too long", L"pwd", str(L"pwd", std::wstring(16, L'w')), {}, text(s.pwd)},
        {"ExpiredTime a string",
         L"ExpiredTime",
         str(L"ExpiredTime", L"4320"),
         {},
         [&] { return std::to_wstring(s.ExpiredTime); }},
        {"curIP a string", L"curIP", str(L"curIP", L"1"), {}, [&] { return std::to_wstring(s.curIP); }},
    };
    const std::wstring expectedRecord[] = {L"packedEphemeris.ee",
                                           L"packedEphemeris.ee",
                                           L"/clm/",
                                           L"CLM_SITE_LIST_UPDATE.INI",
                                           L"US",
                                           L"20060531",
                                           L"\\Windows\\",
                                           L"VessikGPSAid",
                                           L"",
                                           L"4320",
                                           L"0"};
    size_t i = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDevice fresh;
        std::memset(&g_appSettings, 0, sizeof(g_appSettings));
        Install();
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", 1));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync", 1));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"Bias", 60));
        c.store();
        std::string trace =
            "reg:" + std::string(c.value, c.value + wcslen(c.value)) + " cannot be used, default written";
        for (int load = 0; load < 2; ++load) {
            SettingsStore store;
            EXPECT_TRUE(store.Load()) << "load " << load;
            EXPECT_EQ(c.record(), expectedRecord[i]);
            EXPECT_EQ(g_appSettings.autoUpdate, 1u);
            EXPECT_EQ(g_appSettings.actSync, 1u);
            EXPECT_EQ(g_appSettings.Bias, 60);
        }
        std::string log = fresh.DebugLog();
        size_t first = log.find(trace);
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find(trace, first + 1), std::string::npos) << "traced more than once";
        if (!c.stored.empty()) {
            EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey, c.value), c.stored);
        }
        EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"auto"), 1u);
        ++i;
    }
}

TEST(JoinFolderFile, ExactlyOneSeparator) {
    struct Case {
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* joined;
    } cases[] = {
        {L"\\Windows\\", L"packedEphemeris.ee", L"\\Windows\\packedEphemeris.ee"},
        {L"\\Windows", L"packedEphemeris.ee", L"\\Windows\\packedEphemeris.ee"},
        {L"\\Windows\\\\", L"\\packedEphemeris.ee", L"\\Windows\\packedEphemeris.ee"},
        {L"\\", L"x.ee", L"\\x.ee"},
        {L"", L"x.ee", L"\\x.ee"},
    };
    for (const auto& c : cases) {
        WCHAR out[MAX_PATH];
        EXPECT_TRUE(JoinFolderFile(out, MAX_PATH, c.folder, c.name));
        EXPECT_STREQ(out, c.joined);
    }
    // Exactly the room for "\a\b" and its NUL, then one unit short.
    WCHAR small[5];
    EXPECT_TRUE(JoinFolderFile(small, 5, L"\\a", L"b"));
    EXPECT_STREQ(small, L"\\a\\b");
    EXPECT_FALSE(JoinFolderFile(small, 4, L"\\a", L"b"));
    EXPECT_STREQ(small, L"");
}

TEST_F(SettingsTest, BiasOutsideTheZonesIsNotApplied) {
    struct Case {
        LONG bias;
        LONG applied;
    } cases[] = {{840, 840}, {-840, -840}, {841, 17}, {-841, 17}, {0x7FFFFFFF, 17}, {LONG(0x80000000), 17}};
    Install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bias);
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"Bias", static_cast<DWORD>(c.bias)));
        g_appSettings.Bias = 17;
        size_t from = device_.DebugLog().size();
        SettingsStore store;
        EXPECT_TRUE(store.Load());
        EXPECT_EQ(g_appSettings.Bias, c.applied);
        bool traced = device_.DebugLog().find("reg:Bias out of range, not applied", from) != std::string::npos;
        EXPECT_EQ(traced, c.applied == 17);
    }
}

TEST_F(SettingsTest, MissingExpiredTimeFailsWithDefaultLifetime) {
    Install();
    ASSERT_TRUE(testreg::DeleteValue(HKEY_LOCAL_MACHINE, kKey, L"ExpiredTime"));
    // A number that is not the default, so the 4320 checked below can only have been set by the
    // failing load.
    g_appSettings.ExpiredTime = 17;
    SettingsStore store;
    EXPECT_FALSE(store.Load());
    // The load reports failure but still leaves a usable lifetime in the record.
    EXPECT_EQ(g_appSettings.ExpiredTime, 4320u);
}

TEST_F(SettingsTest, MissingBiasIsTracedButLoads) {
    Install();
    SettingsStore store;
    // Unlike ExpiredTime, a missing Bias does not fail the load; it only leaves a line in the
    // debug log.
    ASSERT_TRUE(store.Load());
    EXPECT_NE(device_.DebugLog().find(":(Fixora) reg:Bias Fail in reading!"), std::string::npos);
    // The registry has only unsigned numbers: -330 is stored as 4294966966 and must come back
    // negative in the record.
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"Bias", static_cast<DWORD>(-330)));
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(g_appSettings.Bias, -330);
}

TEST_F(SettingsTest, StaleSelectionFallsBackToFirstEntryAndKeepsOptions) {
    Install();
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", 1));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"remind", 1));
    // Selects entry 3\2, which does not exist, while 0\0 from the defaults does.
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"curRegion", 3));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"curIP", 2));
    SettingsStore store;
    ASSERT_TRUE(store.Load());
    EXPECT_EQ(g_appSettings.curRegion, 0);
    EXPECT_EQ(g_appSettings.curIP, 0);
    EXPECT_EQ(g_appSettings.autoUpdate, 1u);
    // The corrected selection is also written back, so the next load finds it valid; the options
    // set above are left alone.
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curRegion"), 0u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curIP"), 0u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"auto"), 1u);

    // Without entry 0\0 either, the load fails at that step.
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"curRegion", 3));
    // Used here for its side effect: it deletes the server entries, 0\0 among them, so there is
    // nothing to fall back to.
    ASSERT_TRUE(store.SetSiteListDate(L"20070101"));
    EXPECT_FALSE(store.Load());
}

// The walk tries the next server of the same region, then server 0 of the next region, then
// returns to 0\0. The result is true only on the step that arrives back at the first entry, which
// lets a caller see that it has been through the list.
TEST_F(SettingsTest, NextServerWalksEntriesAndWrapsAround) {
    Install();
    AddEntry(0, 1, L"b.example");
    AddEntry(1, 0, L"c.example");
    SettingsStore store;
    ASSERT_TRUE(store.Load());
    struct Step {
        LONG region, server;
        bool atFirst;
        const wchar_t* host;
    };
    // The load has selected 0\0, so the steps begin with the entry after it. The last host is the
    // loopback address of the defaults.
    const Step steps[] = {{0, 1, false, L"b.example"}, {1, 0, false, L"c.example"}, {0, 0, true, L"127.0.0.1"}};
    for (const auto& s : steps) {
        EXPECT_EQ(store.NextServer(), s.atFirst);
        EXPECT_EQ(g_appSettings.curRegion, s.region);
        EXPECT_EQ(g_appSettings.curIP, s.server);
        EXPECT_STREQ(g_appSettings.IP, s.host);
        // The selection is saved on each step and not only held in the record, so a later load
        // continues from the same server.
        EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curRegion"), static_cast<DWORD>(s.region));
        EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"curIP"), static_cast<DWORD>(s.server));
    }
}

// The cases build on one another: entries added for one stay in place for the next, and the
// selection is 0\0 throughout.
TEST_F(SettingsTest, NextServerEdgeCases) {
    Install();
    SettingsStore store;
    ASSERT_TRUE(store.Load());
    EXPECT_TRUE(store.NextServer()) << "a single entry stays selected";
    EXPECT_EQ(g_appSettings.curRegion, 0);

    // A region without entry "0" sends the walk back to the start.
    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey + L"\\1\\5", L"IP", L"x.example"));
    EXPECT_TRUE(store.NextServer());

    // A gap in the numbers ends the walk of a region.
    AddEntry(0, 2, L"gap.example");
    EXPECT_TRUE(store.NextServer());
    EXPECT_EQ(g_appSettings.curIP, 0);

    // An unreadable next entry leaves the selection as it was.
    AddEntry(0, 1, std::wstring(70, L'h'));
    EXPECT_TRUE(store.NextServer());
    EXPECT_EQ(g_appSettings.curIP, 0);
}

TEST_F(SettingsTest, SaveOptionsWritesTheRecord) {
    Install();
    SettingsStore store;
    ASSERT_TRUE(store.Load());
    // Callers change the record directly and SaveOptions copies it out; the record's autoUpdate
    // goes to the value named auto.
    g_appSettings.autoUpdate = 1;
    g_appSettings.remind = 1;
    g_appSettings.actSync = 1;
    // The defaults store no Bias, so saving must create the value and not just replace one.
    g_appSettings.Bias = 480;
    store.SaveOptions();
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"auto"), 1u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"remind"), 1u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync"), 1u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"Bias"), 480u);
}

TEST_F(SettingsTest, SiteListDateReplacesEntries) {
    Install();
    AddEntry(1, 0, L"a.example");
    // 499 is the last region that is cleared and 500 the first that stays, so these two entries
    // mark the edge of the range.
    AddEntry(499, 3, L"b.example");
    AddEntry(500, 0, L"c.example");
    SettingsStore store;
    // Needs no Load before it, only an existing key. It stores the date in the registry and the
    // record, and removes the old entries so that a new list can be written.
    ASSERT_TRUE(store.SetSiteListDate(L"20070412"));
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"INIDate"), L"20070412");
    EXPECT_STREQ(g_appSettings.INIDate, L"20070412");
    for (const auto* k : {L"\\0", L"\\1", L"\\499"}) EXPECT_FALSE(testreg::KeyExists(HKEY_LOCAL_MACHINE, kKey + k));
    EXPECT_TRUE(testreg::KeyExists(HKEY_LOCAL_MACHINE, kKey + L"\\500\\0"));
    EXPECT_TRUE(testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"EEFile").has_value()) << "values stay";

    // Fills the emptied list. The port is not passed; the entry gets 80.
    ASSERT_TRUE(store.SetServer(2, 1, L"d.example"));
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey + L"\\2\\1", L"IP"), L"d.example");
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey + L"\\2\\1", L"port"), 80u);
}

TEST_F(SettingsTest, SiteListDateWithoutKeyFails) {
    SettingsStore store;
    // There is no settings key on the new device, and the call reports that.
    EXPECT_FALSE(store.SetSiteListDate(L"20070412"));
}

TEST_F(SettingsTest, NotifyIdAndRegion) {
    SettingsStore store;
    // Asked three times: without the key, with the key but no value, and with a value. The first
    // two cannot be told apart by the result.
    EXPECT_EQ(store.ReadNotifyID(), -1);
    Install();
    EXPECT_EQ(store.ReadNotifyID(), -1);
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"NotifyID", 7));
    EXPECT_EQ(store.ReadNotifyID(), 7);

    ASSERT_TRUE(store.Load());
    // Writes only the registry; the record has the old region until the next Load.
    store.SetRegion(L"TW");
    EXPECT_EQ(testreg::GetString(HKEY_LOCAL_MACHINE, kKey, L"region"), L"TW");
    EXPECT_STREQ(g_appSettings.region, L"US") << "the record is not changed";
}

TEST(AccountEncoding, RoundTripsAndWraps) {
    // 0xFFFA is five below the largest 16-bit value, so an offset of six or more runs past it. The
    // comparison cuts both sides to 16 bits, which requires encoding to wrap around there and
    // decoding to wrap back.
    const WCHAR plain[] = {L'A', static_cast<WCHAR>(0xFFFA), L'z', 0};
    WCHAR encoded[16];
    EncodeAccountText(plain, encoded, 16);
    EXPECT_EQ(static_cast<WORD>(encoded[1]), static_cast<WORD>(0xFFFA + kAccountEncodingOffset));
    EXPECT_NE(encoded[0], L'A');
    // Decodes in place, overwriting the encoded text.
    DecodeAccountText(encoded, 16);
    EXPECT_EQ(std::wstring(encoded), std::wstring(plain));
    // A character beyond U+FFFF is encoded as its two units.
    EncodeAccountText(L"\U0001F600", encoded, 16);
    // U+1F600 splits into 0xD83D and 0xDE00, and the offset is added to each half. They stay two
    // separate elements in the encoded text, although one wide character could hold the whole code
    // point here.
    EXPECT_EQ(std::wstring(encoded), (std::wstring{static_cast<WCHAR>(0xD83D + kAccountEncodingOffset),
                                                   static_cast<WCHAR>(0xDE00 + kAccountEncodingOffset)}));
    // One that would not fit whole is left out.
    EncodeAccountText((std::wstring(14, L'a') + L"\U0001F600").c_str(), encoded, 16);
    EXPECT_EQ(14u, wcslen(encoded));
}

// Strings at the registry boundary count UTF-16 units: a character beyond
// U+FFFF is two. Each string of the table goes through every string the
// store, the provisioning, the region and the server entries write and
// read, at that value's limit.
TEST_F(SettingsTest, Utf16StringsThroughEveryWriterAndReader) {
    const std::wstring kAstral = L"\U0001F600";
    struct Text {
        const char* name;
        std::function<std::wstring(size_t limit)> make;
        bool fits;
        bool terminated;
    };
    const Text texts[] = {
        {"ASCII", [](size_t n) { return std::wstring(n, L'a'); }, true, true},
        {"accented", [](size_t n) { return std::wstring(n, L'\u00e9'); }, true, true},
        {"beyond U+FFFF first", [&](size_t n) { return kAstral + std::wstring(n - 2, L'b'); }, true, true},
        {"beyond U+FFFF in the middle",
         [&](size_t n) { return std::wstring((n - 2) / 2, L'c') + kAstral + std::wstring(n - 2 - (n - 2) / 2, L'c'); },
         true, true},
        {"beyond U+FFFF in the last unit that fits", [&](size_t n) { return std::wstring(n - 2, L'd') + kAstral; },
         true, true},
        {"two beyond U+FFFF", [&](size_t n) { return kAstral + std::wstring(n - 4, L'h') + kAstral; }, true, true},
        {"beyond U+FFFF one unit too far", [&](size_t n) { return std::wstring(n - 1, L'e') + kAstral; }, false, true},
        {"no NUL", [](size_t n) { return std::wstring(n, L'f'); }, true, false},
        {"no NUL, filling the buffer", [](size_t n) { return std::wstring(n + 1, L'g'); }, false, false},
    };
    struct Field {
        const char* name;
        size_t limit;  // UTF-16 units
        // Writes the value, as the system or the installation does; false
        // when this writer always stores a NUL and so cannot take the case.
        std::function<bool(const std::wstring&, bool terminated)> write;
        std::function<std::wstring()> read;  // after a successful Load
    };
    SettingsStore store;
    auto raw = [](const wchar_t* name) {
        return [name](const std::wstring& v, bool terminated) {
            return testreg::SetString(HKEY_LOCAL_MACHINE, kKey, name, v, terminated);
        };
    };
    const Field fields[] = {
        {"EEFile", 23, raw(L"EEFile"), [] { return std::wstring(g_appSettings.EEFile); }},
        {"path", 79, raw(L"path"), [] { return std::wstring(g_appSettings.path); }},
        {"INIFile", 39, raw(L"INIFile"), [] { return std::wstring(g_appSettings.INIFile); }},
        {"folder", 63, raw(L"folder"), [] { return std::wstring(g_appSettings.folder); }},
        {"authname, encoded", 15,
         [](const std::wstring& v, bool terminated) {
             WCHAR encoded[80];
             EncodeAccountText(v.c_str(), encoded, 80);
             return testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"authname", encoded, terminated);
         },
         [] { return std::wstring(g_appSettings.authname); }},
        {"region by SetRegion", 7,
         [&](const std::wstring& v, bool terminated) { return terminated && (store.SetRegion(v.c_str()), true); },
         [] { return std::wstring(g_appSettings.region); }},
        {"INIDate by SetSiteListDate", 15,
         [&](const std::wstring& v, bool terminated) {
             return terminated && store.SetSiteListDate(v.c_str()) && store.SetServer(0, 0, L"h.example");
         },
         [] { return std::wstring(g_appSettings.INIDate); }},
        {"entry IP by SetServer", 63,
         [&](const std::wstring& v, bool terminated) { return terminated && store.SetServer(0, 0, v.c_str()); },
         [] { return std::wstring(g_appSettings.IP); }},
        {"provisioned password into pwd", 15,
         [&](const std::wstring& v, bool terminated) {
             return terminated && WriteProvisioning(v.c_str(), L"127.0.0.1") && store.WriteDefaults();
         },
         [] { return std::wstring(g_appSettings.pwd); }},
        {"provisioned server into entry 0\\0", 63,
         [&](const std::wstring& v, bool terminated) {
             return terminated && WriteProvisioning(L"pw", v.c_str()) && store.WriteDefaults();
         },
         [] { return std::wstring(g_appSettings.IP); }},
    };
    for (const Field& f : fields) {
        for (const Text& t : texts) {
            SCOPED_TRACE(std::string(f.name) + ": " + t.name);
            // The provisioning writers store what they were given; a value
            // too long for the program is refused by the installation.
            if (!t.fits && std::string(f.name).rfind("provisioned", 0) == 0) continue;
            Install();
            std::wstring value = t.make(f.limit);
            if (!f.write(value, t.terminated)) {
                EXPECT_FALSE(t.terminated) << "the writer failed";
                continue;
            }
            std::memset(&g_appSettings, 0, sizeof(g_appSettings));
            // A value that does not fit never reaches the record: the load
            // fails at it, or it is replaced by its default.
            bool loaded = store.Load();
            if (t.fits) {
                ASSERT_TRUE(loaded);
                EXPECT_EQ(value, f.read());
            } else if (loaded) {
                EXPECT_NE(value, f.read());
            }
        }
    }
}

}  // namespace
