// Rebuilding the stored server entries from a site list, checked in the
// registry afterwards.
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/appsettings.h"
#include "config/regionselect.h"
#include "config/serverhost.h"
#include "config/settingsstore.h"
#include "device.h"
#include "registry_helpers.h"
#include "sitelist_docs.h"
#include "temp_device.h"

namespace {

// "r\s" -> IP:port, for every numbered entry under the settings key.
using Entries = std::map<std::wstring, std::wstring>;

// An empty name is not a number. Without that check the loop would find no wrong character and
// accept it.
bool IsNumber(const WCHAR* s) {
    if (*s == 0) return false;
    for (; *s; ++s)
        if (*s < L'0' || *s > L'9') return false;
    return true;
}

// Returns the numbered subkeys and skips the rest. A key that cannot be opened gives an empty
// list, so a missing level reads as having no entries.
std::vector<std::wstring> SubKeys(const std::wstring& path) {
    std::vector<std::wstring> names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        // The call overwrites this with the length of the name it returned, so it has to be set to
        // the full buffer size again in each round.
        DWORD chars = 256;
        // Running out of subkeys is reported as an error code too, and that is how the loop
        // normally ends.
        if (RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        if (IsNumber(name)) names.emplace_back(name);
    }
    RegCloseKey(key);
    return names;
}

// Walks two levels of numbered keys. For example, key 0\1 with IP b.example and port 80 becomes
// the pair "0\1" and "b.example:80". Tests compare the whole map, so a leftover entry fails them
// as surely as a missing one.
Entries StoredEntries() {
    Entries entries;
    const std::wstring settings = FIXORA_SETTINGS_KEY;
    for (const std::wstring& r : SubKeys(settings)) {
        for (const std::wstring& s : SubKeys(settings + L"\\" + r)) {
            std::wstring entry = settings + L"\\" + r + L"\\" + s;
            auto ip = testreg::GetString(HKEY_LOCAL_MACHINE, entry, L"IP");
            auto port = testreg::GetDword(HKEY_LOCAL_MACHINE, entry, L"port");
            // An entry lacking a value still appears, with a marker in its place, so a
            // half-written entry shows up as a mismatch.
            entries[r + L"\\" + s] =
                (ip ? *ip : L"<no IP>") + L":" + (port ? std::to_wstring(*port) : std::wstring(L"<no port>"));
        }
    }
    return entries;
}

// The marker separates a value that does not exist from one that is stored empty.
std::wstring Stored(const wchar_t* name) {
    auto value = testreg::GetString(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, name);
    return value ? *value : L"<missing>";
}

// The device's name for the file that Apply writes by its host path; the two must stay in step.
const wchar_t* kSiteListPath = L"\\Temp\\CLM_SITE_LIST_UPDATE.INI";

// A device after its first run: defaults written and loaded into the
// record, the region set in both places.
class SiteDevice {
public:
    // The temporary device is a member, so it exists before this body runs and the registry calls
    // act on it. The global record is reset first because an earlier test may have changed it. The
    // region is set after loading, once in the store and once in the record, so both agree when a
    // test begins.
    explicit SiteDevice(const wchar_t* region = L"US") {
        g_appSettings = AppSettings{};
        SettingsStore store;
        store.WriteDefaults();
        testreg::SetString(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"folder", L"");
        loaded_ = store.Load();
        store.SetRegion(region);
        std::wcscpy(g_appSettings.region, region);
    }
    // A constructor cannot return the result of loading, so it is kept for the test to assert.
    bool loaded() const { return loaded_; }

