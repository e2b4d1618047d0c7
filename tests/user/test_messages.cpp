// What a window receives, in order, for the platform's scenarios; the
// order a queue gives its messages in; messages between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "device_user.h"
#include "temp_device.h"
#include "user_support.h"

using usertest::PumpUntil;
using usertest::Watchdog;

namespace {

// Collects what RecordingProc sees as lines of window label, message and arguments. The labels let
// the expected lists be written without knowing real handles.
struct Recorder {
    std::vector<std::string> entries;
    std::map<HWND, std::string> names;
    bool failCreate = false;

    // A null handle gives "0" and one with no label gives "?". So "A WM_ACTIVATE 1 0" means that
    // no other window was involved.
    std::string Name(HWND h) const {
        if (h == nullptr) return "0";
        auto it = names.find(h);
        return it == names.end() ? "?" : it->second;
    }
};
// Global because the window procedure gets no pointer to the fixture. There is no lock, so windows
// using RecordingProc must stay on the test's thread.
Recorder g_rec;

LRESULT RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    char line[128];
    line[0] = '\0';
    const char* n = nullptr;
    switch (m) {
        case WM_CREATE: {
            auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
            g_rec.names[h] = static_cast<const char*>(cs->lpCreateParams);
            n = "WM_CREATE";
            break;
        }
        case WM_DESTROY: n = "WM_DESTROY"; break;
        case WM_NCDESTROY: n = "WM_NCDESTROY"; break;
        case WM_SIZE: std::snprintf(line, sizeof line, "WM_SIZE %dx%d", LOWORD(l), HIWORD(l)); break;
        case WM_MOVE:
            std::snprintf(line, sizeof line, "WM_MOVE %d,%d", static_cast<SHORT>(LOWORD(l)),
                          static_cast<SHORT>(HIWORD(l)));
            break;
        case WM_SHOWWINDOW: std::snprintf(line, sizeof line, "WM_SHOWWINDOW %d", static_cast<int>(w)); break;
        case WM_ACTIVATE:
            std::snprintf(line, sizeof line, "WM_ACTIVATE %d %s", LOWORD(w),
                          g_rec.Name(reinterpret_cast<HWND>(l)).c_str());
            break;
        case WM_SETFOCUS:
            std::snprintf(line, sizeof line, "WM_SETFOCUS %s", g_rec.Name(reinterpret_cast<HWND>(w)).c_str());
            break;
        case WM_KILLFOCUS:
            std::snprintf(line, sizeof line, "WM_KILLFOCUS %s", g_rec.Name(reinterpret_cast<HWND>(w)).c_str());
            break;
        case WM_CAPTURECHANGED:
            std::snprintf(line, sizeof line, "WM_CAPTURECHANGED %s", g_rec.Name(reinterpret_cast<HWND>(l)).c_str());
            break;
        case WM_ENABLE: std::snprintf(line, sizeof line, "WM_ENABLE %d", static_cast<int>(w)); break;
        default: break;
    }
    if (n != nullptr) std::snprintf(line, sizeof line, "%s", n);
    if (line[0] != '\0') g_rec.entries.push_back(g_rec.Name(h) + " " + line);
    if (m == WM_CREATE && g_rec.failCreate) return -1;
    return DefWindowProcW(h, m, w, l);
}

class Messages : public ::testing::Test {
public:
    void SetUp() override {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = RecordingProc;
        wc.lpszClassName = L"Recorder";
        // The result is not looked at: SetUp runs again after each table row, when the class is
        // already registered.
        RegisterClassW(&wc);
    }
    void TearDown() override {
        // Only live windows without a parent or owner are destroyed directly; the others go with
        // the window they belong to. IsWindow comes first because a test may already have
        // destroyed some.
        for (auto& [name, h] : windows_)
            if (IsWindow(h) && GetParent(h) == nullptr) DestroyWindow(h);
        windows_.clear();
        // Reset last, because destroying the windows above still adds entries. This also clears
        // failCreate for the next row.
        g_rec = Recorder{};
    }

    HWND Make(const char* name, DWORD style, HWND parent = nullptr, int id = 0) {
        HWND h = CreateWindowExW(0, L"Recorder", device::FromUtf8(name).c_str(), style, 0, 0, 100, 100, parent,
                                 reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, const_cast<char*>(name));
        windows_[name] = h;
        return h;
    }
    HWND W(const char* name) { return windows_[name]; }

protected:
    // Lives for the whole test, so the rows of a table share one device and must clean up after
    // themselves.
    TempDevice device_;
    std::map<std::string, HWND> windows_;
};

