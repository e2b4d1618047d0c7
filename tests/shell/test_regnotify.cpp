// Registry change notification and the state values.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regext.h"
#include "temp_device.h"
#include "windows.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a report may take after a write has returned. Waits for an expected report mostly
// use it as their deadline.
constexpr auto kPromise = milliseconds(250);

// The key that SN_CRADLEPRESENT_PATH leads to as well: the first test watches through the macros
// and writes through this path.
const wchar_t kStateKey[] = L"System\\State\\Hardware";

// One callback call as it came in. hasData tells a null pointer from empty data, and size is the
// number the callback was given, which for strings is not the length of data.
struct Report {
    HREGNOTIFY handle;
    DWORD user;
    bool hasData;
    std::vector<BYTE> data;
    UINT size;
    std::thread::id thread;
    Clock::time_point when;
};

// Collects the reports of every watch that names it in its user data.
class Recorder {
public:
    // For DWORD and binary values: size bytes.
    static void Callback(HREGNOTIFY h, DWORD user, const PBYTE data, const UINT size) {
        Record(h, user, data, size, size);
    }
    // For strings: NUL-terminated WCHARs, one per UTF-16 unit at most.
    static void StringCallback(HREGNOTIFY h, DWORD user, const PBYTE data, const UINT size) {
        // The size counts two bytes for each UTF-16 unit while the data is made of WCHARs, which
        // may be wider, so the bytes to copy are worked out from the units.
        Record(h, user, data, size, (size / 2 + 1) * sizeof(WCHAR));
    }
    // Runs on the thread that delivers the callback. The bytes are copied, so a report can be read
    // long after the callback has returned. Thread and time are taken before the lock, so waiting
    // for the mutex does not make a report look late.
    static void Record(HREGNOTIFY h, DWORD user, const PBYTE data, UINT size, size_t bytes) {
        Recorder* self = Instance();
        Report r{h, user, data != nullptr, {}, size, std::this_thread::get_id(), Clock::now()};
        if (data) r.data.assign(data, data + bytes);
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->reports_.push_back(std::move(r));
        self->changed_.notify_all();
    }
    // The callbacks are static and find the recorder here; the user value is only written down,
    // not used to look anything up. All watches therefore share one list of reports.
    static Recorder* Instance() {
        static Recorder recorder;
        return &recorder;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        reports_.clear();
    }
    // Waits until count reports arrived or the deadline passed.
    std::vector<Report> WaitFor(size_t count, Clock::time_point deadline) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before sleeping, so reports already there return at once. After
        // a timeout the result is simply shorter than asked for, and callers have to check its
        // size. count is the total since the last Clear, not the number of new reports.
        changed_.wait_until(lock, deadline, [&] { return reports_.size() >= count; });
        return reports_;
    }

private:
    // Guards reports_, which the delivering thread fills while the test thread reads or clears it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Report> reports_;
};