    // The stream is closed at the end of its statement, before the list is applied. Binary mode
    // keeps the bytes and the size exactly as the test built them.
    void Apply(const std::string& doc) {
        std::ofstream(device::FsDir() + "/Temp/CLM_SITE_LIST_UPDATE.INI", std::ios::binary) << doc;
        ApplySiteList(kSiteListPath);
    }

private:
    TempDevice dev_;
    bool loaded_ = false;
};

// The date in this document is stored as 20070327, year first with month and day padded to two
// digits.
const std::string kNaEu = TwoRegionDoc(Dated(2007, 3, 27));

// The expected date is checked in the registry and in the record.
struct RebuildCase {
    const char* name;
    const wchar_t* region;
    std::string doc;
    Entries entries;  // empty: the first-run entries stay
    std::wstring date;
};

TEST(ApplySiteList, Rebuilds) {
    // The first number is the position in the home region's PRIORITY, the second the position
    // among its usable servers. With "NA EU", NA's two servers become 0\0 and 0\1, and EU's server
    // becomes 1\0.
    const Entries naEu = {{L"0\\0", L"a.example:80"}, {L"0\\1", L"b.example:80"}, {L"1\\0", L"c.example:80"}};
    // The home region is found by name or country code, and an unknown one falls back to the first
    // region. A priority that names no region ends the walk: "NA XX EU" stores NA alone. A region
    // that exists but has no usable server keeps its number, so "NA EU AS" gives 0 and 2. If the
    // first priority yields nothing, the old entries stay, and so does the first-run date
    // 20060531.
    const std::vector<RebuildCase> cases = {
        {"home by country code", L"US", kNaEu, naEu, L"20070327"},
        {"home EU by country code", L"DE", kNaEu, {{L"0\\0", L"c.example:80"}}, L"20070327"},
        {"home by region name", L"EU", kNaEu, {{L"0\\0", L"c.example:80"}}, L"20070327"},
        {"unknown region: first region is home", L"JP", kNaEu, naEu, L"20070327"},
        {"second priority names no region",
         L"US",
         SiteDoc(Dated(2007, 3, 27) + Region(R"(NAME="NA" PRIORITY="NA XX EU")", "a.example") +
                 Region(R"(NAME="EU" PRIORITY="EU")", "c.example")),
         {{L"0\\0", L"a.example:80"}},
         L"20070327"},
        {"no DATE", L"US", TwoRegionDoc(""), naEu, L"00000000"},
        {"unusable servers left out, numbers stay dense",
         L"US",
         SiteDoc(Dated(2007, 3, 27) +
                 Region(R"(NAME="NA" PRIORITY="NA")",
                        "a.example bad_host " + std::string(64, 'h') + " x.example:8080 10.0.0.1 fe80::1 b.example")),
         {{L"0\\0", L"a.example:80"}, {L"0\\1", L"10.0.0.1:80"}, {L"0\\2", L"fe80::1:80"}, {L"0\\3", L"b.example:80"}},
         L"20070327"},
        {"later region without usable server leaves a gap",
         L"US",
         SiteDoc(Dated(2007, 3, 27) + Region(R"(NAME="NA" PRIORITY="NA EU AS")", "a.example") +
                 Region(R"(NAME="EU" PRIORITY="EU")", "-bad-") + Region(R"(NAME="AS" PRIORITY="AS")", "d.example")),
         {{L"0\\0", L"a.example:80"}, {L"2\\0", L"d.example:80"}},
         L"20070327"},
        // A document that would leave no entry keeps the stored ones.
        {"first priority matches nothing",
         L"US",
         SiteDoc(Dated(2007, 3, 27) + Region(R"(NAME="NA" PRIORITY="XX NA")", "a.example")),
         {},
         L"20060531"},
        {"first priority region has no usable server",
         L"US",
         SiteDoc(Dated(2007, 3, 27) + Region(R"(NAME="NA" PRIORITY="NA EU")", "bad!host") +
                 Region(R"(NAME="EU" PRIORITY="EU")", "c.example")),
         {},
         L"20060531"},
        {"no REGION at all", L"US", SiteDoc(Dated(2007, 3, 27)), {}, L"20060531"},
        {"rejected document", L"US", SiteDoc(Dated(2007, 13, 27)) + "<", {}, L"20060531"},
        {"over 1 MiB, not even read", L"US", kNaEu + "<!--" + std::string(1024 * 1024, ' ') + "-->", {}, L"20060531"},
    };
    for (const RebuildCase& c : cases) {
        // A new device for each row, so that no entries or dates carry over from the row before.
        SiteDevice dev(c.region);
        ASSERT_TRUE(dev.loaded()) << c.name;
        Entries before = StoredEntries();
        // Exactly one entry is required at the start. If there were none, the rows expecting the
        // old entries to stay would pass without proving anything.
        ASSERT_EQ(before.size(), 1u) << c.name;
        dev.Apply(c.doc);
        EXPECT_EQ(StoredEntries(), c.entries.empty() ? before : c.entries) << c.name;
        EXPECT_EQ(Stored(L"INIDate"), c.date) << c.name;
        EXPECT_EQ(std::wstring(g_appSettings.INIDate), c.date) << c.name;
        // The region is written back unchanged even when the fallback chose another home, as for
        // JP.
        EXPECT_EQ(Stored(L"region"), c.region) << c.name;
    }
}

// A rebuild touches the entries and INIDate only: the selection, the
// selected host in the record and the options stay.
TEST(ApplySiteList, LeavesSelectionAndOptionsAlone) {
    SiteDevice dev;
    // The rebuilt entries include no 1\2, so this also shows that a selection is left as it is
    // when nothing is stored under those numbers.
    testreg::SetDword(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"curRegion", 1);
    testreg::SetDword(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"curIP", 2);
    testreg::SetDword(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"remind", 1);
    g_appSettings.curRegion = 1;
    g_appSettings.curIP = 2;
    // A copy is needed, since the record's own buffer is what a rebuild might overwrite.
    std::wstring ip = g_appSettings.IP;
    dev.Apply(kNaEu);
    // Proves that the rebuild took place; otherwise the unchanged values below would mean little.
    ASSERT_EQ(StoredEntries().size(), 3u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"curRegion"), 1u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"curIP"), 2u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"remind"), 1u);
    EXPECT_EQ(g_appSettings.curRegion, 1);
    EXPECT_EQ(g_appSettings.curIP, 2);
    EXPECT_EQ(std::wstring(g_appSettings.IP), ip);
    EXPECT_EQ(g_appSettings.port, 80u);
}