// Messages caused by setup are thrown away; expected lists only what act brings about.
struct OrderCase {
    const char* name;
    std::function<void(Messages*)> setup;
    std::function<void(Messages*)> act;
    std::vector<std::string> expected;
};

}  // namespace

TEST_F(Messages, OrderTables) {
    Watchdog dog;
    const DWORD V = WS_VISIBLE;
    const std::vector<OrderCase> cases = {
        {"visible top-level window is created, shown and activated",
         [](Messages*) {},
         [](Messages* t) { t->Make("A", V); },
         {"A WM_CREATE", "A WM_SIZE 100x100", "A WM_MOVE 0,0", "A WM_SHOWWINDOW 1", "A WM_ACTIVATE 1 0",
          "A WM_SETFOCUS 0"}},
        {"hidden top-level window only gets its creation",
         [](Messages*) {},
         [](Messages* t) { t->Make("A", 0); },
         {"A WM_CREATE", "A WM_SIZE 100x100", "A WM_MOVE 0,0"}},
        {"visible child is shown but never activated",
         [](Messages* t) { t->Make("P", 0); },
         [](Messages* t) {
             auto* m = t;
             m->Make("C", WS_CHILD | V, m->W("P"), 5);
         },
         {"C WM_CREATE", "C WM_SIZE 100x100", "C WM_MOVE 0,0", "C WM_SHOWWINDOW 1"}},
        {"a second visible window takes activation and focus",
         [](Messages* t) { t->Make("A", V); },
         [](Messages* t) { t->Make("B", V); },
         {"B WM_CREATE", "B WM_SIZE 100x100", "B WM_MOVE 0,0", "B WM_SHOWWINDOW 1", "A WM_ACTIVATE 0 B",
          "B WM_ACTIVATE 1 A", "A WM_KILLFOCUS B", "B WM_SETFOCUS A"}},
        {"destroying the active window activates the next in order first",
         [](Messages* t) {
             auto* m = t;
             m->Make("A", V);
             m->Make("B", V);
             m->Make("C", V);
         },
         [](Messages* t) { DestroyWindow(t->W("C")); },
         {"C WM_ACTIVATE 0 B", "C WM_KILLFOCUS B", "B WM_ACTIVATE 1 C", "B WM_SETFOCUS 0", "C WM_DESTROY",
          "C WM_NCDESTROY"}},
        {"destroying an owned pop-up reactivates its owner, not the topmost",
         [](Messages* t) {
             auto* m = t;
             m->Make("A", V);
             HWND a = m->W("A");
             m->Make("B", V);
             SetActiveWindow(a);
             m->Make("O", WS_POPUP | V, a);
         },
         [](Messages* t) { DestroyWindow(t->W("O")); },
         {"O WM_ACTIVATE 0 A", "O WM_KILLFOCUS A", "A WM_ACTIVATE 1 O", "A WM_SETFOCUS 0", "O WM_DESTROY",
          "O WM_NCDESTROY"}},
        {"destroy: owned pop-ups first, WM_DESTROY parent first, WM_NCDESTROY children first",
         [](Messages* t) {
             auto* m = t;
             m->Make("P", 0);
             m->Make("C1", WS_CHILD, m->W("P"), 1);
             m->Make("C2", WS_CHILD, m->W("P"), 2);
             m->Make("O", WS_POPUP, m->W("P"));
         },
         [](Messages* t) { DestroyWindow(t->W("P")); },
         {"O WM_DESTROY", "O WM_NCDESTROY", "P WM_DESTROY", "C1 WM_DESTROY", "C2 WM_DESTROY", "C1 WM_NCDESTROY",
          "C2 WM_NCDESTROY", "P WM_NCDESTROY"}},
        {"WM_CREATE answering -1 destroys the window again",
         [](Messages*) { g_rec.failCreate = true; },
         [](Messages* t) { EXPECT_EQ(t->Make("X", V), nullptr); },
         {"X WM_CREATE", "X WM_DESTROY", "X WM_NCDESTROY"}},
        {"hiding the active window hands activation to the next",
         [](Messages* t) {
             auto* m = t;
             m->Make("A", V);
             m->Make("B", V);
         },
         [](Messages* t) { ShowWindow(t->W("B"), SW_HIDE); },
         {"B WM_SHOWWINDOW 0", "B WM_ACTIVATE 0 A", "B WM_KILLFOCUS A", "A WM_ACTIVATE 1 B", "A WM_SETFOCUS 0"}},
        {"showing without activation leaves the active window alone",
         [](Messages* t) {
             auto* m = t;
             m->Make("A", V);
             m->Make("B", 0);
         },
         [](Messages* t) { ShowWindow(t->W("B"), SW_SHOWNA); },
         {"B WM_SHOWWINDOW 1"}},
        {"SetActiveWindow switches within the thread",
         [](Messages* t) {
             auto* m = t;
             m->Make("A", V);
             m->Make("B", V);
         },
         [](Messages* t) {
             auto* m = t;
             EXPECT_EQ(SetActiveWindow(m->W("A")), m->W("B"));
             EXPECT_EQ(GetForegroundWindow(), m->W("A"));
         },
         {"B WM_ACTIVATE 0 A", "A WM_ACTIVATE 1 B", "B WM_KILLFOCUS A", "A WM_SETFOCUS B"}},
        {"focus moves between children",
         [](Messages* t) {
             auto* m = t;
             m->Make("A", V);
             m->Make("C1", WS_CHILD | V, m->W("A"), 1);
             m->Make("C2", WS_CHILD | V, m->W("A"), 2);
         },
         [](Messages* t) {
             auto* m = t;
             EXPECT_EQ(SetFocus(m->W("C1")), m->W("A"));
             SetFocus(m->W("C2"));
             EXPECT_EQ(GetFocus(), m->W("C2"));
         },
         {"A WM_KILLFOCUS C1", "C1 WM_SETFOCUS A", "C1 WM_KILLFOCUS C2", "C2 WM_SETFOCUS C1"}},
        {"a disabled window under its modal dialog is never activated, not even by focus",
         [](Messages* t) {
             auto* m = t;
             m->Make("A", V);
             m->Make("C1", WS_CHILD | V, m->W("A"), 1);
             m->Make("D", V);
             EnableWindow(m->W("A"), FALSE);
         },
         [](Messages* t) {
             auto* m = t;
             EXPECT_EQ(SetActiveWindow(m->W("A")), nullptr);
             EXPECT_EQ(SetFocus(m->W("C1")), nullptr);
             EXPECT_EQ(GetActiveWindow(), m->W("D"));
             EXPECT_EQ(GetForegroundWindow(), m->W("D"));
         },
         {}},
        {"capture moves and is released",
         [](Messages* t) {
             auto* m = t;
             m->Make("A", V);
             m->Make("C1", WS_CHILD | V, m->W("A"), 1);
             SetCapture(m->W("A"));
         },
         [](Messages* t) {
             auto* m = t;
             EXPECT_EQ(SetCapture(m->W("C1")), m->W("A"));
             EXPECT_EQ(device::user::DeviceCapture(), m->W("C1"));
             ReleaseCapture();
             EXPECT_EQ(GetCapture(), nullptr);
         },
         {"A WM_CAPTURECHANGED C1", "C1 WM_CAPTURECHANGED 0"}},
        {"moving and sizing send WM_MOVE then WM_SIZE",
         [](Messages* t) { t->Make("A", 0); },
         [](Messages* t) { MoveWindow(t->W("A"), 10, 20, 100, 50, TRUE); },
         {"A WM_MOVE 10,20", "A WM_SIZE 100x50"}},
        {"disabling the focus window takes the focus away",
         [](Messages* t) { t->Make("A", V); },
         [](Messages* t) { EnableWindow(t->W("A"), FALSE); },
         {"A WM_KILLFOCUS 0", "A WM_ENABLE 0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(this);
        g_rec.entries.clear();
        c.act(this);
        EXPECT_EQ(g_rec.entries, c.expected);
        TearDown();
        SetUp();
    }
}

namespace {

// Holds sent messages that reached the procedure. They are never returned by PeekMessageW, so this
// is the only trace of them.
std::vector<UINT> g_handled;

LRESULT OrderProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + 9) g_handled.push_back(m);
    return DefWindowProcW(h, m, w, l);
}

// The class is registered once for the life of the process, although each test that calls this
// makes a TempDevice of its own.
HWND MakeOrderWindow(DWORD style, HWND parent = nullptr) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc = {};
        wc.lpfnWndProc = OrderProc;
        wc.lpszClassName = L"OrderTest";
        RegisterClassW(&wc);
        registered = true;
    }
    return CreateWindowExW(0, L"OrderTest", L"", style, 0, 0, 50, 50, parent, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(Queue, TakesSentThenPostedThenQuitThenPaintThenTimer) {
    Watchdog dog;
    TempDevice device;
    HWND w = MakeOrderWindow(WS_VISIBLE);
    ASSERT_NE(w, nullptr);
    // Uses up the paint caused by showing the window, so that a later WM_PAINT can only stem from
    // InvalidateRect.
    usertest::PumpFor(50);  // the first paint
    g_handled.clear();
    PostMessageW(w, WM_USER + 1, 0, 0);
    PostMessageW(w, WM_USER + 2, 0, 0);
    InvalidateRect(w, nullptr, TRUE);
    SetTimer(w, 9, 10, nullptr);
    // Quit is requested last and yet expected ahead of paint and timer, so the result cannot come
    // from the order of these calls.
    PostQuitMessage(5);
    // Coming from another thread, the message has to be queued for this one. SendNotifyMessageW
    // does not wait for it to be handled, so the join returns although nothing is pumping here.
    std::thread([w] { SendNotifyMessageW(w, WM_USER + 9, 0, 0); }).join();
    // Gives the 10 ms timer time to fall due, so all kinds of message are ready before the first
    // look.
    usleep(40 * 1000);

    std::vector<UINT> taken;
    MSG m;
    // Five messages are expected. Allowing a sixth lets a surplus one show up in the comparison
    // while still bounding the loop.
    while (taken.size() < 6 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        // At the first message taken, the sent one must already have been handled inside that
        // PeekMessageW call.
        if (taken.empty()) {
            EXPECT_EQ(g_handled, std::vector<UINT>{WM_USER + 9}) << "the sent message comes first";
        }
        taken.push_back(m.message);
        if (m.message == WM_QUIT) {
            EXPECT_EQ(m.wParam, 5u);
        }
        // Stops the timer so that it cannot fire again and add a second WM_TIMER.
        if (m.message == WM_TIMER) KillTimer(w, 9);
        // Dispatching WM_PAINT lets the default handling validate the window; otherwise the paint
        // would stay pending and come back.
        if (m.message != WM_QUIT) DispatchMessageW(&m);
    }
    EXPECT_EQ(taken, (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_QUIT, WM_PAINT, WM_TIMER}));
    DestroyWindow(w);
}

