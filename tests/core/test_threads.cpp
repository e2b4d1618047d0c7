// Threads, events, mutexes within a process, waits and the handle table.
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "device.h"
#include "temp_device.h"
#include "watchdog.h"
#include "windows.h"

namespace {

using namespace std::chrono_literals;

// The steady clock is used so that changes to the wall clock can't disturb a measurement. The cast
// drops fractions, so 195.9 ms reads as 195.
long long ElapsedMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// The watchdog is declared before the device, so it is constructed first and destroyed last, and
// its span takes in the device's setup and teardown.
class ThreadsTest : public ::testing::Test {
protected:
    Watchdog watchdog{30s, "thread test"};
    TempDevice dev;
};

// Turns the thread's parameter into its exit code, keeping the low 32 bits of the pointer.
DWORD ReturnParam(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

// The destructor is the only place that sets the flag, so a set flag proves that the frame holding
// this object was unwound.
struct Unwound {
    std::atomic<bool>* flag;
    ~Unwound() { *flag = true; }
};
std::atomic<bool> g_unwound{false};
// Control doesn't come back from ExitThread, so the guard's destructor runs only if ExitThread
// itself unwinds this frame.
DWORD CallsExitThread(LPVOID) {
    Unwound guard{&g_unwound};
    ExitThread(77);
}

TEST_F(ThreadsTest, ExitCodesFromReturnAndExitThread) {
    DWORD tid = 0;
    HANDLE a = CreateThread(nullptr, 0, ReturnParam, reinterpret_cast<LPVOID>(uintptr_t{42}), 0, &tid);
    ASSERT_NE(a, nullptr);
    EXPECT_NE(tid, 0u);
    EXPECT_NE(tid, GetCurrentThreadId());
    // Covers an explicit stack size and a null id pointer, where the first thread took the default
    // size and asked for its id.
    HANDLE b = CreateThread(nullptr, 64 * 1024, CallsExitThread, nullptr, 0, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(WaitForSingleObject(a, 5000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(a, &code));
    EXPECT_EQ(code, 42u);
    ASSERT_TRUE(GetExitCodeThread(b, &code));
    EXPECT_EQ(code, 77u);
    EXPECT_TRUE(g_unwound) << "ExitThread unwinds the thread's frames";
    // A finished thread stays signalled for every later wait.
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(a));
    EXPECT_TRUE(CloseHandle(b));
}

// Lives on the test's stack and is reached by the thread through a pointer, so the thread has to
// finish before the test returns.
struct Gate {
    HANDLE go;
    std::atomic<int> ran{0};
};
// Counts itself before blocking, which lets the test tell a thread that has started from one that
// has finished.
DWORD WaitsForGate(LPVOID p) {
    auto* g = static_cast<Gate*>(p);
    ++g->ran;
    WaitForSingleObject(g->go, INFINITE);
    return 5;
}

TEST_F(ThreadsTest, SuspendedUntilResumedAndStillActive) {
    Gate g;
    g.go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, WaitsForGate, &g, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(t, nullptr);
    // Gives a thread that wrongly started at once the time to raise the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(g.ran, 0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    // ResumeThread returns the suspend count from before the call: 1 for the suspended thread,
    // then 0 once it is running.
    EXPECT_EQ(ResumeThread(t), 1u);
    EXPECT_EQ(ResumeThread(t), 0u);
    // Polls rather than sleeping a fixed time: it stops as soon as the thread has run and gives up
    // after 500 tries.
    for (int i = 0; i < 500 && g.ran == 0; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(g.ran, 1);
    // The thread is running but blocked on the gate, so its handle isn't signalled yet.
    EXPECT_EQ(WaitForSingleObject(t, 50), WAIT_TIMEOUT);
    SetEvent(g.go);
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 5u);
    CloseHandle(t);
    CloseHandle(g.go);
}

TEST_F(ThreadsTest, AutoAndManualResetEvents) {
    // Both events start set, so the first wait on each succeeds at once and only the second shows
    // the difference.
    HANDLE autoEv = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    HANDLE manual = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT) << "an auto-reset event is taken by one wait";
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0) << "a manual-reset event stays set";
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    // One SetEvent of an auto-reset event releases exactly one of two waiters.
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back([&] {
            if (WaitForSingleObject(autoEv, 2000) == WAIT_OBJECT_0) ++released;
        });
    // Lets both waiters block before the event is set.
    std::this_thread::sleep_for(100ms);
    SetEvent(autoEv);
    // Leaves time for a wrongly released second waiter to be counted. The two sleeps make 300 ms,
    // well inside the waiters' 2000 ms, so the other one is still waiting for the next SetEvent.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(released, 1);
    SetEvent(autoEv);
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released, 2);
    CloseHandle(autoEv);
    CloseHandle(manual);
}

