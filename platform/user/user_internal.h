// Shared state of the window runtime inside one process.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "device_user.h"
#include "winbase.h"
#include "winuser.h"

namespace user {

using Clock = std::chrono::steady_clock;

// --- Process identity ---
// A pid alone may be reused; the kernel's start time makes it unique.
struct ProcessId {
    pid_t pid = 0;
    uint64_t start = 0;
    bool operator==(const ProcessId& o) const { return pid == o.pid && start == o.start; }
};
ProcessId Self();
// Start time of a running process; 0 when it is gone or a zombie.
uint64_t StartTimeOf(pid_t pid);
bool Alive(const ProcessId& p);

// --- The device-wide window table (window_table.cpp) ---
struct TableEntry {
    uint32_t handle;  // 0: the slot is free
    uint32_t parent;
    uint32_t owner;
    int32_t pid;
    uint64_t start;
    uint32_t tid;
    int32_t id;
    uint32_t style;
    uint32_t exStyle;
    int32_t left, top, right, bottom;  // screen coordinates
    uint64_t z;                        // larger is nearer the top
    char cls[96];
    char text[400];
    char image[160];
};

namespace table {
// False when the device's run folder cannot hold the table.
bool Insert(TableEntry* entry);  // fills entry->handle
bool Get(HWND h, TableEntry* out);
// Applies fn to the entry under the table's lock; false when it is gone.
template <typename F>
bool Update(HWND h, F fn);
bool UpdateRaw(HWND h, void (*fn)(TableEntry&, void*), void* ctx);
void Remove(HWND h);
std::vector<TableEntry> Snapshot(bool liveOnly);
HWND Foreground();
void SetForeground(HWND h);
// Replaces the foreground only when it still is `expected`.
bool ReplaceForeground(HWND expected, HWND h);
HWND Capture();
void SetCapture(HWND h);
uint64_t NextZ();
void RemoveProcess(const ProcessId& p);
// Binds the table to the device's current run folder.
bool Open();
// Mends the table if it was damaged, and puts this process's entries back
// if another process rebuilt it.
void Check();
}  // namespace table

template <typename F>
bool table::Update(HWND h, F fn) {
    return UpdateRaw(
        h, [](TableEntry& e, void* ctx) { (*static_cast<F*>(ctx))(e); }, &fn);
}

inline uint32_t HandleValue(HWND h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }
inline HWND ToHwnd(uint64_t v) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(v)); }

// --- Queues, windows, classes (process-local) ---
struct Queue;

// A message posted to a queue; payload keeps data copied from another
// process alive until the message has been dispatched.
struct Posted {
    MSG msg;
    std::shared_ptr<void> payload;
};

struct Conn;

// A message sent to a thread, waiting for that thread to handle it.
struct Sent {
    HWND hwnd = nullptr;
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    // Internal requests run the runtime's own handler instead of the
    // window procedure.
    bool internal = false;
    // Nobody waits for the result (SendNotifyMessageW, internal notices).
    bool notify = false;
    std::shared_ptr<void> payload;
    // Completion, under g_mutex.
    bool done = false;
    LRESULT result = 0;
    DWORD error = 0;
    std::shared_ptr<Queue> waiter;  // a local sender to wake
    // A sender in another process: the reply goes back on its connection.
    std::shared_ptr<Conn> conn;
    uint64_t seq = 0;
    std::vector<uint8_t> reply;  // data returned with the result
    void* replyCtx = nullptr;    // the receiver's buffer for WM_GETTEXT
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    DWORD deviceMs;  // the period; scaled again at each firing
    Clock::time_point due;
    TIMERPROC proc;
};

struct Queue {
    DWORD tid = 0;
    int efd = -1;  // eventfd: anything for this thread wakes it
    bool alive = true;
    std::deque<Posted> posted;
    std::deque<std::shared_ptr<Sent>> sent;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    HWND active = nullptr;
    HWND focus = nullptr;
    HWND capture = nullptr;
    int inSend = 0;
    std::shared_ptr<void> lastPayload;  // of the message last taken
    // MsgWaitForMultipleObjects waits on this event beside the caller's
    // handles; Wake sets it while such a wait is on.
    HANDLE waitEvent = nullptr;
    std::atomic<bool> inMsgWait{false};
    // Set by the first Wake after the thread last looked (Rearm); later
    // ones then need no system call.
    std::atomic<bool> woken{false};
    Queue();
    ~Queue();
    void Wake();
    // Called by the queue's thread before it looks at what may wake it.
    void Rearm() { woken.store(false); }
    void Drain();
};

