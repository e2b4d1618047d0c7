// A hidden window on the test's thread that records what is posted to it,
// with a pump that gives up after a watchdog time.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "winbase.h"
#include "winuser.h"

namespace testserver {

struct RecordedMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

class TestWindow {
public:
    TestWindow() {
        static bool registered = false;
        if (!registered) {
            WNDCLASSW wc{};
            wc.lpfnWndProc = Proc;
            wc.lpszClassName = L"FixoraTestWindow";
            RegisterClassW(&wc);
            registered = true;
        }
        hwnd_ = CreateWindowExW(0, L"FixoraTestWindow", L"test", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~TestWindow() {
        if (hwnd_) DestroyWindow(hwnd_);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    HWND hwnd() const { return hwnd_; }
    const std::vector<RecordedMessage>& messages() const { return messages_; }
    // Messages of one number, in order.
    std::vector<RecordedMessage> Of(UINT message) const {
        std::vector<RecordedMessage> out;
        for (const auto& m : messages_)
            if (m.message == message) out.push_back(m);
        return out;
    }
    // Called for each recorded message on the window's thread.
    std::function<void(const RecordedMessage&)> onMessage;

    // Pumps until done() holds or the watchdog runs out; true if done.
    bool PumpUntil(const std::function<bool()>& done, int watchdogMs = 10000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(watchdogMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= end) return false;
            MSG msg;
            while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
            if (done()) break;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        }
        return true;
    }
    // Pumps for a while, to see that nothing more comes.
    void PumpFor(int ms) {
        PumpUntil([] { return false; }, ms);
    }

private:
    static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
        auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self != nullptr && msg >= WM_USER) {
            self->messages_.push_back({msg, wp, lp});
            if (self->onMessage) self->onMessage(self->messages_.back());
            return 0;
        }
        return DefWindowProcW(hwnd, msg, wp, lp);
    }

    HWND hwnd_ = nullptr;
    std::vector<RecordedMessage> messages_;
};

}  // namespace testserver
