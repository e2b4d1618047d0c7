// The update code's settings reload: a fresh registry gets the defaults,
// and a selection left stale by a new site list keeps the user's options.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/appsettings.h"
#include "config/settingsstore.h"
#include "registry_helpers.h"
#include "temp_device.h"
#include "update/reloadsettings.h"

namespace {

const std::wstring kKey = L"\\Software\\Vessik\\Fixora";

TEST(Reload, FreshRegistryGetsDefaultsAndStaleSelectionKeepsOptions) {
    TempDevice dev;
    // Zeroing the global first means the file name checked below can only come from the reload,
    // not from an earlier test in the same process.
    std::memset(&g_appSettings, 0, sizeof g_appSettings);
    ReloadAppSettings();
    EXPECT_EQ(std::wstring(g_appSettings.EEFile), L"packedEphemeris.ee");
    // Read from the registry rather than the struct, so the reload must also store its defaults,
    // not just hold them in memory.
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"ExpiredTime"), 4320u);

    ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, kKey, L"folder", L"\\Windows\\"));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"remind", 1));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"auto", 1));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"actSync", 1));
    // Region 4 plays the stale selection: the reload has to drop it to 0 while the three options
    // set to 1 above survive.
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, L"curRegion", 4));
    // Wiped again so that the 1s expected below prove a read from the registry.
    std::memset(&g_appSettings, 0, sizeof g_appSettings);
    ReloadAppSettings();
    EXPECT_EQ(g_appSettings.remind, 1u);
    EXPECT_EQ(g_appSettings.autoUpdate, 1u);
    EXPECT_EQ(g_appSettings.actSync, 1u);
    EXPECT_EQ(g_appSettings.curRegion, 0);
    // The stored options must survive too; resetting the region must not write defaults over them.
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"remind"), 1u);
    EXPECT_EQ(testreg::GetDword(HKEY_LOCAL_MACHINE, kKey, L"auto"), 1u);
}

}  // namespace
