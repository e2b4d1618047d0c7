// The program's resource module as installed: where its two dialogs fall
// over the main view's forms on every screen the device supports, and the
// time-left texts formatted with every value their range can receive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <algorithm>
#include <cwctype>
#include <sstream>
#include <string>
#include <vector>

#include "device.h"
#include "device_res.h"
#include "device_screen.h"
#include "temp_device.h"
#include "watchdog.h"
#include "windows.h"
#include "winscreen.h"
#include "winuser.h"

namespace {

namespace fs = std::filesystem;

std::string Show(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

class FormsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string host;
        ASSERT_TRUE(device::MapPath(L"\\Windows\\Fixora.0409.xml", &host));
        fs::copy_file(FIXORA_RESOURCES "/Fixora.0409.xml", host, fs::copy_options::overwrite_existing);
        module_ = device::res::LoadModule(L"\\Windows\\Fixora.0409.xml");
        ASSERT_NE(module_, nullptr);
    }
    // A template's rectangle and its controls' in pixels, as the framework
    // places a popup dialog and the view its form (both from the screen's
    // top-left corner).
    struct Placed {
        RECT whole;
        std::vector<std::pair<int, RECT>> items;
    };
    Placed Place(UINT id) {
        device::res::DialogTemplate t;
        EXPECT_TRUE(device::res::FindDialog(module_, id, &t)) << id;
        Placed p;
        p.whole = {t.x, t.y, t.x + t.cx, t.y + t.cy};
        MapDialogRect(nullptr, &p.whole);
        for (const auto& item : t.items) {
            RECT r{item.x, item.y, item.x + item.cx, item.y + item.cy};
            MapDialogRect(nullptr, &r);
            p.items.emplace_back(int(item.id), r);
        }
        return p;
    }

    // Below the suite's time-out for one test, so that a hang names itself.
    Watchdog watchdog_{std::chrono::seconds(160)};
    TempDevice dev_;
    HINSTANCE module_ = nullptr;
};

TEST_F(FormsTest, DialogsCoverTheViewsTextsAndButtonWholeOrNotAtAll) {
    const device::screen::Size sizes[] = {{240, 320}, {320, 240}, {480, 640}, {640, 480},
                                          {240, 240}, {480, 800}, {800, 480}};
    for (const auto& size : sizes) {
        std::string error;
        ASSERT_TRUE(device::screen::SetSize(size, &error)) << error;
        device::screen::Current();
        const RECT screen{0, 0, size.width, size.height};
        const RECT view{0, 0, size.width, size.height - GetSystemMetrics(SM_CYMENU)};
        // The form the view lays out for this screen (a square one ends portrait).
        Placed form = Place(size.width > size.height ? 146 : 101);
        for (UINT dialog : {139u, 147u, 171u}) {
            Placed d = Place(dialog);
            const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height) + " dialog " +
                                      std::to_string(dialog) + " " + Show(d.whole);
            RECT shown;
            IntersectRect(&shown, &d.whole, &screen);
            // The whole width of the screen, and never over the menu bar.
            EXPECT_EQ(shown.left, 0) << where;
            EXPECT_EQ(shown.right, size.width) << where;
            EXPECT_LE(d.whole.bottom, view.bottom) << where;
            for (const auto& [id, r] : form.items) {
                RECT common, sum;
                const bool meets = IntersectRect(&common, &d.whole, &r);
                UnionRect(&sum, &d.whole, &r);
                EXPECT_TRUE(!meets || EqualRect(&sum, &d.whole)) << where << " cuts control " << id << " " << Show(r);
            }
            // The dialog's own controls are on the screen whole.
            for (const auto& [id, r] : d.items) {
                RECT at = r;
                OffsetRect(&at, d.whole.left, d.whole.top);
                RECT common;
                IntersectRect(&common, &at, &shown);
                EXPECT_TRUE(EqualRect(&common, &at)) << where << " control " << id << " " << Show(at);
            }
        }
    }
}

// The first count whose unit does not agree with it ("1 days", "0 hour"),
// or a count of no time at all ("0 min" while the data is valid).
std::wstring Disagreement(const std::wstring& text) {
    std::wistringstream in(text);
    std::vector<std::wstring> words;
    for (std::wstring w; in >> w;) {
        while (!w.empty() && std::iswpunct(w.back())) w.pop_back();
        words.push_back(w);
    }
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        const std::wstring& count = words[i];
        if (count.empty() || !std::all_of(count.begin(), count.end(), [](wchar_t c) { return std::iswdigit(c); }))
            continue;
        const std::wstring& unit = words[i + 1];
        const bool one = count == L"1";
        const bool singular = unit == L"day" || unit == L"hour" || unit == L"minute";
        const bool plural = unit == L"days" || unit == L"hours" || unit == L"minutes";
        if ((one && plural) || (!one && singular) || (count == L"0" && (unit.rfind(L"min", 0) == 0)))
            return count + L" " + unit;
    }
    return L"";
}

std::vector<int> Numbers(const std::wstring& text) {
    std::vector<int> out;
    for (size_t i = 0; i < text.size();) {
        if (!std::iswdigit(text[i])) {
            ++i;
            continue;
        }
        int n = 0;
        for (; i < text.size() && std::iswdigit(text[i]); ++i) n = n * 10 + (text[i] - L'0');
        out.push_back(n);
    }
    return out;
}

// Every count each time-left text can be given, as the expiry picks them:
// 157 days and hours 0 or 1 (not both 0), 158 days over 1 and hours 0 or
// 1, 159 days 0 or 1 and hours over 1, 161 both over 1, 163 0 and the
// minutes.
TEST_F(FormsTest, TimeLeftTextsReadRightForEveryValueTheyTake) {
    struct Range {
        UINT id;
        int firstFrom, firstTo, secondFrom, secondTo;
    } ranges[] = {
        {157, 0, 1, 0, 1}, {158, 2, 9, 0, 1}, {159, 0, 1, 2, 23}, {161, 2, 9, 2, 23}, {163, 0, 0, 0, 59},
    };
    for (const auto& r : ranges) {
        WCHAR format[128];
        ASSERT_GT(LoadStringW(module_, r.id, format, 128), 0) << r.id;
        for (int a = r.firstFrom; a <= r.firstTo; ++a)
            for (int b = r.secondFrom; b <= r.secondTo; ++b) {
                if (r.id == 157 && a == 0 && b == 0) continue;  // under an hour takes 163
                WCHAR text[160];
                ASSERT_GT(std::swprintf(text, 160, format, a, b), 0) << r.id;
                std::wstring t = text;
                EXPECT_EQ(Disagreement(t), L"") << r.id << ": " << device::ToUtf8(t);
                // The days and the hours it was given, in that order.
                if (r.id != 163) {
                    EXPECT_EQ(Numbers(t), (std::vector<int>{a, b})) << device::ToUtf8(t);
                }
            }
    }
}

}  // namespace
