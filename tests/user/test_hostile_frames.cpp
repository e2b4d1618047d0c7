// Frames another process could write to a message port, aimed at a
// running framework program and at the service inside devicehost: each is
// answered or dropped, and the receiver lives on and keeps answering.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <dirent.h>

#include <cstring>
#include <functional>
#include <optional>

#include "host_harness.h"
#include "registry_helpers.h"
#include "user_internal.h"

using namespace std::chrono_literals;
using user::FrameHeader;
using user::FrameKind;

namespace {

constexpr uint64_t kJunkPointer = 0x00007f0000001000ull;  // an address only the sender could mean

// One receiver under test. The pid is used to find its port and to check that it still runs, while
// hwnd is the window that frames name and that the WM_NULL probe is sent to.
struct Target {
    const char* name;
    HWND hwnd;
    pid_t pid;
};

// The socket path of a process's port, found under run/.
std::string PortOf(pid_t pid) {
    // The closing dash keeps one pid from matching another that starts with the same digits:
    // "port-12-" does not match "port-123-".
    std::string prefix = "port-" + std::to_string(pid) + "-";
    // A directory that cannot be opened leaves d null, so the loop body never runs and the empty
    // string tells the caller that no port was found.
    DIR* d = opendir(device::RunDir().c_str());
    std::string found;
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) found = device::RunDir() + "/" + e->d_name;
    if (d) closedir(d);
    return found;
}

