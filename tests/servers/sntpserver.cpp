#include "sntpserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>
#include <algorithm>

namespace testserver {
namespace {

// Seconds from 1900 to 1970: 70 years with 17 leap days are 25567 days of 86400 s.
constexpr uint64_t kUnixToNtpSeconds = 2208988800ull;

// Sets no address reuse option, so a bind fails when another socket holds the address and port.
// FreeLoopbackAddress() relies on that.
int BindUdp(const std::string& ip, uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, ip.c_str(), &addr.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Writes v in network byte order, highest byte first: 0x0102 ends up as p[6] = 1 and p[7] = 2.
void Put64(uint8_t* p, uint64_t v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v & 0xFF);
        v >>= 8;
    }
}

int64_t NowUnixMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Addresses tried in a random order, so parallel tests rarely collide.
std::vector<int> Candidates() {
    std::vector<int> n;
    for (int i = 2; i <= 254; ++i) n.push_back(i);
    std::mt19937 rng(static_cast<unsigned>(getpid() ^ NowUnixMs()));
    std::shuffle(n.begin(), n.end(), rng);
    return n;
}

}  // namespace

// The low word is the fraction of a second in units of 2^-32. For 1500 ms the seconds are
// 2208988801 and the fraction is 500 * 2^32 / 1000 = 0x80000000, one half.
uint64_t NtpFromUnixMs(int64_t unixMs) {
    uint64_t seconds = (static_cast<uint64_t>(unixMs / 1000) + kUnixToNtpSeconds) & 0xFFFFFFFFull;
    uint64_t fraction = (static_cast<uint64_t>(unixMs % 1000) << 32) / 1000;
    return seconds << 32 | fraction;
}

// Probes by binding and closing again. Nothing stays reserved, so another process may take the
// address before the caller uses it.
std::string FreeLoopbackAddress(uint16_t port) {
    for (int n : Candidates()) {
        std::string ip = "127.0.0." + std::to_string(n);
        int fd = BindUdp(ip, port);
        if (fd >= 0) {
            close(fd);
            return ip;
        }
    }
    return {};
}

SntpTestServer::SntpTestServer(SntpScript script, const std::string& ip, uint16_t port) : script_(std::move(script)) {
    if (!ip.empty()) {
        fd_ = BindUdp(ip, port);
        ip_ = ip;
    } else {
        for (int n : Candidates()) {
            ip_ = "127.0.0." + std::to_string(n);
            fd_ = BindUdp(ip_, port);
            if (fd_ >= 0) break;
        }
    }
    if (fd_ < 0) return;
    if (pipe2(stopPipe_, O_CLOEXEC) != 0) {
        close(fd_);
        // Marks the server as not ok and tells the destructor that there is no thread to join.
        fd_ = -1;
        return;
    }
    thread_ = std::thread([this] { Loop(); });
}

SntpTestServer::~SntpTestServer() {
    if (fd_ < 0) return;
    char c = 'x';
    (void)!write(stopPipe_[1], &c, 1);
    // The join comes before the closes, because Loop() still uses these descriptors. It also waits
    // out a script call or delay in progress.
    thread_.join();
    close(fd_);
    close(stopPipe_[0]);
    close(stopPipe_[1]);
}

std::vector<std::array<uint8_t, 48>> SntpTestServer::RequestPackets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

void SntpTestServer::Loop() {
    pollfd p[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    while (true) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (p[1].revents) return;
        uint8_t in[512];
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        ssize_t n = recvfrom(fd_, in, sizeof(in), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        // Drops packets shorter than an NTP header, and a failed receive (-1), without counting
        // them.
        if (n < 48) continue;
        int index = ++requests_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::array<uint8_t, 48> packet;
            std::memcpy(packet.data(), in, 48);
            packets_.push_back(packet);
        }
        // The script runs on this thread with mutex_ released, so it may call RequestPackets(),
        // which already includes this request.
        SntpReply r = script_ ? script_(index) : SntpReply{};
        if (r.kind == SntpKind::Silent) continue;
        // The server's clock runs from the arrival on, so that the two
        // timestamps differ by the time really spent.
        const int64_t arrived = NowUnixMs();
        // With unixMs 1000000 and processMs 50, the receive timestamp stands for 1000.000 s and
        // the transmit timestamp for about 1000.050 s.
        const int64_t serverAtArrival = r.unixMs ? *r.unixMs : arrived;
        if (r.processMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.processMs));
        const uint64_t received = NtpFromUnixMs(serverAtArrival);
        const uint64_t sent = NtpFromUnixMs(serverAtArrival + (NowUnixMs() - arrived));
        uint8_t out[48] = {};
        int leap = r.kind == SntpKind::Leap3 ? 3 : 0;
        int mode = r.kind == SntpKind::ModeClient ? 3 : 4;
        // Leap, version 4 and mode share the byte: a good reply has 0x24, Leap3 gives 0xE4.
        out[0] = static_cast<uint8_t>(leap << 6 | 4 << 3 | mode);
        out[1] = r.kind == SntpKind::Stratum0 ? 0 : r.kind == SntpKind::Stratum16 ? 16 : 2;
        out[2] = 6;
        out[3] = 0xEC;
        std::memcpy(out + 12, "TEST", 4);
        // The reference timestamp lies one second before the receipt, as the high word counts
        // seconds.
        Put64(out + 16, received - (1ull << 32));
        std::memcpy(out + 24, in + 40, 8);  // originate = the request's transmit
        if (r.kind == SntpKind::WrongOriginate) out[31] ^= 0x5A, out[24] ^= 0x01;
        // A field skipped here or below stays zero from the initialisation of out.
        if (r.kind != SntpKind::ZeroTimestamps && r.kind != SntpKind::ZeroReceive) Put64(out + 32, received);
        if (r.kind != SntpKind::ZeroTimestamps && r.kind != SntpKind::ZeroTransmit) Put64(out + 40, sent);
        size_t len = r.kind == SntpKind::Short47 ? 47 : 48;
        // Comes after the timestamps are taken, so the client sees this wait as travel time. Later
        // requests queue in the socket meanwhile.
        if (r.lateMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(r.lateMs));
        sendto(fd_, out, len, 0, reinterpret_cast<sockaddr*>(&from), fromLen);
    }
}

}  // namespace testserver
