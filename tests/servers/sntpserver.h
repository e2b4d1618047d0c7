// An SNTP responder for tests with scripted replies. It listens on UDP
// port 123 of a loopback address of its own (127.0.0.N), so tests that
// run in parallel do not meet.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testserver {

enum class SntpKind {
    Good,
    Short47,         // a reply one byte short
    Silent,          // no reply at all
    ZeroTimestamps,  // receive and transmit timestamps all zero
    WrongOriginate,  // originate timestamp not the request's
    ModeClient,      // mode 3 instead of 4
    Leap3,           // leap indicator 3: clock not synchronised
    Stratum0,
    Stratum16,
    ZeroTransmit,  // only the transmit timestamp zero
    ZeroReceive,   // only the receive timestamp zero
};

struct SntpReply {
    SntpKind kind = SntpKind::Good;
    // The server's clock when the request arrives, in ms since 1970; none:
    // the host clock.
    std::optional<int64_t> unixMs;
    // The server holds the request this long between its receive and its
    // transmit timestamp (both really waited)...
    int processMs = 0;
    // ...and the reply then takes this long on its way back.
    int lateMs = 0;
};

using SntpScript = std::function<SntpReply(int index)>;  // index from 1

class SntpTestServer {
public:
    // ip empty: the first free 127.0.0.N (N from 2 to 254) at port 123.
    explicit SntpTestServer(SntpScript script, const std::string& ip = "", uint16_t port = 123);
    ~SntpTestServer();
    SntpTestServer(const SntpTestServer&) = delete;
    SntpTestServer& operator=(const SntpTestServer&) = delete;

    bool ok() const { return fd_ >= 0; }
    const std::string& ip() const { return ip_; }
    int Requests() const { return requests_.load(); }
    std::vector<std::array<uint8_t, 48>> RequestPackets() const;

private:
    void Loop();

    SntpScript script_;
    std::string ip_;
    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::atomic<int> requests_{0};
    mutable std::mutex mutex_;
    std::vector<std::array<uint8_t, 48>> packets_;
    std::thread thread_;
};

// A loopback address whose UDP port 123 is free now (for a silent or
// absent server), or "" when none is.
std::string FreeLoopbackAddress(uint16_t port = 123);

// NTP timestamp (seconds since 1900 in the high word, modulo 2^32) of a
// Unix time in ms.
uint64_t NtpFromUnixMs(int64_t unixMs);

}  // namespace testserver
