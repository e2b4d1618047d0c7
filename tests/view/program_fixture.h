// The real program on a fresh device: installed by devicectl, its settings
// written before it starts, download servers of our own on loopback, and
// helpers to find its windows, tap them and read its trace.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/appsettings.h"
#include "config/settingsstore.h"
#include "device.h"
#include "device_user.h"
#include "process_end.h"
#include "registry_helpers.h"
#include "temp_device.h"
#include "wait_for.h"
#include "watchdog.h"
#include "winbase.h"
#include "winuser.h"

namespace viewtest {

namespace fs = std::filesystem;

// Tests drive a separate process from outside: the registry and files prepare it, taps go through
// the devicectl tool, and results are read by polling the window list and the debug log until a
// deadline. A test changes entries, options or the clock after SetUp has written the defaults,
// then calls Start. Each process is kept in procs_, whose handles belong to the fixture: TearDown
// stops what still runs and closes them, so a test must not close them itself.
const std::wstring kKey = L"\\Software\\Vessik\\Fixora";

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(Devicectl("init --quiet --server 127.0.0.1"), 0);
        // No network time unless a test asks: a run is done with its files.
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kKey).c_str(), 0, 0, &k) == ERROR_SUCCESS) {
            RegDeleteKeyW(k, L"SNTP");
            RegCloseKey(k);
        }
        std::memset(&g_appSettings, 0, sizeof g_appSettings);
        SettingsStore store;
        store.WriteDefaults();
    }
    void TearDown() override {
        for (auto& p : procs_) {
            if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(p.hProcess, 9);
            WaitForSingleObject(p.hProcess, 5000);
            DWORD code = 0;
            if (GetExitCodeProcess(p.hProcess, &code)) {
                EXPECT_TRUE(procend::ExitCodeIsOwn("Fixora.exe", p.dwProcessId, code));
            }
            CloseHandle(p.hProcess);
            CloseHandle(p.hThread);
        }
    }

    int Devicectl(const std::string& args) {
        // The shell runs the tool on this fixture's device root and drops its output, so the exit
        // code is all a caller learns. std::system returns only when the tool has finished; -1
        // means it did not exit normally.
        std::string cmd = std::string(DEVICECTL_PATH) + " --root " + dev_.root() + " " + args + " >/dev/null 2>&1";
        int r = std::system(cmd.c_str());
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }
    int Tap(POINT p) { return Devicectl("tap " + std::to_string(p.x) + " " + std::to_string(p.y)); }

    // Server entry region\server.
    void SetEntry(int region, int server, const std::wstring& host, DWORD port) {
        // Region 1 and server 2 give the key kKey\1\2. A failed ASSERT in these void helpers
        // leaves only the helper, and the test goes on.
        std::wstring key = kKey + L"\\" + std::to_wstring(region) + L"\\" + std::to_wstring(server);
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, key, L"IP", host));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"port", port));
    }
    void SetOption(const wchar_t* name, DWORD value) {
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kKey, name, value));
    }
    void SetScale(double scale) {
        // The stored settings are loaded first, so that saving changes the scale and nothing else.
        device::ClockSettings clock = device::LoadClockSettings();
        clock.scale = scale;
        std::string error;
        ASSERT_TRUE(device::SaveClockSettings(clock, &error)) << error;
    }

    PROCESS_INFORMATION Start(const wchar_t* args) {
        PROCESS_INFORMATION pi{};
        // CreateProcessW may write to its command line, so it gets a modifiable copy.
        std::wstring line = args;
        EXPECT_TRUE(CreateProcessW(L"\\Windows\\Fixora.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   nullptr, &pi));
        procs_.push_back(pi);
        return pi;
    }
    // Closes the program, whatever dialog is up: it must end cleanly.
    void Close(const PROCESS_INFORMATION& pi) {
        HWND frame = FindWindowW(nullptr, L"Fixora");
        // Posted, not sent, so that the test does not block on the program's message handling.
        // Without a frame window nothing is posted, and the program must end by itself within the
        // 10 seconds.
        if (frame != nullptr) PostMessageW(frame, WM_CLOSE, 0, 0);
        ASSERT_EQ(WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
        // Starts non-zero, so a failed query cannot pass for a clean exit.
        DWORD code = 99;
        GetExitCodeProcess(pi.hProcess, &code);
        EXPECT_EQ(code, 0u) << "exit code";
    }

    // A program run waits longer than the common default.
    static bool WaitFor(const std::function<bool()>& pred, int ms = 15000) { return ::WaitFor(pred, ms); }
    std::string Log() const { return dev_.DebugLog(); }
    size_t LogCount(const std::string& text) const {
        std::string log = Log();
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }
    bool LogHas(const std::string& text, int ms = 15000) {
        return WaitFor([&] { return Log().find(text) != std::string::npos; }, ms);
    }
    bool LogCountReaches(const std::string& text, size_t n, int ms = 15000) {
        return WaitFor([&] { return LogCount(text) >= n; }, ms);
    }

    // A window of the process: control id (0: any) and class (null: any).
    static bool Window(DWORD pid, int id, const wchar_t* cls, device::user::WindowInfo* out, bool visible = true) {
        // Takes the first match in list order and leaves *out untouched when there is none.
        // Passing visible as false accepts hidden windows as well as shown ones.
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pid && (id == 0 || w.id == id) && (cls == nullptr || w.className == cls) &&
                (!visible || w.visible)) {
                *out = w;
                return true;
            }
        return false;
    }
    static POINT Center(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

    // The update button once the view is up.
    bool TapUpdate(const PROCESS_INFORMATION& pi) {
        device::user::WindowInfo button;
        // Matching on the process id keeps another program's control 206 from being tapped. The
        // result is false both when the button never shows and when the tap fails.
        if (!WaitFor([&] { return Window(pi.dwProcessId, 206, nullptr, &button); })) return false;
        return Tap(Center(button.rect)) == 0;
    }

    std::string HostPath(const std::wstring& device) {
        std::string host;
        EXPECT_TRUE(device::MapPath(device, &host));
        return host;
    }
    std::string ReadDeviceFile(const std::wstring& device) {
        // A file that cannot be opened reads as an empty string; DeviceFileExists tells the two
        // apart.
        std::ifstream in(HostPath(device), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void WriteDeviceFile(const std::wstring& device, const std::string& bytes) {
        std::string host = HostPath(device);
        fs::create_directories(fs::path(host).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before the helper returns.
        std::ofstream(host, std::ios::binary) << bytes;
    }
    bool DeviceFileExists(const std::wstring& device) { return fs::exists(HostPath(device)); }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(270)};
    TempDevice dev_;
    std::vector<PROCESS_INFORMATION> procs_;
};

// Bytes of a test ephemeris file.
inline std::string Ephemeris(size_t n, unsigned seed = 1) {
    std::string s(n, '\0');
    // i * 131 repeats every 256 bytes, so i >> 9 shifts the pattern by one every 512 bytes and
    // keeps blocks apart. With seed 1, byte 0 is 7 and byte 512 is 8.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return s;
}

}  // namespace viewtest