TEST_F(ThreadsTest, NamedEventsWithinTheProcess) {
    // Starts from a non-zero error, so reading ERROR_SUCCESS afterwards proves that creating a new
    // event clears it.
    SetLastError(ERROR_FILE_NOT_FOUND);
    HANDLE a = CreateEventW(nullptr, TRUE, FALSE, L"Fixora.Test.Event");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    // Asks for the opposite reset mode and initial state. The waits below show that both are
    // ignored when the name exists.
    HANDLE b = CreateEventW(nullptr, FALSE, TRUE, L"Fixora.Test.Event");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_NE(a, b);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT) << "the existing event keeps its state";
    SetEvent(a);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "and its manual reset";
    HANDLE other = CreateEventW(nullptr, TRUE, FALSE, L"fixora.test.event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "names are case-sensitive";
    // Events and mutexes share one set of names, so a name held by an event can't be used to
    // create a mutex.
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Fixora.Test.Event"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(other);
    HANDLE fresh = CreateEventW(nullptr, TRUE, FALSE, L"Fixora.Test.Event");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "the name went with its last handle";
    CloseHandle(fresh);
}

TEST_F(ThreadsTest, WaitForMultipleObjects) {
    HANDLE ev[3];
    for (auto& e : ev) e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Set in the order 2, 1 so that the result shows the index deciding, not the order of setting.
    // Each wait takes the one event it reports: 1, then 2, then nothing is left.
    SetEvent(ev[2]);
    SetEvent(ev[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 1) << "the lowest signalled index";
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_OBJECT_0 + 2);
    EXPECT_EQ(WaitForMultipleObjects(3, ev, FALSE, 0), WAIT_TIMEOUT);

    // Wait-all takes nothing until it can take everything.
    SetEvent(ev[0]);
    // Only ev[0] is set here, because the earlier waits used up ev[1].
    EXPECT_EQ(WaitForMultipleObjects(2, ev, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(ev[0], 0), WAIT_OBJECT_0) << "still set after the failed wait-all";
    SetEvent(ev[0]);
    std::thread later([&] {
        std::this_thread::sleep_for(100ms);
        SetEvent(ev[1]);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, ev, TRUE, 5000), WAIT_OBJECT_0);
    // The thread's 100 ms may begin before the clock is read, hence the lower bound of 80.
    EXPECT_GE(ElapsedMs(start), 80);
    later.join();
    EXPECT_EQ(WaitForMultipleObjects(2, ev, FALSE, 0), WAIT_TIMEOUT) << "both were taken";

    // A repeated handle is refused for wait-all only; the scaling test passes one twice to a
    // wait-any.
    HANDLE twice[2] = {ev[0], ev[0]};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForMultipleObjects(0, ev, FALSE, 0), WAIT_FAILED);
    for (auto& e : ev) CloseHandle(e);
}

TEST_F(ThreadsTest, TimeoutsAreScaled) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WAIT_TIMEOUT, 258u);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(ev, 200), WAIT_TIMEOUT);
    EXPECT_GE(ElapsedMs(start), 195);

    device::ClockSettings s;
    s.scale = 10;
    std::string error;
    ASSERT_TRUE(device::SaveClockSettings(s, &error)) << error;
    start = std::chrono::steady_clock::now();
    // At scale 10 a wait of 3000 ms lasts about 300 real ones. The upper bound is loose for busy
    // machines but still below the unscaled time.
    EXPECT_EQ(WaitForSingleObject(ev, 3000), WAIT_TIMEOUT);
    long long ms = ElapsedMs(start);
    EXPECT_GE(ms, 295);
    EXPECT_LT(ms, 2000);
    HANDLE both[2] = {ev, ev};
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 3000), WAIT_TIMEOUT);
    EXPECT_LT(ElapsedMs(start), 2000);
    CloseHandle(ev);
}