// Returns a connected descriptor that the caller must close, or -1. SOCK_SEQPACKET keeps packet
// boundaries, so one send arrives as one frame and a short or overlong packet stays recognisable
// as such.
int Connect(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying at most one byte less than the array leaves the last byte at the zero from the
    // initialiser, so the path stays terminated.
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Joins header and payload exactly as given. It does not set or check payloadLen, which is how a
// case can state 100 bytes and carry 10.
std::vector<uint8_t> Bytes(const FrameHeader& h, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> out(sizeof h + payload.size());
    std::memcpy(out.data(), &h, sizeof h);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of zero.
    if (!payload.empty()) std::memcpy(out.data() + sizeof h, payload.data(), payload.size());
    return out;
}

// Appends the object's bytes in host order and without alignment padding between calls, so
// successive calls build a packed record. Use it with trivially copyable types only.
template <typename T>
void Put(std::vector<uint8_t>* v, const T& x) {
    const auto* p = reinterpret_cast<const uint8_t*>(&x);
    v->insert(v->end(), p, p + sizeof x);
}

// The value picks both how long the test waits and what it checks: the two answered kinds wait up
// to 5 seconds for a reply, the other two need 300 ms without one.
enum class Expect {
    Refused,   // a send is answered with ERROR_INVALID_PARAMETER
    Answered,  // a send is answered without an error
    Dropped,   // not one frame: no answer
    Posted,    // a post: nothing comes back
};

// The packet is a function rather than fixed bytes because the window handle and sequence number
// are known only while the test runs, and the same list serves both targets.
struct Case {
    const char* name;
    Expect expect;
    // The packet for the target's window and the frame's sequence number.
    std::function<std::vector<uint8_t>(uint64_t hwnd, uint64_t seq)> packet;
};

FrameHeader Header(FrameKind kind, UINT msg, uint64_t hwnd, uint64_t seq, uint64_t wp, int64_t lp,
                   size_t payloadLen = 0) {
    // Value initialisation zeroes the fields not set below, such as flags, which Frame fills in
    // afterwards.
    FrameHeader h{};
    h.kind = static_cast<uint32_t>(kind);
    h.msg = msg;
    h.seq = seq;
    h.hwnd = hwnd;
    h.wParam = wp;
    h.lParam = lp;
    // The length is whatever the caller claims, cut to 32 bits. Nothing here compares it with a
    // real payload.
    h.payloadLen = static_cast<uint32_t>(payloadLen);
    return h;
}

// A whole frame whose header states its payload's true length.
std::function<std::vector<uint8_t>(uint64_t, uint64_t)> Frame(FrameKind kind, UINT msg, uint64_t wp, int64_t lp,
                                                              std::vector<uint8_t> payload = {}, uint32_t flags = 0) {
    return [=](uint64_t hwnd, uint64_t seq) {
        FrameHeader h = Header(kind, msg, hwnd, seq, wp, lp, payload.size());
        h.flags = flags;
        return Bytes(h, payload);
    };
}

// Writes a 32-bit count and then the characters. The count is the caller's claim and is not
// derived from text, so 0x7fffffff can stand before just two characters.
std::vector<uint8_t> Text(uint32_t claimed, const std::wstring& text) {
    std::vector<uint8_t> v;
    Put(&v, claimed);
    for (wchar_t c : text) Put(&v, c);
    return v;
}

// Builds a packed record of 8 + 8 + 4 = 20 bytes, ending in the notification code. With the tail,
// 8 and 4 more bytes and a counted text follow; without it the record stops right after the code,
// so a code that needs more data arrives bare.
std::vector<uint8_t> NotifyRecord(int32_t code, bool withTail) {
    std::vector<uint8_t> v;
    Put(&v, uint64_t{0});
    Put(&v, uint64_t{1});
    Put(&v, code);
    if (withTail) {
        Put(&v, int64_t{6001});
        Put(&v, uint32_t{0});
        auto link = Text(500, L"cmd");  // claims far more than it holds
        v.insert(v.end(), link.begin(), link.end());
    }
    return v;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"WM_CREATE with the sender's pointer", Expect::Refused, Frame(FrameKind::Send, WM_CREATE, 0, kJunkPointer)},
        {"WM_CREATE without one", Expect::Refused, Frame(FrameKind::Send, WM_CREATE, 0, 0)},
        {"WM_CREATE posted", Expect::Posted, Frame(FrameKind::Post, WM_CREATE, 0, kJunkPointer)},
        {"WM_WINDOWPOSCHANGED", Expect::Refused, Frame(FrameKind::Send, WM_WINDOWPOSCHANGED, 0, kJunkPointer)},
        {"WM_DRAWITEM", Expect::Refused, Frame(FrameKind::Send, WM_DRAWITEM, 1, kJunkPointer)},
        {"WM_HELP with a record", Expect::Refused, Frame(FrameKind::Send, WM_HELP, 0, kJunkPointer)},
        {"WM_GETMINMAXINFO", Expect::Refused, Frame(FrameKind::Send, 0x0024, 0, kJunkPointer)},
        {"an unknown system message", Expect::Refused, Frame(FrameKind::Send, 0x0300, kJunkPointer, kJunkPointer)},
        {"WM_DESTROY from outside", Expect::Posted, Frame(FrameKind::Post, WM_DESTROY, 0, 0)},
        {"WM_NCDESTROY from outside", Expect::Refused, Frame(FrameKind::Send, WM_NCDESTROY, 0, 0)},
        {"a notice of WM_NCCREATE", Expect::Posted, Frame(FrameKind::Notify, 0x0081, 0, kJunkPointer)},
        {"WM_TIMER naming a callback", Expect::Posted, Frame(FrameKind::Post, WM_TIMER, 1, kJunkPointer)},
        {"WM_NOTIFY cut inside its header", Expect::Refused,
         Frame(FrameKind::Send, WM_NOTIFY, 1, kJunkPointer, std::vector<uint8_t>(6, 0xAB))},
        {"WM_NOTIFY link choice without its record", Expect::Refused,
         Frame(FrameKind::Send, WM_NOTIFY, 1, kJunkPointer, NotifyRecord(-1000, false))},
        {"WM_NOTIFY link longer than the frame", Expect::Refused,
         Frame(FrameKind::Send, WM_NOTIFY, 1, kJunkPointer, NotifyRecord(-1000, true))},
        {"WM_SETTEXT longer than the frame", Expect::Refused,
         Frame(FrameKind::Send, WM_SETTEXT, 0, kJunkPointer, Text(0x7fffffff, L"ab"))},
        {"WM_COPYDATA longer than the frame", Expect::Refused,
         [](uint64_t hwnd, uint64_t seq) {
             std::vector<uint8_t> p;
             Put(&p, uint64_t{1});
             Put(&p, uint32_t{4096});
             p.resize(p.size() + 16);
             return Bytes(Header(FrameKind::Send, WM_COPYDATA, hwnd, seq, 0, kJunkPointer, p.size()), p);
         }},
        {"WM_GETTEXT for a huge buffer", Expect::Answered,
         Frame(FrameKind::Send, WM_GETTEXT, 0xFFFFFFFFFFFFull, kJunkPointer)},
        {"internal flag on WM_CREATE", Expect::Answered,
         Frame(FrameKind::Send, WM_CREATE, 0, kJunkPointer, {}, user::kFrameInternal)},
        {"a window of nobody", Expect::Refused,
         [](uint64_t, uint64_t seq) { return Bytes(Header(FrameKind::Send, WM_NULL, 0x7ffffffc, seq, 0, 0), {}); }},
        {"payload length beyond the packet", Expect::Dropped,
         [](uint64_t hwnd, uint64_t seq) {
             return Bytes(Header(FrameKind::Send, WM_SETTEXT, hwnd, seq, 0, 0, 100), std::vector<uint8_t>(10, 1));
         }},
        {"payload length of 4 GB", Expect::Dropped,
         [](uint64_t hwnd, uint64_t seq) {
             return Bytes(Header(FrameKind::Send, WM_SETTEXT, hwnd, seq, 0, 0, 0xFFFFFFFFu), {});
         }},
        {"a truncated header", Expect::Dropped,
         [](uint64_t hwnd, uint64_t seq) {
             auto b = Bytes(Header(FrameKind::Send, WM_NULL, hwnd, seq, 0, 0), {});
             b.resize(20);
             return b;
         }},
        {"an oversized packet", Expect::Dropped,
         [](uint64_t hwnd, uint64_t seq) {
             std::vector<uint8_t> p(user::kMaxPayload + 4096, 0x41);
             return Bytes(Header(FrameKind::Send, WM_SETTEXT, hwnd, seq, 0, 0, p.size()), p);
         }},
        {"an unknown frame kind", Expect::Dropped,
         [](uint64_t hwnd, uint64_t seq) {
             auto h = Header(FrameKind::Send, WM_NULL, hwnd, seq, 0, 0);
             h.kind = 77;
             return Bytes(h, {});
         }},
        {"a reply nobody asked for", Expect::Dropped, Frame(FrameKind::Reply, WM_NULL, 0, 0)},
        {"an empty packet", Expect::Dropped, [](uint64_t, uint64_t) { return std::vector<uint8_t>(); }},
    };
    return cases;
}

