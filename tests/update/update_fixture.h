// A fresh device with the settings of one update run, a window that
// records what the run posts, and helpers to run the worker.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "common/fetchinfo.h"
#include "common/messages.h"
#include "config/appsettings.h"
#include "devicenet.h"
#include "net/networkconnection.h"
#include "registry_helpers.h"
#include "temp_device.h"
#include "testwindow.h"
#include "watchdog.h"
#include "windows.h"

namespace updatetest {

// The view's side of the cancel flag, written while a worker may read it.
inline void SetCancel(LONG value) { g_bCancelFetch.store(value); }

// A file that cannot be opened reads as an empty string, just like an empty file, so a test that
// must tell the two apart has to check existence itself. Binary mode keeps the bytes as they are.
inline std::string ReadHostFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The i >> 9 term adds one to the sequence at each 512-byte block, so a block that is lost,
// repeated or moved shows in a comparison. With seed 1, s[0] is 7, s[1] is 138 and s[512] is 8,
// not 7 again.
inline std::string Pattern(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

// The search resumes one character after the start of a match, so overlapping matches count: "aa"
// occurs twice in "aaa".
inline size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

// A REG_BINARY value, or nothing.
inline std::string ReadBinary(HKEY root, const std::wstring& key, const std::wstring& name) {
    HKEY k = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, 0, &k) != ERROR_SUCCESS) return {};
    // The size goes in as the capacity and comes back as the length. A value longer than 64 bytes
    // makes the query fail and reads as nothing.
    BYTE buf[64];
    DWORD type = 0, size = sizeof(buf);
    LONG rc = RegQueryValueExW(k, name.c_str(), nullptr, &type, buf, &size);
    RegCloseKey(k);
    if (rc != ERROR_SUCCESS || type != REG_BINARY) return {};
    // The explicit length keeps zero bytes inside the value.
    return std::string(reinterpret_cast<char*>(buf), size);
}

class UpdateTest : public ::testing::Test {
public:
    void SetUp() override { Fresh(); }
    void TearDown() override {
        window_.reset();
        device_.reset();
    }

    // A new device, window and settings: for each case of a table.
    void Fresh() {
        // The old pair is released first. Assigning the new device directly would construct it
        // while the old one still existed.
        window_.reset();
        device_.reset();
        device_ = std::make_unique<TempDevice>();
        window_ = std::make_unique<testserver::TestWindow>();
        thread_ = reinterpret_cast<CWinThread*>(1);
        SetCancel(0);
        g_bAppActive = FALSE;
        // Fields not set below start as zero or as empty strings, so nothing carries over from an
        // earlier case.
        std::memset(&g_appSettings, 0, sizeof(g_appSettings));
        std::wcscpy(g_appSettings.path, L"/clm/");
        std::wcscpy(g_appSettings.INIFile, L"CLM_SITE_LIST_UPDATE.INI");
        std::wcscpy(g_appSettings.EEFile, L"packedEphemeris.ee");
        std::wcscpy(g_appSettings.IP, L"127.0.0.1");
        std::wcscpy(g_appSettings.authname, L"VessikGPSAid");
        std::wcscpy(g_appSettings.pwd, L"pw-Kq7Zt");
        g_appSettings.port = 80;
        devicenet::ClearRequests();
    }

    // A failed ASSERT in this helper or the ones below returns from the helper only; the calling
    // test runs on unless it checks HasFatalFailure().
    void SetNetwork(devicenet::NetworkState state, bool scripted = false, DWORD status = 0x10, DWORD delay = 0,
                    bool fail = false) {
        devicenet::NetworkConfig c;
        c.state = state;
        c.establish.active = scripted;
        c.establish.status = status;
        c.establish.delayMs = delay;
        c.establish.fail = fail;
        std::string error;
        ASSERT_TRUE(devicenet::SaveNetwork(c, &error)) << error;
    }
    void SetRadio(devicenet::AttachMode attach) {
        std::string error;
        ASSERT_TRUE(devicenet::UpdateRadio([&](devicenet::RadioConfig& r) { r.attach = attach; }, &error));
    }
    void InstallRadio() {
        std::string host;
        ASSERT_TRUE(device::MapPath(L"\\Windows\\ril.dll", &host));
        std::filesystem::copy_file(RIL_MODULE_PATH, host, std::filesystem::copy_options::overwrite_existing);
    }
    // Loads the current settings and saves them with a new scale, so the other clock settings keep
    // their values.
    void SetTimeScale(double scale) {
        device::ClockSettings clock = device::LoadClockSettings();
        clock.scale = scale;
        std::string error;
        ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    }
    void SetCradled(DWORD on) {
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, L"System\\State\\Hardware", L"Cradled", on));
    }
    std::string TempFile(const std::string& name) { return device::FsDir() + "/Temp/" + name; }
    bool TempFileExists(const std::string& name) { return std::filesystem::exists(TempFile(name)); }

    // Nothing in the fixture deletes the result, so the caller must hand it on or free it. Change
    // g_appSettings before the call, since the settings are taken here. The result refers to
    // window_ and thread_: after another Fresh() its hWnd names a destroyed window.
    FetchInfo* NewFetchInfo(DWORD cradled = 0) {
        auto* info = new FetchInfo;
        info->hWnd = window_->hwnd();
        info->pCancel = &g_bCancelFetch;
        info->bCradled = cradled;
        info->ppThread = &thread_;
        info->settings = FetchSettingsOf(g_appSettings);
        return info;
    }

    TempDevice& device() { return *device_; }
    testserver::TestWindow& window() { return *window_; }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(100)};
    std::unique_ptr<TempDevice> device_;
    std::unique_ptr<testserver::TestWindow> window_;
    // A marker that is merely non-null and must not be dereferenced. NewFetchInfo passes its
    // address on as ppThread.
    CWinThread* thread_ = reinterpret_cast<CWinThread*>(1);  // the view's "a worker runs"
};

}  // namespace updatetest
