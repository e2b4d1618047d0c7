// The checks of an SNTP reply and the time it gives.
#include "sntpreply.h"

#include <cstring>

namespace {

ULONGLONG Get64(const unsigned char* p) {
    ULONGLONG v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// Seconds since 1900 of an NTP seconds word: one whose top bit is clear
// belongs to the era that began on 2036-02-07 06:28:16 UTC.
ULONGLONG EraSeconds(ULONGLONG ntp) {
    ULONGLONG seconds = ntp >> 32;
    return (seconds & 0x80000000ull) ? seconds : seconds + 0x100000000ull;
}

// Why a reply cannot be used, or null when it can. An SNTP client checks
// these; the peer is otherwise unchecked. A zero timestamp is no time: the
// era rule would read it as 2036.
const char* ReplyFault(const unsigned char* reply, ULONGLONG requestStamp) {
    int leap = reply[0] >> 6;
    int mode = reply[0] & 7;
    int stratum = reply[1];
    if (Get64(reply + 24) != requestStamp) return "originate timestamp is not the request's";
    if (mode != 4) return "mode is not server";
    if (leap == 3) return "server clock not synchronised";
    if (stratum < 1 || stratum > 15) return "stratum out of range";
    if (Get64(reply + 40) == 0) return "transmit timestamp is zero";
    if (Get64(reply + 32) == 0) return "receive timestamp is zero";
    return nullptr;
}

// Days from 1900-01-01 to the compiler's date, "Mar 27 2007".
ULONGLONG BuildDay() {
    static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const char* date = __DATE__;
    int month = 0;
    while (month < 12 && std::strncmp(kMonths + 3 * month, date, 3) != 0) ++month;
    int day = (date[4] == ' ' ? 0 : date[4] - '0') * 10 + (date[5] - '0');
    int year = (date[7] - '0') * 1000 + (date[8] - '0') * 100 + (date[9] - '0') * 10 + (date[10] - '0');
    // Days from the civil date, counted from 1 March so that the leap day
    // ends its year.
    int y = month < 2 ? year - 1 : year;
    int m = month < 2 ? month + 13 : month + 1;
    long days = 365L * y + y / 4 - y / 100 + y / 400 + (153 * (m - 3) + 2) / 5 + day - 1;
    const long k1900 = 365L * 1899 + 1899 / 4 - 1899 / 100 + 1899 / 400 + (153 * 10 + 2) / 5;  // 1 Jan 1900
    return static_cast<ULONGLONG>(days - k1900);
}

}  // namespace

ULONGLONG SNTPBuildFloorMs() { return (BuildDay() - 1) * 86400ull * 1000; }

const char* ComputeSNTPReplyTime(const unsigned char* reply, size_t length, ULONGLONG requestStamp, ULONGLONG clientTx,
                                 ULONGLONG clientRx, SNTPReplyTime* out) {
    std::memset(out, 0, sizeof(*out));
    if (reply == nullptr || length < static_cast<size_t>(kSNTPMinReplyBytes)) return "reply too short";
    if (const char* fault = ReplyFault(reply, requestStamp)) return fault;
    // All on unsigned 64-bit values that wrap; the fractions are dropped.
    out->ServerRxReqTime = Get64(reply + 32);
    out->ServerTxResTime = Get64(reply + 40);
    out->differ = (clientRx - clientTx) / 10000;
    out->rxMs = EraSeconds(out->ServerRxReqTime) * 1000;
    out->txMs = EraSeconds(out->ServerTxResTime) * 1000;
    out->offset = (out->txMs >> 1) - (out->differ >> 1) + (out->rxMs >> 1);
    out->actual = out->offset + out->differ;
    out->computed = TRUE;
    // A wrapped sum, or a turnaround of a clock that jumped, lands
    // anywhere: only a time the eras can hold is one.
    if (out->actual < kSNTPEarliestMs || out->actual >= kSNTPLatestMs) return "time outside the NTP eras";
    if (out->actual < SNTPBuildFloorMs()) return "time before the program was built";
    return nullptr;
}
