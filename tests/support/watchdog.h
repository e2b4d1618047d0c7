// Ends the test binary when a test that waits has not finished in time, so
// that a hang shows up as a failure instead of a stuck run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

class Watchdog {
public:
    explicit Watchdog(std::chrono::milliseconds limit = std::chrono::seconds(20), const char* what = nullptr) {
        thread_ = std::thread([this, limit, what] {
            std::unique_lock<std::mutex> lock(mutex_);
            waiting_ = true;
            started_.notify_all();
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
                const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
                std::fprintf(stderr, "watchdog: %s did not finish within %lld ms\n",
                             what != nullptr   ? what
                             : test != nullptr ? test->name()
                                               : "test",
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                std::abort();
            }
        });
        // A thread that is still starting may hold the sanitizer's allocator
        // lock; a child forked then would inherit it locked and hang at its
        // first allocation. Once waiting, the thread holds nothing.
        std::unique_lock<std::mutex> lock(mutex_);
        started_.wait(lock, [this] { return waiting_; });
    }
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable cv_, started_;
    bool waiting_ = false, done_ = false;
    std::thread thread_;
};