// Creates the key when it is missing, which lets a watch be set before its key exists. A failed
// ASSERT ends this helper only, not the test that called it.
void SetDword(const wchar_t* path, const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void SetString(const wchar_t* path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The size is two bytes a character with the terminator, whatever the width of wchar_t: (2 +
    // 1) * 2 = 6 for "DE".
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void DeleteValue(const wchar_t* path, const wchar_t* name) {
    HKEY key = nullptr;
    // Opens the key without creating it, so deleting under a missing key fails here.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &key), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, name), ERROR_SUCCESS);
    RegCloseKey(key);
}

// A report with too little data reads as 0, the same as a real 0. Deleted values are therefore
// told apart by hasData.
DWORD AsDword(const Report& r) {
    DWORD v = 0;
    if (r.data.size() >= sizeof(v)) std::memcpy(&v, r.data.data(), sizeof(v));
    return v;
}

class RegNotify : public ::testing::Test {
protected:
    // The recorder outlives each test, so reports of the one before have to go first.
    void SetUp() override { Recorder::Instance()->Clear(); }
    // Runs before the members are destroyed, so the watches are closed while device_ still exists.
    void TearDown() override {
        for (HREGNOTIFY h : handles_) RegistryCloseNotification(h);
    }
    // Starts a watch and leaves its handle to TearDown; a test that closes the watch itself must
    // take the handle out of handles_ again. EXPECT is used because ASSERT cannot stand in a
    // function that returns a value.
    HREGNOTIFY Watch(HKEY root, const wchar_t* sub, const wchar_t* name, DWORD user,
                     NOTIFICATIONCONDITION* condition = nullptr, bool strings = false) {
        HREGNOTIFY h = nullptr;
        EXPECT_EQ(RegistryNotifyCallback(root, sub, name, strings ? Recorder::StringCallback : Recorder::Callback, user,
                                         condition, &h),
                  S_OK);
        handles_.push_back(h);
        return h;
    }

    TempDevice device_;
    std::vector<HREGNOTIFY> handles_;
};

TEST_F(RegNotify, ChangesInThisProcessArriveOnAPlatformThreadInTime) {
    // The key does not exist yet when the watch starts.
    HREGNOTIFY h = Watch(SN_CRADLEPRESENT_ROOT, SN_CRADLEPRESENT_PATH, SN_CRADLEPRESENT_VALUE, 77);
    Recorder* rec = Recorder::Instance();

    SetDword(kStateKey, L"Cradled", 1);
    // Taken after the write has returned, so the 250 ms cover the notification alone and not the
    // registry write.
    auto written = Clock::now();
    auto got = rec->WaitFor(1, written + kPromise);
    ASSERT_EQ(got.size(), 1u) << "no report within 250 ms";
    EXPECT_EQ(got[0].handle, h);
    EXPECT_EQ(got[0].user, 77u);
    EXPECT_EQ(got[0].size, 4u);
    EXPECT_EQ(AsDword(got[0]), 1u);
    EXPECT_NE(got[0].thread, std::this_thread::get_id());

    // Value names match without regard to case, like everywhere else.
    SetDword(kStateKey, L"CRADLED", 0);
    // Two in all: the report of the first write is still in the list.
    got = rec->WaitFor(2, Clock::now() + kPromise);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(AsDword(got[1]), 0u);

    DeleteValue(kStateKey, L"Cradled");
    got = rec->WaitFor(3, Clock::now() + kPromise);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FALSE(got[2].hasData) << "a deleted value comes without data";
    EXPECT_EQ(got[2].size, 0u);
}

TEST_F(RegNotify, UnchangedRewritesAndOtherValuesAreNotReported) {
    // Written before the watch starts, so writing 1 again below is no change.
    SetDword(kStateKey, L"Cradled", 1);
    Watch(HKEY_LOCAL_MACHINE, kStateKey, L"Cradled", 1);
    SetDword(kStateKey, L"Cradled", 1);
    SetDword(kStateKey, L"Other", 5);
    // The same value name one key higher must not be taken for the watched one.
    SetDword(L"System\\State", L"Cradled", 3);
    // No report is expected, so this sleeps the full 400 ms, well past the time a report is
    // allowed.
    auto got = Recorder::Instance()->WaitFor(1, Clock::now() + milliseconds(400));
    EXPECT_TRUE(got.empty());
}

// Voluntary context switches of every thread of this process but the
// calling one: how often the others woke.
long OtherThreadsWakeups() {
    // The entries under /proc/self/task are thread IDs, so the caller is found by gettid. It must
    // be left out because its own sleeps count as voluntary switches.
    const std::string self = std::to_string(gettid());
    long n = 0;
    for (auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream in(task.path() / "status");
        std::string line;
        // Only a line that begins with the label counts, which keeps out
        // "nonvoluntary_ctxt_switches:". The label is 24 characters long, and the number follows
        // it.
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) n += std::stol(line.substr(24));
    }
    return n;
}

// With inotify the watcher sleeps until a commit: no re-reading of its
// values every few seconds on an idle device.
TEST_F(RegNotify, IdleWatcherSleeps) {
    SetDword(kStateKey, L"Cradled", 0);
    Watch(HKEY_LOCAL_MACHINE, kStateKey, L"Cradled", 3);
    std::this_thread::sleep_for(milliseconds(500));  // past the first reading and its settling looks
    long before = OtherThreadsWakeups();
    // Long enough for a re-reading every few seconds to show up as at least one wakeup.
    std::this_thread::sleep_for(milliseconds(4500));
    EXPECT_EQ(OtherThreadsWakeups() - before, 0) << "the watcher woke without a change";
    // The quiet above must be sleep and not a dead watcher: a change still has to arrive in time.
    SetDword(kStateKey, L"Cradled", 1);
    auto got = Recorder::Instance()->WaitFor(1, Clock::now() + kPromise);
    ASSERT_EQ(got.size(), 1u) << "no report within 250 ms after the idle time";
    EXPECT_EQ(AsDword(got[0]), 1u);
}

TEST_F(RegNotify, ChangesFromAnotherProcessArriveInTime) {
    // Set before the fork, so the parent is already watching when the child writes. The child has
    // only the thread that called fork and does nothing but write.
    Watch(HKEY_LOCAL_MACHINE, kStateKey, L"Cradled", 2);
    int done[2];
    ASSERT_EQ(pipe(done), 0);
    pid_t child = fork();
    if (child == 0) {
        HKEY key = nullptr;
        DWORD one = 1;
        bool ok =
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, kStateKey, 0, nullptr, 0, 0, nullptr, &key, nullptr) == ERROR_SUCCESS &&
            RegSetValueExW(key, L"Cradled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4) == ERROR_SUCCESS;
        (void)!write(done[1], ok ? "y" : "n", 1);
        // Stays alive: the report must not depend on the writer going away.
        usleep(500000);
        // _exit runs no destructors or exit handlers, so the child does not clean up the temporary
        // device the parent still uses.
        _exit(0);
    }
    ASSERT_GT(child, 0);
    // With the parent's write end closed, a child that dies early makes the read below return 0
    // instead of blocking forever.
    close(done[1]);
    char c = 0;
    ASSERT_EQ(read(done[0], &c, 1), 1);
    // The byte was sent after the value was set, so the clock starts once the write is known to be
    // done.
    auto written = Clock::now();
    close(done[0]);
    EXPECT_EQ(c, 'y');
    auto got = Recorder::Instance()->WaitFor(1, written + kPromise);
    // Only after the wait, so the writer was not ended by this test while the report was due;
    // waitpid then collects the child.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(got.size(), 1u) << "no report within 250 ms of the other process's write";
    EXPECT_EQ(AsDword(got[0]), 1u);
}

TEST_F(RegNotify, StringValuesComeAsWcharsWithUtf16Size) {
    Watch(HKEY_LOCAL_MACHINE, L"Software\\Vessik\\Fixora", L"region", 3, nullptr, true);
    SetString(L"Software\\Vessik\\Fixora", L"region", L"DE");
    auto got = Recorder::Instance()->WaitFor(1, Clock::now() + kPromise);
    ASSERT_EQ(got.size(), 1u);
    // "DE" and its NUL are three UTF-16 units, 6 bytes, even where a WCHAR takes four.
    EXPECT_EQ(got[0].size, 6u);
    EXPECT_STREQ(reinterpret_cast<const WCHAR*>(got[0].data.data()), L"DE");
}

TEST_F(RegNotify, ConditionsFilterTheReports) {
    struct Case {
        const char* name;
        REG_COMPARISONTYPE op;
        DWORD mask;
        DWORD target;
        std::vector<DWORD> writes;
        std::vector<DWORD> reported;
    } cases[] = {
        {"bit 0 set", REG_CT_EQUAL, 1, 1, {2, 3, 5, 4}, {3, 5}},
        {"greater than 10", REG_CT_GREATER, 0xFFFFFFFF, 10, {5, 11, 12, 9}, {11, 12}},
        {"any change", REG_CT_ANYCHANGE, 0, 0, {1, 2}, {1, 2}},
    };
    DWORD user = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder::Instance()->Clear();
        // Each case has a value name of its own, v100, v101 and v102, so it does not start from
        // the value another case left.
        std::wstring name = L"v" + std::to_wstring(user);
        NOTIFICATIONCONDITION cond{};
        cond.ctComparisonType = c.op;
        cond.dwMask = c.mask;
        cond.TargetValue.dw = c.target;
        HREGNOTIFY h = Watch(HKEY_LOCAL_MACHINE, kStateKey, name.c_str(), user++, &cond);
        for (DWORD w : c.writes) {
            SetDword(kStateKey, name.c_str(), w);
            // One change at a time: the watcher reports the latest value only.
            std::this_thread::sleep_for(milliseconds(80));
        }
        // Asks for one report more than expected, which keeps it waiting the full 150 ms and lets
        // a surplus report show up. With mask 1 and target 1, the writes 2, 3, 5, 4 give 0, 1, 1,
        // 0, so only 3 and 5 pass.
        auto got = Recorder::Instance()->WaitFor(c.reported.size() + 1, Clock::now() + milliseconds(150));
        std::vector<DWORD> values;
        for (const auto& r : got) values.push_back(AsDword(r));
        EXPECT_EQ(values, c.reported);
        EXPECT_EQ(RegistryCloseNotification(h), S_OK);
        // The watch is closed already, and TearDown must not close it a second time.
        handles_.pop_back();
    }
}

TEST_F(RegNotify, StringConditions) {
    NOTIFICATIONCONDITION cond{};
    cond.ctComparisonType = REG_CT_STARTS_WITH;
    cond.TargetValue.psz = L"on";
    Watch(HKEY_LOCAL_MACHINE, kStateKey, L"Mode", 9, &cond, true);
    for (const wchar_t* v : {L"off", L"online", L"standby", L"on"}) {
        SetString(kStateKey, L"Mode", v);
        std::this_thread::sleep_for(milliseconds(80));
    }
    // Waits for a third report that must not come. "online" starts with "on" and "on" itself
    // counts too, while "off" and "standby" do not match.
    auto got = Recorder::Instance()->WaitFor(3, Clock::now() + milliseconds(150));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_STREQ(reinterpret_cast<const WCHAR*>(got[0].data.data()), L"online");
    EXPECT_STREQ(reinterpret_cast<const WCHAR*>(got[1].data.data()), L"on");
}

// A watch through an open key keeps working after the caller closed it.
TEST_F(RegNotify, WatchThroughAnOpenKey) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"System", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The path is relative to the open key: System and State\Hardware together make kStateKey,
    // which the write below uses.
    Watch(key, L"State\\Hardware", L"Cradled", 4);
    RegCloseKey(key);
    SetDword(kStateKey, L"Cradled", 1);
    auto got = Recorder::Instance()->WaitFor(1, Clock::now() + kPromise);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].user, 4u);
}

