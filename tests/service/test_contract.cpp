// What the program and the service agree on: the reminder time's packing
// and the notification class in its two spellings.
#include <cstdio>
#include <cwchar>

#include <aygshell.h>
#include <gtest/gtest.h>

#include "common/contract.h"

namespace {

struct PackCase {
    SYSTEMTIME sent;
    WPARAM wParam;
    LPARAM lParam;
    WORD yearBack;  // the year byte the service reads back
};

SYSTEMTIME At(WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st = {};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    return st;
}

TEST(ContractTest, RemindTimeRoundTripsOverTheYearByte) {
    const PackCase cases[] = {
        {At(2007, 6, 12, 8, 30, 5), 0xD7060C08, 0x1E05, 215},
        {At(2026, 12, 31, 23, 59, 59), 0xEA0C1F17, 0x3B3B, 234},
        {At(2255, 1, 1, 0, 0, 1), 0xCF010100, 0x0001, 207},
        {At(2256, 2, 29, 12, 0, 0), 0xD0021D0C, 0x0000, 208},
        // 2304 is 9 * 256: its byte is 0, and only the other fields say a
        // time is set.
        {At(2304, 3, 1, 0, 0, 0), 0x00030100, 0x0000, 0},
    };
    for (const PackCase& c : cases) {
        SCOPED_TRACE(c.sent.wYear);
        WPARAM w = 0;
        LPARAM l = 0;
        PackRemindTime(c.sent, &w, &l);
        EXPECT_EQ(w, c.wParam);
        EXPECT_EQ(l, c.lParam);
        const SYSTEMTIME back = UnpackRemindTime(w, l);
        EXPECT_EQ(back.wYear, c.yearBack);
        EXPECT_EQ(back.wMonth, c.sent.wMonth);
        EXPECT_EQ(back.wDay, c.sent.wDay);
        EXPECT_EQ(back.wHour, c.sent.wHour);
        EXPECT_EQ(back.wMinute, c.sent.wMinute);
        EXPECT_EQ(back.wSecond, c.sent.wSecond);
    }
}

TEST(ContractTest, NoReminderPacksToZeros) {
    WPARAM w = 1;
    LPARAM l = 1;
    PackRemindTime(SYSTEMTIME{}, &w, &l);
    EXPECT_EQ(w, 0u);
    EXPECT_EQ(l, 0);
    const SYSTEMTIME back = UnpackRemindTime(0, 0);
    EXPECT_EQ(back.wYear | back.wMonth | back.wDay | back.wHour | back.wMinute | back.wSecond, 0);
}

// The registry holds the class as text and the notifications carry it as
// a CLSID: both must name the same class.
TEST(ContractTest, NotificationClassTextAndValueAgree) {
    const CLSID c = FIXORA_NOTIFICATION_CLSID;
    WCHAR text[40];
    std::swprintf(text, 40, L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", static_cast<unsigned>(c.Data1),
                  c.Data2, c.Data3, c.Data4[0], c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6],
                  c.Data4[7]);
    EXPECT_STREQ(text, FIXORA_NOTIFICATION_CLASS);
}

}  // namespace