// The reply to seq on fd, if one comes within the time.
std::optional<FrameHeader> ReplyTo(int fd, uint64_t seq, int ms) {
    // The deadline is fixed once and the time left is worked out anew on each pass, so unrelated
    // packets cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::vector<uint8_t> buf(sizeof(FrameHeader) + user::kMaxPayload);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the clock check above, which ends the loop
        // once the time is used up.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        // Zero means the receiver closed the connection. That counts as no reply, so a dropped
        // frame may show itself as silence or as a closed connection.
        if (n <= 0) return std::nullopt;
        if (static_cast<size_t>(n) < sizeof(FrameHeader)) continue;
        FrameHeader h;
        std::memcpy(&h, buf.data(), sizeof h);
        // Other traffic is skipped: only a reply with the same sequence number ends the search.
        if (h.kind == static_cast<uint32_t>(FrameKind::Reply) && h.seq == seq) return h;
    }
}

// Checks the process first and then makes a full round trip through the window's thread with
// WM_NULL. The message's own result in r is not looked at; a nonzero return means the call
// completed within 5 seconds.
bool Answers(const Target& t) {
    DWORD_PTR r = 0;
    return hosttest::Alive(t.pid) && SendMessageTimeoutW(t.hwnd, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &r) != 0;
}

class HostileFrames : public ::testing::Test {
protected:
    void SetUp() override {
        dev_ = std::make_unique<hosttest::HostDevice>();
        // The service registration a first run of the program writes.
        const std::wstring key = L"\\Services\\Fixora";
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, key, L"Dll", L"Corvel.dll"));
        ASSERT_TRUE(testreg::SetString(HKEY_LOCAL_MACHINE, key, L"Prefix", L"CVL"));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"Order", 9));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"Keep", 1));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"Index", 0));
        ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, key, L"Context", 0));
        auto start = hosttest::Devicectl({"host", "start"});
        ASSERT_EQ(start.status, 0) << start.output;

        hosttest::Install(FW_SAMPLE_PATH, "Windows/FwSample.exe");
        hosttest::Install(FW_SAMPLE_RESOURCES, "Windows/FwSample.xml");
        chmod((device::FsDir() + "/Windows/FwSample.exe").c_str(), 0755);
        std::wstring line;
        ASSERT_TRUE(CreateProcessW(L"\\Windows\\FwSample.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, nullptr, &sample_));

        HWND service = nullptr, frame = nullptr;
        ASSERT_TRUE(
            hosttest::WaitFor([&] { return (service = FindWindowW(L"CorvelWinclass", L"Corvel")) != nullptr; }, 10s))
            << dev_->DebugLog();
        ASSERT_TRUE(hosttest::WaitFor(
            [&] {
                frame = FindWindowW(nullptr, L"FwSample");
                return frame != nullptr && dev_->DebugLog().find("sample: started") != std::string::npos;
            },
            10s))
            << dev_->DebugLog();
        DWORD servicePid = 0;
        GetWindowThreadProcessId(service, &servicePid);
        targets_ = {{"the framework program", frame, static_cast<pid_t>(sample_.dwProcessId)},
                    {"the service in devicehost", service, static_cast<pid_t>(servicePid)}};
    }
    void TearDown() override {
        if (sample_.hProcess != nullptr) {
            TerminateProcess(sample_.hProcess, 9);
            WaitForSingleObject(sample_.hProcess, 5000);
            CloseHandle(sample_.hProcess);
            CloseHandle(sample_.hThread);
        }
        dev_.reset();
    }

    std::unique_ptr<hosttest::HostDevice> dev_;
    PROCESS_INFORMATION sample_{};
    std::vector<Target> targets_;
};

}  // namespace

