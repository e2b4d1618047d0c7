// The checks of an SNTP reply and the time computed from it, on the bytes
// alone.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

#include "time/sntpreply.h"

namespace {

constexpr ULONGLONG kStamp = 0x0123456789ABCDEFull;
// Ten days after the earliest time a reply may give, as NTP seconds, and
// as a FILETIME count (1601 lies 9435484800 s before 1900).
const ULONGLONG kNtpSeconds = SNTPBuildFloorMs() / 1000 + 10 * 86400;
const ULONGLONG kFileTime = (kNtpSeconds - 9435484800ull) * 10000000ull;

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
        // 1990-01-01: no network time before the program itself can be right.
        {"1990", 2840140800ull, 2840140800ull, kFileTime, kFileTime, "time before the program was built", 0},
        {"a second before the floor", SNTPBuildFloorMs() / 1000 - 1, SNTPBuildFloorMs() / 1000 - 1, kFileTime,
         kFileTime, "time before the program was built", 0},
        {"at the floor", SNTPBuildFloorMs() / 1000, SNTPBuildFloorMs() / 1000, kFileTime, kFileTime, nullptr,
         SNTPBuildFloorMs()},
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
    // The floor is a whole day, not later than now, and not before this
    // code was written.
    const ULONGLONG floorMs = SNTPBuildFloorMs();
    EXPECT_EQ(0u, floorMs % 86400000ull);
    EXPECT_LE(floorMs, (static_cast<ULONGLONG>(std::time(nullptr)) + 2208988800ull) * 1000);
    EXPECT_GE(floorMs, 4005676800000ull);  // 2026-12-08

    Reply r(kNtpSeconds, kNtpSeconds);
    SNTPReplyTime t;
    EXPECT_STREQ("reply too short", ComputeSNTPReplyTime(r.bytes, 47, kStamp, kFileTime, kFileTime, &t));
    EXPECT_STREQ("originate timestamp is not the request's",
                 ComputeSNTPReplyTime(r.bytes, 48, kStamp + 1, kFileTime, kFileTime, &t));
}

}  // namespace
