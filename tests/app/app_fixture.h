// The installed program on a fresh device: devicectl init installs it as
// an installation would; the tests start it, watch its windows and its
// debug output, and stand in for the windows it talks to.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "device.h"
#include "device_user.h"
#include "message_pump.h"
#include "process_end.h"
#include "temp_device.h"
#include "wait_for.h"
#include "watchdog.h"
#include "windows.h"

// A handle or window that goes at the end of its scope, also when an
// assertion leaves the test early: a mutex or frame-like window left behind
// would stand for a running program in every later test of the binary.
struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using ScopedHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;
struct WindowDestroyer {
    void operator()(HWND h) const { DestroyWindow(h); }
};
using ScopedWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

class AppTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(Devicectl("init --quiet"), 0); }
    void TearDown() override {
        for (auto& p : procs_) {
            if (WaitForSingleObject(p.hProcess, 0) == WAIT_TIMEOUT) {
                for (const auto& w : device::user::ListWindows())
                    if (w.pid == p.dwProcessId && w.parent == nullptr) PostMessageW(w.hwnd, WM_CLOSE, 0, 0);
                if (WaitForSingleObject(p.hProcess, 5000) != WAIT_OBJECT_0) TerminateProcess(p.hProcess, 9);
            }
            WaitForSingleObject(p.hProcess, 5000);
            DWORD code = 0;
            if (GetExitCodeProcess(p.hProcess, &code)) {
                EXPECT_TRUE(procend::ExitCodeIsOwn("Fixora.exe", p.dwProcessId, code));
            }
            CloseHandle(p.hProcess);
            CloseHandle(p.hThread);
        }
        if (!hosts_.empty() && Devicectl("host status") == 0) Devicectl("host stop");
        for (pid_t pid : hosts_) EXPECT_TRUE(procend::EndedByExit("devicehost", pid));
    }

    // Starts the services host; the fixture stops it at the end and checks
    // that it ended by its own exit.
    bool StartHost() {
        procend::AdoptOrphans();  // the host outlives devicectl
        std::string out = DevicectlOutput("host start");
        size_t at = out.find("host started (pid ");
        if (at == std::string::npos) return false;
        hosts_.push_back(static_cast<pid_t>(std::stol(out.substr(at + 18))));
        return true;
    }

    int Devicectl(const std::string& args) {
        std::string cmd = std::string(DEVICECTL_PATH) + " --root " + dev_.root() + " " + args + " >/dev/null 2>&1";
        int r = std::system(cmd.c_str());
        // system() returns a wait status, not the exit code. A shell that did not exit normally
        // gives -1, so a comparison with 0 fails for that as well as for an error code.
        return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
    }
    std::string DevicectlOutput(const std::string& args) {
        // Error output is merged into the result, and the exit code is dropped. A pipe that cannot
        // be opened gives an empty string.
        std::string cmd = std::string(DEVICECTL_PATH) + " --root " + dev_.root() + " " + args + " 2>&1";
        std::string out;
        if (FILE* p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
            pclose(p);
        }
        return out;
    }
    void Install(const std::string& from, const std::wstring& to) {
        std::string host;
        ASSERT_TRUE(device::MapPath(to, &host));
        std::filesystem::copy_file(from, host, std::filesystem::copy_options::overwrite_existing);
        chmod(host.c_str(), 0755);
    }

    PROCESS_INFORMATION Start(const std::wstring& args) {
        PROCESS_INFORMATION pi{};
        std::wstring line = args;
        EXPECT_TRUE(CreateProcessW(L"\\Windows\\Fixora.exe", line.empty() ? nullptr : line.data(), nullptr, nullptr,
                                   FALSE, 0, nullptr, nullptr, nullptr, &pi));
        procs_.push_back(pi);
        return pi;
    }
    static bool Ended(const PROCESS_INFORMATION& pi, DWORD ms) {
        return WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0;
    }

    size_t LogCount(const std::string& text) const {
        std::string log = dev_.DebugLog();
        size_t n = 0;
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1)) ++n;
        return n;
    }
    bool LogHas(const std::string& text, int ms = 10000) {
        return WaitFor([&] { return LogCount(text) > 0; }, ms);
    }

    // The program's frame, once its process has made it.
    static bool Frame(DWORD pid, device::user::WindowInfo* out) {
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pid && w.parent == nullptr && w.className == L"AfxFrame") {
                *out = w;
                return true;
            }
        return false;
    }
    static int TopLevelWindows(DWORD pid) {
        int n = 0;
        for (const auto& w : device::user::ListWindows())
            if (w.pid == pid && w.parent == nullptr) ++n;
        return n;
    }
    // A frame that has come through InitInstance: its view is there and
    // the message loop answers.
    bool Started(const PROCESS_INFORMATION& pi, device::user::WindowInfo* frame) {
        if (!WaitFor([&] { return Frame(pi.dwProcessId, frame); })) return false;
        DWORD_PTR r = 0;
        return SendMessageTimeoutW(frame->hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r) != 0;
    }

    // A visible window of the test process, standing for the program the
    // user is using.
    HWND UserWindow() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"AppTestUser";
        // The result is ignored: on a second call in the same process the class is already there,
        // and CreateWindowExW needs only its name.
        RegisterClassW(&wc);
        HWND h = CreateWindowExW(0, L"AppTestUser", L"user", WS_POPUP | WS_VISIBLE, 0, 0, 100, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        SetForegroundWindow(h);
        return h;
    }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(160)};
    TempDevice dev_;
    std::vector<PROCESS_INFORMATION> procs_;
    std::vector<pid_t> hosts_;
};
