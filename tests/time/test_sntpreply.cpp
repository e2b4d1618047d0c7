// The checks of an SNTP reply and the time computed from it, on the bytes
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "time/sntpreply.h"

namespace {

constexpr ULONGLONG kStamp = 0x0123456789ABCDEFull;
// 2026-12-17 00:00:00 UTC as NTP seconds, and as a FILETIME count.
constexpr ULONGLONG kNtpSeconds = 4006454400ull;
constexpr ULONGLONG kFileTime = 134419392000000000ull;

void Put64(unsigned char* p, ULONGLONG v) {
    for (int i = 7; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xFF);
}

struct Reply {
    unsigned char bytes[48] = {};
    Reply(ULONGLONG rxSeconds, ULONGLONG txSeconds) {
        bytes[0] = 0x24;  // version 4, server
        bytes[1] = 2;
        Put64(bytes + 24, kStamp);
        Put64(bytes + 32, rxSeconds << 32);
        Put64(bytes + 40, txSeconds << 32);
    }
};

struct Case {
    const char* name;
    ULONGLONG rxSeconds;
    ULONGLONG txSeconds;
    ULONGLONG clientTx;
    ULONGLONG clientRx;
    const char* fault;   // null: accepted
    ULONGLONG actualMs;  // when accepted
};

TEST(SntpReplyTime, ChecksAndTime) {
    const ULONGLONG ms = kNtpSeconds * 1000;
    const Case cases[] = {
        {"midpoint plus half the turnaround", kNtpSeconds, kNtpSeconds + 1, kFileTime, kFileTime + 14000000, nullptr,
         ms + 1200},
        {"zero receive timestamp", 0, kNtpSeconds, kFileTime, kFileTime + 10000, "receive timestamp is zero", 0},
        {"zero transmit timestamp", kNtpSeconds, 0, kFileTime, kFileTime + 10000, "transmit timestamp is zero", 0},
        // The client's clock went back during the exchange: the turnaround
        // wraps and the sum lands outside what the eras hold.
        {"turnaround of a clock that went back", kNtpSeconds, kNtpSeconds, kFileTime, kFileTime - 10000,
         "time outside the NTP eras", 0},
        {"after 2036: the next era", 5, 7, kFileTime, kFileTime, nullptr, (0x100000000ull + 6) * 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply r(c.rxSeconds, c.txSeconds);
        SNTPReplyTime t;
        const char* fault = ComputeSNTPReplyTime(r.bytes, sizeof(r.bytes), kStamp, c.clientTx, c.clientRx, &t);
        if (c.fault == nullptr) {
            EXPECT_EQ(nullptr, fault) << fault;
            EXPECT_EQ(c.actualMs, t.actual);
        } else {
            ASSERT_NE(nullptr, fault);
            EXPECT_STREQ(c.fault, fault);
        }
    }
    Reply r(kNtpSeconds, kNtpSeconds);
    SNTPReplyTime t;
    EXPECT_STREQ("reply too short", ComputeSNTPReplyTime(r.bytes, 47, kStamp, kFileTime, kFileTime, &t));
    EXPECT_STREQ("originate timestamp is not the request's",
                 ComputeSNTPReplyTime(r.bytes, 48, kStamp + 1, kFileTime, kFileTime, &t));
}

}  // namespace