// The callback is slow and the value keeps changing, so a close lands while
// a callback runs or is about to; none may run once the close returned.
std::atomic<int> g_calls{0};
// True for as long as SlowCallback runs. It is atomic because the callback is on another thread
// than the test.
std::atomic<bool> g_inCallback{false};

void SlowCallback(HREGNOTIFY, DWORD, const PBYTE, const UINT) {
    g_inCallback = true;
    std::this_thread::sleep_for(milliseconds(40));
    ++g_calls;
    g_inCallback = false;
}

TEST_F(RegNotify, NoCallbackAfterCloseReturned) {
    g_calls = 0;
    HREGNOTIFY h = nullptr;
    ASSERT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kStateKey, L"Cradled", SlowCallback, 0, nullptr, &h), S_OK);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // A new value about every 5 ms against a callback of 40 ms, so there is nearly always
        // another change waiting when the close comes.
        for (DWORD i = 0; !stop; ++i) {
            SetDword(kStateKey, L"Cradled", i);
            std::this_thread::sleep_for(milliseconds(5));
        }
    });
    auto deadline = Clock::now() + milliseconds(2000);
    while (g_calls < 2 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    // Two calls prove the watch is busy; closing one that had never reported would show nothing.
    ASSERT_GE(g_calls, 2) << "the watch never reported";
    ASSERT_EQ(RegistryCloseNotification(h), S_OK);
    // The close has to wait for a callback that is under way, so the flag must be down as soon as
    // it returns.
    EXPECT_FALSE(g_inCallback);
    int calls = g_calls;
    // The writer keeps changing the value during these 300 ms, so a watch that was still alive
    // would raise the count.
    std::this_thread::sleep_for(milliseconds(300));
    stop = true;
    writer.join();
    EXPECT_EQ(g_calls, calls);
    EXPECT_NE(RegistryCloseNotification(h), S_OK) << "a closed watch is gone";
}

