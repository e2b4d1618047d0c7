// The checks of an SNTP reply and the time it gives, apart from the
// socket: what the client does with the bytes it received.
#pragma once

#include <windows.h>

constexpr int kSNTPMinReplyBytes = 48;

// The stages of the computation, kept for the client's trace.
struct SNTPReplyTime {
    ULONGLONG ServerRxReqTime;  // NTP format
    ULONGLONG ServerTxResTime;  // NTP format
    ULONGLONG differ;           // turnaround, ms
    ULONGLONG rxMs;             // receive timestamp, ms since 1900
    ULONGLONG txMs;             // transmit timestamp, ms since 1900
    ULONGLONG offset;
    ULONGLONG actual;  // the time, ms since 1900
    BOOL computed;     // the checks passed and the stages are set
};

// Times the client can represent: the two NTP eras either side of
// 2036-02-07, in ms since 1900 (1968-01-20 03:14:08 up to 2104-02-26).
constexpr ULONGLONG kSNTPEarliestMs = 0x80000000ull * 1000;
constexpr ULONGLONG kSNTPLatestMs = 0x180000000ull * 1000;

// The earliest time a reply may give, in ms since 1900: the day before
// the program was built (a day early, for the zone of the build's date).
// A clock can be wrong; a network time before the build cannot be right.
ULONGLONG SNTPBuildFloorMs();

// reply: the bytes received (at least kSNTPMinReplyBytes); requestStamp:
// the transmit timestamp the request carried; clientTx and clientRx: the
// client's clock (FILETIME counts) when it sent and when the reply came.
// Null when the reply gives a time (in out->actual), else why not.
const char* ComputeSNTPReplyTime(const unsigned char* reply, size_t length, ULONGLONG requestStamp, ULONGLONG clientTx,
                                 ULONGLONG clientRx, SNTPReplyTime* out);
