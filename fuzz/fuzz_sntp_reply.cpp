// Feeds arbitrary bytes to the SNTP client's reply checks and time
// computation, as if they had just been received. The first 24 bytes are
// the request's transmit stamp and the client's send and receive times;
// the rest is the reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sntpreply.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

ULONGLONG Take64(const uint8_t* p) {
    ULONGLONG v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 24) return 0;
    const ULONGLONG stamp = Take64(data);
    const ULONGLONG clientTx = Take64(data + 8);
    const ULONGLONG clientRx = Take64(data + 16);
    const uint8_t* reply = data + 24;
    const size_t length = size - 24;
    SNTPReplyTime t;
    const char* fault = ComputeSNTPReplyTime(reply, length, stamp, clientTx, clientRx, &t);
    if (fault != nullptr) {
        Check(std::strlen(fault) > 0);
        return 0;
    }
    // An accepted reply answers this request, from a synchronised server,
    // with both timestamps set, and gives a time the eras can hold.
    Check(length >= static_cast<size_t>(kSNTPMinReplyBytes));
    Check(Take64(reply + 24) == stamp);
    Check((reply[0] & 7) == 4 && (reply[0] >> 6) != 3 && reply[1] >= 1 && reply[1] <= 15);
    Check(t.computed && t.ServerRxReqTime != 0 && t.ServerTxResTime != 0);
    Check(t.actual >= kSNTPEarliestMs && t.actual < kSNTPLatestMs);
    return 0;
}