HREGNOTIFY g_self = nullptr;
std::atomic<int> g_selfCalls{0};

// Closes the watch from inside its own callback. Here the close must return without waiting for
// the running callback, which would be waiting for itself.
void ClosingCallback(HREGNOTIFY h, DWORD, const PBYTE, const UINT) {
    ++g_selfCalls;
    EXPECT_EQ(h, g_self);
    EXPECT_EQ(RegistryCloseNotification(h), S_OK);
}

TEST_F(RegNotify, CallbackMayCloseItsOwnWatch) {
    g_selfCalls = 0;
    // The handle goes into g_self and not into handles_, because the callback closes it. The first
    // write comes after this call has returned, so g_self is set when the callback compares it.
    ASSERT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kStateKey, L"Cradled", ClosingCallback, 0, nullptr, &g_self),
              S_OK);
    SetDword(kStateKey, L"Cradled", 1);
    auto deadline = Clock::now() + kPromise;
    while (g_selfCalls == 0 && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(g_selfCalls, 1);
    // This change would bring a second call if the close inside the callback had not taken effect.
    SetDword(kStateKey, L"Cradled", 0);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(g_selfCalls, 1);
}

TEST_F(RegNotify, BadArguments) {
    HREGNOTIFY h = nullptr;
    EXPECT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kStateKey, L"x", nullptr, 0, nullptr, &h), E_INVALIDARG);
    EXPECT_EQ(RegistryNotifyCallback(HKEY_LOCAL_MACHINE, kStateKey, L"x", Recorder::Callback, 0, nullptr, nullptr),
              E_INVALIDARG);
    EXPECT_EQ(RegistryNotifyCallback(reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x4242)), kStateKey, L"x",
                                     Recorder::Callback, 0, nullptr, &h),
              HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    // A handle that was never given out is reported as invalid, while a null handle, below, counts
    // as a bad argument.
    EXPECT_EQ(RegistryCloseNotification(reinterpret_cast<HREGNOTIFY>(static_cast<uintptr_t>(987654))),
              HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(RegistryCloseNotification(nullptr), E_INVALIDARG);
}