struct Class {
    std::wstring name;
    std::wstring key;  // lower case
    ATOM atom = 0;
    WNDCLASSW wc{};
    std::vector<uint8_t> clsExtra;
    int windows = 0;
};

struct Window {
    HWND h = nullptr;
    std::shared_ptr<Class> cls;
    std::shared_ptr<Queue> queue;
    DWORD tid = 0;
    WNDPROC proc = nullptr;
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    HWND parent = nullptr;
    HWND owner = nullptr;
    LONG_PTR id = 0;
    HINSTANCE instance = nullptr;
    HMENU menu = nullptr;
    RECT rect{};  // in the parent's client coordinates (screen for top-level)
    LONG_PTR userData = 0;
    std::vector<uint8_t> extra;
    std::vector<HWND> children;  // top of the sibling order first
    bool destroying = false;
    bool minimized = false;
    bool needsPaint = false;
    bool erase = false;
    RECT update{};
};

// One lock for all process-local window state. Never held while a window
// procedure runs.
extern std::mutex g_mutex;
std::unordered_map<HWND, std::shared_ptr<Window>>& Windows();

// Under g_mutex.
std::shared_ptr<Window> FindLocked(HWND h);
std::shared_ptr<Queue> QueueOfThreadLocked(DWORD tid);
// The calling thread's queue, created on first use.
std::shared_ptr<Queue> CurrentQueue();
std::shared_ptr<Queue> CurrentQueueIfAny();

// Table mirror of a window's public attributes; g_mutex held.
void PublishLocked(const Window& w);
void PublishGeometryLocked(const Window& w);
RECT ScreenRectLocked(const Window& w);
int BorderOf(DWORD style);
// A top-level window of this process went off the screen: the other
// visible top-level windows repaint what it covered. g_mutex held.
void InvalidateUncoveredLocked(HWND gone, const RECT& screen);
// Adds rc (client coordinates; null: the whole client area) to the update
// of a window and of its visible children, and wakes its queue. g_mutex held.
void InvalidateLocked(Window& w, const RECT* rc, bool erase);
// A handle as the property calls see it: gone, a window of this process,
// or one of another live process (its table entry into *e, if not null).
enum class WindowKind { Gone, Local, Remote };
WindowKind Classify(HWND h, TableEntry* e);
// The bad-handle error: sets ERROR_INVALID_WINDOW_HANDLE, returns FALSE.
BOOL BadWindow();
// Copies at most max - 1 UTF-16 units, never half a pair; the characters copied.
int CopyTextOut(const std::wstring& text, LPWSTR buf, int max);

// Handles the sent messages waiting for the calling thread.
void ProcessSent(const std::shared_ptr<Queue>& q);
// A thread is about to wait for messages: the screen hears of a change
// marked since (screen_changed.cpp).
void ScreenIdle();
// Calls the window's procedure on the calling thread (its own).
LRESULT CallProc(HWND h, UINT msg, WPARAM wp, LPARAM lp);
// Sends to a window of this process from any thread.
LRESULT SendLocal(HWND h, UINT msg, WPARAM wp, LPARAM lp, DWORD timeoutMs, bool* ok, bool internal = false);
// Under g_mutex: queues a message that nobody waits for the answer of
// (SendNotifyMessageW, internal notices) and wakes the queue's thread.
void QueueNotifyLocked(Queue& q, HWND h, UINT msg, WPARAM wp, LPARAM lp, bool internal,
                       std::shared_ptr<void> payload = nullptr);