TEST_F(HostileFrames, EachIsAnsweredOrDroppedAndTheReceiverLives) {
    uint64_t seq = 1000;
    for (const Target& t : targets_) {
        ASSERT_TRUE(Answers(t)) << t.name;
        std::string port = PortOf(t.pid);
        ASSERT_FALSE(port.empty()) << t.name;
        for (const Case& c : Cases()) {
            SCOPED_TRACE(std::string(t.name) + ": " + c.name);
            int fd = Connect(port);
            ASSERT_GE(fd, 0);
            auto bytes = c.packet(user::HandleValue(t.hwnd), ++seq);
            ASSERT_GE(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), 0);
            // A send is answered at once; silence is waited out for a while.
            auto reply = ReplyTo(fd, seq, c.expect == Expect::Refused || c.expect == Expect::Answered ? 5000 : 300);
            switch (c.expect) {
                case Expect::Refused:
                    ASSERT_TRUE(reply.has_value());
                    EXPECT_NE(reply->error, 0u);
                    break;
                case Expect::Answered:
                    ASSERT_TRUE(reply.has_value());
                    EXPECT_EQ(reply->error, 0u);
                    break;
                case Expect::Dropped:
                case Expect::Posted: EXPECT_FALSE(reply.has_value()); break;
            }
            close(fd);
            ASSERT_TRUE(Answers(t)) << "the receiver died or stopped answering";
        }
    }
    // Refusals are traced once per message and sender, however many come.
    std::string log = dev_->DebugLog();
    std::string line = "port: message 0x0001 from process " + std::to_string(getpid()) + " refused";
    size_t n = 0;
    for (size_t p = log.find(line); p != std::string::npos; p = log.find(line, p + 1)) ++n;
    EXPECT_EQ(n, targets_.size()) << log;
}

// The sending side refuses the same messages before they leave.
TEST_F(HostileFrames, PointerMessagesAreRefusedBeforeTheyLeave) {
    const Target& t = targets_[0];
    SetLastError(0);
    EXPECT_FALSE(PostMessageW(t.hwnd, WM_CREATE, 0, static_cast<LPARAM>(kJunkPointer)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    DWORD_PTR r = 0;
    EXPECT_EQ(
        SendMessageTimeoutW(t.hwnd, WM_WINDOWPOSCHANGED, 0, static_cast<LPARAM>(kJunkPointer), SMTO_NORMAL, 5000, &r),
        0);
    // Without a pointer, the same kind of message crosses: the help key.
    EXPECT_NE(SendMessageTimeoutW(t.hwnd, WM_HELP, 0, 0, SMTO_NORMAL, 5000, &r), 0);
    EXPECT_TRUE(hosttest::WaitFor([&] { return dev_->DebugLog().find("sample: help") != std::string::npos; }, 5s));
}