// Once built from a document, the same document changes nothing.
TEST(ApplySiteList, SameDocumentTwiceChangesNothing) {
    SiteDevice dev;
    dev.Apply(kNaEu);
    // A rebuild would write a.example back here, so the marker surviving shows that the second
    // pass wrote no entries.
    testreg::SetString(HKEY_LOCAL_MACHINE, std::wstring(FIXORA_SETTINGS_KEY) + L"\\0\\0", L"IP", L"marker.example");
    dev.Apply(kNaEu);
    EXPECT_EQ(StoredEntries().at(L"0\\0"), L"marker.example:80");
    // Letter case of the region does not count as a change either.
    SettingsStore().SetRegion(L"us");
    dev.Apply(kNaEu);
    EXPECT_EQ(StoredEntries().at(L"0\\0"), L"marker.example:80");
}

// The service stored a new region after the program loaded its settings:
// the stored value chooses the home region and the record follows it.
TEST(ApplySiteList, StoredRegionWinsOverTheRecord) {
    SiteDevice dev;
    dev.Apply(kNaEu);
    // This changes the stored value alone; the assertion after it confirms that the record still
    // says US.
    SettingsStore().SetRegion(L"DE");
    ASSERT_STREQ(g_appSettings.region, L"US");
    // The document is the same as before, yet the changed region is enough to cause a rebuild.
    dev.Apply(kNaEu);
    // DE is a country of EU, whose PRIORITY names just EU. One entry remains, so the old 0\1 and
    // 1\0 must have been removed.
    EXPECT_EQ(StoredEntries(), (Entries{{L"0\\0", L"c.example:80"}}));
    EXPECT_STREQ(g_appSettings.region, L"DE");
    EXPECT_EQ(Stored(L"region"), L"DE");
}

// After a rebuild the settings still load, and the record follows the
// stored INIDate even when it had been left behind.
TEST(ApplySiteList, SettingsLoadAfterRebuild) {
    SiteDevice dev;
    // Puts the record out of step with the registry on purpose, before the rebuild.
    std::wcscpy(g_appSettings.INIDate, L"19990101");
    dev.Apply(kNaEu);
    EXPECT_STREQ(g_appSettings.INIDate, L"20070327");
    // Loads everything anew from the registry, which must yield the rebuilt entry 0\0.
    EXPECT_TRUE(SettingsStore().Load());
    EXPECT_STREQ(g_appSettings.IP, L"a.example");
    EXPECT_EQ(g_appSettings.port, 80u);
}

struct HostCase {
    const wchar_t* host;
    bool storable;
};

TEST(IsStorableServer, HostNamesAndAddresses) {
    const std::vector<HostCase> cases = {
        {L"a.example", true},
        {L"A-1.Example.", true},
        {L"localhost", true},
        {L"", false},
        {L"bad_host", false},
        {L"-a.example", false},
        {L"a-.example", false},
        {L"a..example", false},
        {L".", false},
        {L"a.example:80", false},
        {L"http://a.example/", false},
        {L"a b", false},
        {L"h\u00e9.example", false},
        {L"192.168.0.1", true},
        {L"255.255.255.255", true},
        {L"256.1.1.1", false},
        {L"1.2.3", false},
        {L"01.2.3.4", false},
        {L"::1", true},
        {L"::", true},
        {L"fe80::1", true},
        {L"2001:db8:0:0:0:0:2:1", true},
        {L"2001:db8::2:1", true},
        {L"::ffff:192.0.2.1", true},
        {L"1:2:3:4:5:6:7:8:9", false},
        {L"1::2::3", false},
        {L"12345::1", false},
        {L"1:2:3:4:5:6:7:8::", false},
        {L"1:2:", false},
        {L"[::1]", false},
        {L"fe80::1%eth0", false},
    };
    for (const HostCase& c : cases) {
        EXPECT_EQ(IsStorableServer(c.host), c.storable) << device::ToUtf8(c.host);
    }
    // Tests both sides of the limit: 63 characters pass and 64 fail.
    std::wstring label63(63, L'a');
    EXPECT_TRUE(IsStorableServer(label63));
    EXPECT_FALSE(IsStorableServer(label63 + L"a")) << "64 characters cannot be read back";
}

}  // namespace