// --- State values ---

TEST(StateValues, TypedReads) {
    // Without the fixture the test needs a device of its own, and it has to exist before the first
    // write.
    TempDevice device;
    SetDword(kStateKey, L"Cradled", 1);
    SetString(kStateKey, L"Name", L"cradle");
    SetString(kStateKey, L"Wide", L"a\U0001F600");

    DWORD dw = 0;
    EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kStateKey, L"cradled", &dw), S_OK);
    EXPECT_EQ(dw, 1u);
    const struct {
        const char* name;
        const wchar_t* sub;
        const wchar_t* value;
        HRESULT hr;
    } dwords[] = {
        {"missing value", kStateKey, L"Absent", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"missing key", L"System\\Nothing", L"Cradled", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {"a string", kStateKey, L"Name", HRESULT_FROM_WIN32(ERROR_INVALID_DATA)},
    };
    for (const auto& c : dwords) {
        SCOPED_TRACE(c.name);
        // A marker that is none of the stored values, so a read that fails but still writes to dw
        // is noticed.
        dw = 55;
        EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, c.sub, c.value, &dw), c.hr);
        EXPECT_EQ(dw, 55u) << "untouched on failure";
    }

    // cch counts UTF-16 units with the NUL: "cradle" needs 6 + 1 = 7, so 6 is one short. In "Wide"
    // the letter takes one unit and the other character a pair, so 1 + 2 + 1 = 4 fits and 3 does
    // not.
    const struct {
        const char* name;
        const wchar_t* value;
        UINT cch;
        HRESULT hr;
        const wchar_t* text;
    } strings[] = {
        {"fits", L"Name", 16, S_OK, L"cradle"},
        {"exactly with its NUL", L"Name", 7, S_OK, L"cradle"},
        {"one short", L"Name", 6, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), nullptr},
        {"pair counts two", L"Wide", 4, S_OK, L"a\U0001F600"},
        {"pair does not fit", L"Wide", 3, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), nullptr},
        {"a DWORD", L"Cradled", 16, HRESULT_FROM_WIN32(ERROR_INVALID_DATA), nullptr},
        {"missing", L"Absent", 16, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), nullptr},
    };
    for (const auto& c : strings) {
        SCOPED_TRACE(c.name);
        WCHAR buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), static_cast<WCHAR>(0x7777));
        EXPECT_EQ(RegistryGetString(HKEY_LOCAL_MACHINE, kStateKey, c.value, buffer, c.cch), c.hr);
        if (c.text) {
            EXPECT_STREQ(buffer, c.text);
        }
        // Everything from cch on must still hold the fill pattern, after a failure as well as
        // after a success. With a cch of 16 there is nothing left to look at.
        for (UINT i = c.cch; i < 16; ++i) EXPECT_EQ(buffer[i], static_cast<WCHAR>(0x7777)) << "wrote past cch at " << i;
    }
    EXPECT_EQ(RegistryGetString(HKEY_LOCAL_MACHINE, kStateKey, L"Name", nullptr, 4), E_INVALIDARG);
    EXPECT_EQ(RegistryGetDWORD(HKEY_LOCAL_MACHINE, kStateKey, L"Cradled", nullptr), E_INVALIDARG);
}

}  // namespace
