// Polls a condition until it holds or a real time limit passes; the
// condition is asked once more at the limit, so a late truth still counts.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// The limit in milliseconds.
inline bool WaitFor(const std::function<bool()>& condition, int ms = 10000) {
    return WaitFor(condition, std::chrono::milliseconds(ms));
}