TEST(Queue, WindowFilterTakesChildrenAndAlwaysQuit) {
    Watchdog dog;
    TempDevice device;
    HWND p = MakeOrderWindow(0);
    HWND c = MakeOrderWindow(WS_CHILD, p);
    HWND q = MakeOrderWindow(0);
    // q's message is the oldest in the queue, so a filter that failed would return it first.
    PostMessageW(q, WM_USER + 1, 0, 0);
    PostMessageW(c, WM_USER + 2, 0, 0);
    PostMessageW(p, WM_USER + 3, 0, 0);
    PostQuitMessage(0);
    MSG m;
    // The filter on p also takes its child's message, which was posted before p's own.
    ASSERT_EQ(GetMessageW(&m, p, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 2u);
    EXPECT_EQ(m.hwnd, c);
    ASSERT_EQ(GetMessageW(&m, p, 0, 0), TRUE);
    EXPECT_EQ(m.message, WM_USER + 3u);
    EXPECT_EQ(GetMessageW(&m, p, 0, 0), FALSE) << "WM_QUIT passes the window filter";
    // The message for q was passed over, not lost. Nothing is left after it, so WM_QUIT was handed
    // out just once.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    EXPECT_EQ(m.hwnd, q);
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    HWND gone = MakeOrderWindow(0);
    DestroyWindow(gone);
    // The third possible result of GetMessageW: a loop that tests only for nonzero would go on
    // after it.
    EXPECT_EQ(GetMessageW(&m, gone, 0, 0), -1) << "a filter window that is not there";
    DestroyWindow(p);
    DestroyWindow(q);
}

namespace {

// A window owned by a thread of its own that runs a message loop.
enum class Mode { Pump, Idle, EndOnSend };

// Gives tests a window whose messages must cross threads. Pump answers them, Idle leaves them
// unanswered until destruction, and EndOnSend exits once a send is waiting. The constructor
// returns only when the window exists, and the destructor joins the thread.
class ThreadWindow {
public:
    explicit ThreadWindow(WNDPROC proc, Mode mode = Mode::Pump) {
        // Started in the constructor's body, when the atomics declared after thread_ are already
        // initialised; the thread writes to them at once.
        thread_ = std::thread([this, proc, mode] {
            WNDCLASSW wc = {};
            wc.lpfnWndProc = proc;
            wc.lpszClassName = L"ThreadWindow";
            RegisterClassW(&wc);
            hwnd_ = CreateWindowExW(0, L"ThreadWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
            tid_ = GetCurrentThreadId();
            // Set last, so that hwnd() and tid() hold their values when the constructor stops
            // waiting.
            ready_ = true;
            if (mode == Mode::EndOnSend) {
                // Ends, with its window, while a sender waits on it.
                while (!(GetQueueStatus(QS_SENDMESSAGE) & QS_SENDMESSAGE)) usleep(1000);
                return;
            }
            if (mode == Mode::Idle) {
                while (!release_) usleep(1000);
                return;
            }
            MSG m;
            while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
            // Destroyed here because a window can only be destroyed by the thread that created it.
            DestroyWindow(hwnd_);
        });
        while (!ready_) usleep(1000);
    }
    ~ThreadWindow() {
        // Each signal ends one mode: release_ frees Idle, WM_QUIT ends the Pump loop. An EndOnSend
        // thread reacts to neither, so a test using that mode must send something or the join will
        // wait.
        release_ = true;
        PostThreadMessageW(tid_, WM_QUIT, 0, 0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    DWORD tid() const { return tid_; }

private:
    std::thread thread_;
    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<DWORD> tid_{0};
    std::atomic<bool> ready_{false};
    std::atomic<bool> release_{false};
};

// Written on the window's thread and read on the test's thread, hence atomic.
std::atomic<DWORD> g_handlerThread{0};
// Not atomic: set it before the ThreadWindow that uses it is constructed.
HWND g_mainWindow = nullptr;

// WM_USER + 1 notes the running thread and doubles wParam. WM_USER + 4 sends to the main window
// from inside the handler and adds 1 to the reply, which shows that the nested answer came
// through.
LRESULT ThreadProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + 1) {
        g_handlerThread = GetCurrentThreadId();
        return static_cast<LRESULT>(w * 2);
    }
    if (m == WM_USER + 4) return SendMessageW(g_mainWindow, WM_USER + 5, 0, 0) + 1;
    return DefWindowProcW(h, m, w, l);
}

LRESULT MainProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + 5) return 7;
    return DefWindowProcW(h, m, w, l);
}

HWND MakeMainWindow() {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = MainProc;
    wc.lpszClassName = L"MainWindow";
    RegisterClassW(&wc);
    // The window has no WS_VISIBLE, so no paint messages mix with those a test waits for.
    return CreateWindowExW(0, L"MainWindow", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

TEST(Threads, PostFromAnotherThreadWakesTheLoop) {
    Watchdog dog;
    TempDevice device;
    HWND w = MakeMainWindow();
    auto start = std::chrono::steady_clock::now();
    std::thread t([w] {
        // Leaves the main thread time to fall asleep in GetMessageW, so the post has to wake it.
        usleep(50 * 1000);
        PostMessageW(w, WM_USER + 3, 11, 0);
    });
    MSG m;
    ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
    auto took = std::chrono::steady_clock::now() - start;
    t.join();
    EXPECT_EQ(m.message, WM_USER + 3u);
    EXPECT_EQ(m.wParam, 11u);
    EXPECT_LT(took, std::chrono::milliseconds(1000));
    DestroyWindow(w);
}

TEST(Threads, SendRunsOnTheWindowsThreadAndMayCallBack) {
    Watchdog dog;
    TempDevice device;
    g_mainWindow = MakeMainWindow();
    // Declared after the device, so its thread is joined before the device goes away.
    ThreadWindow tw(ThreadProc);
    // The handler returns 21 * 2 = 42, so the result itself crossed back between the threads.
    EXPECT_EQ(SendMessageW(tw.hwnd(), WM_USER + 1, 21, 0), 42);
    EXPECT_EQ(g_handlerThread.load(), tw.tid());
    EXPECT_NE(tw.tid(), GetCurrentThreadId());
    // The other thread sends back while this one waits in its own send.
    EXPECT_EQ(SendMessageW(tw.hwnd(), WM_USER + 4, 0, 0), 8);
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(tw.hwnd(), &pid), tw.tid());
    EXPECT_EQ(pid, GetCurrentProcessId());
    DestroyWindow(g_mainWindow);
}

TEST(Threads, SendToAThreadThatEndsFailsInsteadOfHanging) {
    Watchdog dog;
    TempDevice device;
    ThreadWindow tw(ThreadProc, Mode::EndOnSend);
    HWND h = tw.hwnd();
    SetLastError(0);
    // The receiver sees that a send is waiting and exits without handling it. The sender must get
    // 0, not the 42 a handled message would give.
    EXPECT_EQ(SendMessageW(h, WM_USER + 1, 21, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    EXPECT_FALSE(IsWindow(h));
}

TEST(Threads, SendTimeoutGivesUp) {
    Watchdog dog;
    TempDevice device;
    // The thread stays alive but does not look at its queue, so nothing but the timeout can end
    // the send.
    ThreadWindow tw(ThreadProc, Mode::Idle);
    DWORD_PTR result = 99;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendMessageTimeoutW(tw.hwnd(), WM_USER + 1, 1, 0, SMTO_NORMAL, 100, &result));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(Threads, MsgWaitWakesOnMessagesAndHandles) {
    Watchdog dog;
    TempDevice device;
    HWND w = MakeMainWindow();
    // A manual-reset event, initially not set, so the first wait can only time out.
    HANDLE ev = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 30, QS_ALLINPUT), WAIT_TIMEOUT);
    std::thread poster([w] {
        usleep(30 * 1000);
        PostMessageW(w, WM_USER, 0, 0);
    });
    // With one handle, index 0 stands for the event and index 1 for messages.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0 + 1);
    poster.join();
    MSG m;
    // Takes the message out so that the next wait can end only through the event.
    ASSERT_TRUE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    std::thread setter([ev] {
        usleep(30 * 1000);
        SetEvent(ev);
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &ev, FALSE, 5000, QS_ALLINPUT), WAIT_OBJECT_0);
    setter.join();
    CloseHandle(ev);
    DestroyWindow(w);
}

TEST(Threads, StreamsOfPostsNeverLeaveTheLoopAsleep) {
    // Wake-ups are given once until the thread looks again; a post that
    // comes between the look and the sleep must still wake it, whichever
    // wait the thread is in.
    Watchdog dog;
    TempDevice device;
    HWND w = MakeMainWindow();
    constexpr int kPerThread = 4000;
    auto post = [w](int seed) {
        for (int i = 0; i < kPerThread; ++i) {
            PostMessageW(w, WM_USER + 6, static_cast<WPARAM>(seed), 0);
            // Pauses let the queue run dry, so that the loop often sleeps.
            if ((i + seed) % 2 == 0) usleep(static_cast<useconds_t>(i % 40));
        }
    };
    std::thread a(post, 1), b(post, 2);
    int received = 0, timeouts = 0;
    MSG m;
    while (received < 2 * kPerThread) {
        switch (received % 3) {
            case 0:
                ASSERT_EQ(GetMessageW(&m, nullptr, 0, 0), TRUE);
                ++received;
                break;
            case 1:
                if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 2000, QS_ALLINPUT) == WAIT_TIMEOUT) ++timeouts;
                [[fallthrough]];
            default:
                while (received < 2 * kPerThread && received % 3 != 0 && PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                    ++received;
                break;
        }
        ASSERT_EQ(timeouts, 0) << "a post left MsgWaitForMultipleObjects asleep after " << received;
    }
    a.join();
    b.join();
    EXPECT_FALSE(PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE));
    DestroyWindow(w);
}

TEST(Threads, AWakeUpNobodyWaitedForDoesNotSwallowTheNext) {
    // Arming a timer wakes the thread though nothing is there to take yet;
    // a post that follows must still end a wait for posts.
    Watchdog dog;
    TempDevice device;
    HWND w = MakeMainWindow();
    // A minute is far beyond the length of the test, so the timer never becomes due in it.
    ASSERT_NE(SetTimer(w, 1, 60000, nullptr), 0u);
    std::thread poster([w] {
        usleep(50 * 1000);
        PostMessageW(w, WM_USER + 7, 0, 0);
    });
    auto start = std::chrono::steady_clock::now();
    // With no handles, a wake by message is reported as WAIT_OBJECT_0 itself. The mask names posts
    // only, so the armed timer must not end the wait.
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 3000, QS_POSTMESSAGE), WAIT_OBJECT_0);
    // The post comes after about 50 ms. The bound is half the wait's timeout, so a wake-up that
    // comes late fails as well.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    poster.join();
    KillTimer(w, 1);
    DestroyWindow(w);
}