TEST_F(ThreadsTest, HandlesAreCheckedForKindAndLife) {
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE t = CreateThread(nullptr, 0, ReturnParam, nullptr, 0, nullptr);
    DWORD code;
    EXPECT_FALSE(GetExitCodeThread(ev, &code));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(t));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReleaseMutex(ev));
    EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
    ASSERT_TRUE(CloseHandle(ev));
    EXPECT_FALSE(CloseHandle(ev));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(SetEvent(ev));
    EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
    // The slot is reused; the old value must still be refused.
    HANDLE again = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // A handle's value has to change when its slot is reused, or a stale handle would reach the
    // new event.
    EXPECT_NE(again, ev);
    EXPECT_FALSE(SetEvent(ev));
    for (HANDLE bogus :
         {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE, reinterpret_cast<HANDLE>(uintptr_t{0x1234})}) {
        EXPECT_FALSE(CloseHandle(bogus));
        EXPECT_EQ(WaitForSingleObject(bogus, 0), WAIT_FAILED);
    }
    CloseHandle(again);
    CloseHandle(t);
}

TEST_F(ThreadsTest, MutexOwnershipWithinTheProcess) {
    HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
    ASSERT_NE(m, nullptr);
    // The mutex is created owned, so this makes two holds, and two releases are needed before
    // another thread can take it.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "the owner may take it again";
    std::atomic<DWORD> other{0};
    std::thread([&] {
        other = WaitForSingleObject(m, 50);
        SetLastError(0);
        // Packs two results into one number: the timeout, 258, plus 1000 if the release failed
        // with the right error, giving 1258.
        if (!ReleaseMutex(m)) other = other + (GetLastError() == ERROR_NOT_OWNER ? 1000 : 0);
    }).join();
    EXPECT_EQ(other, WAIT_TIMEOUT + 1000);
    EXPECT_TRUE(ReleaseMutex(m));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        if (WaitForSingleObject(m, 5000) == WAIT_OBJECT_0) {
            got = true;
            ReleaseMutex(m);
        }
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got) << "still held once";
    EXPECT_TRUE(ReleaseMutex(m));
    waiter.join();
    EXPECT_TRUE(got);
    // Ownership is gone after the second release, so a third fails even on a thread that once
    // owned the mutex.
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    CloseHandle(m);
}

TEST_F(ThreadsTest, MutexOfAnEndedThreadIsAbandoned) {
    HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
    // The thread ends while still holding the mutex.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 1000), WAIT_ABANDONED);
    // WAIT_ABANDONED still grants ownership, so the mutex has to be released as usual.
    EXPECT_TRUE(ReleaseMutex(m));
    std::thread([&] {
        EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandoned only once";
        ReleaseMutex(m);
    }).join();
    CloseHandle(m);
}

TEST_F(ThreadsTest, SleepSurvivesSignals) {
    std::atomic<bool> done{false};
    // Taken here because pthread_self inside the lambda would name the poking thread.
    pthread_t self = pthread_self();
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    struct sigaction old;
    sigaction(SIGUSR1, &sa, &old);  // no SA_RESTART: nanosleep sees EINTR
    std::thread poker([&] {
        while (!done) {
            pthread_kill(self, SIGUSR1);
            std::this_thread::sleep_for(10ms);
        }
    });
    auto start = std::chrono::steady_clock::now();
    // A signal arrives about every 10 ms, so Sleep has to go on with the remaining time after each
    // interruption.
    Sleep(300);
    long long ms = ElapsedMs(start);
    done = true;
    // The poker is joined before the old handler returns, since a late SIGUSR1 could then take its
    // default action and end the process.
    poker.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(ms, 295);
}

}  // namespace