// Posts a notice that the owning thread handles as an internal request.
bool NotifyInternal(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Internal requests between threads and processes.
constexpr UINT UM_ACTIVATE = 0x03F0;  // wParam: the window that loses the foreground; lParam: WA_ state (0: WA_ACTIVE)
constexpr UINT UM_DEACTIVATE = 0x03F1;  // wParam: the window that gains it
constexpr UINT UM_SHOW = 0x03F2;        // wParam: the ShowWindow command
constexpr UINT UM_TABLECHECK = 0x03F3;  // to a port, for no window: the table was rebuilt
LRESULT HandleInternal(HWND h, UINT msg, WPARAM wp, LPARAM lp);

// Activation (activation.cpp), on the window's own thread.
void ActivateOnThread(HWND h, HWND other, WORD state = WA_ACTIVE);
void DeactivateOnThread(HWND h, HWND other);
// The window that takes over when h goes away or hides.
HWND SuccessorOf(HWND h);
HWND TopLevelOf(HWND h);
void HandOverForeground(HWND from, HWND to);

// --- The process's message port (port.cpp) ---
enum class FrameKind : uint32_t { Post = 1, Send = 2, Reply = 3, Notify = 4 };

struct FrameHeader {
    uint32_t kind;
    uint32_t msg;
    uint64_t seq;
    uint64_t hwnd;
    uint64_t wParam;
    int64_t lParam;
    int64_t result;
    uint32_t error;
    uint32_t payloadLen;
    uint32_t time;
    uint32_t flags;
};
constexpr uint32_t kFrameInternal = 1;
constexpr size_t kMaxPayload = 64 * 1024;

struct Conn {
    int fd = -1;
    pid_t peer = 0;  // accepted connections: the process at the other end
    std::mutex writeMutex;
    ~Conn();
    bool Write(const FrameHeader& h, const void* payload);
};

namespace port {
// Starts the process's port (once per device root); false when it cannot.
bool Start();
// Sends a frame to a window of another process; for Send frames waits for
// the reply while handling the caller's own sent messages.
bool Post(const TableEntry& target, UINT msg, WPARAM wp, LPARAM lp, bool internal);
LRESULT Send(const TableEntry& target, UINT msg, WPARAM wp, LPARAM lp, DWORD timeoutMs, bool* ok,
             bool internal = false);
void Reply(const std::shared_ptr<Sent>& s);
std::string PathOf(const ProcessId& p);
// Sends an internal notice, for no window, to every other process's port
// on the device; nobody waits for it.
void NoticeAll(UINT msg);
}  // namespace port

// --- Pointer parameters across processes (marshal.cpp) ---
struct Marshalled {
    std::vector<uint8_t> data;
    bool ok = true;  // false: this message cannot cross
    DWORD error = 0;
    bool replaceLParam = false;  // lParam crosses as this value instead
    LPARAM lParam = 0;
};
Marshalled MarshalOut(UINT msg, WPARAM wp, LPARAM lp, bool send);
// Whether a message may cross to a window of that class in another
// process: numbers and handles do, and pointers the marshaller rebuilds;
// any other pointer would be the sender's address in the receiver.
bool MayCross(UINT msg, WPARAM wp, LPARAM lp, const std::wstring& className);
// Rebuilds the parameters on the receiving side; the returned block owns
// what lParam points to. *ok is false when the data does not hold what the
// message needs: such a frame is dropped, never delivered half-built.
std::shared_ptr<void> MarshalIn(UINT msg, WPARAM* wp, LPARAM* lp, const uint8_t* data, size_t len, void** replyCtx,
                                bool* ok);
// Splits a received packet into header and payload; false when it is not
// exactly one frame.
bool DecodeFrame(const uint8_t* data, size_t n, FrameHeader* h, const uint8_t** payload);
// After a marshalled send: what goes back with the result.
std::vector<uint8_t> MarshalReply(UINT msg, WPARAM wp, LRESULT result, void* replyCtx);
void UnmarshalReply(UINT msg, WPARAM wp, LPARAM lp, LRESULT result, const uint8_t* data, size_t len);

// --- Misc ---
DWORD Now();  // GetTickCount
std::string Utf8Limited(const std::wstring& s, size_t maxBytes);
std::wstring Lower(const std::wstring& s);
bool ValidForTable(HWND h);
RECT WorkArea();
// Extension of DefWindowProcW installed by the drawing layer.
extern std::atomic<device::user::DefProcExtension> g_defExtension;

}  // namespace user
