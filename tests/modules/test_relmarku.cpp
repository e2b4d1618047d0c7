// The version-box library as a program uses it: loaded by name from the
// device, a modal box over the program's window with the texts and the
// icon it was given, closed by its OK soft key; and the recording double
// that tests install in its place.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "device.h"
#include "device_res.h"
#include "device_screen.h"
#include "device_user.h"
#include "gdisurface.h"
#include "message_pump.h"
#include "relmarku.h"
#include "temp_device.h"
#include "winbase.h"
#include "winscreen.h"

namespace {

namespace fs = std::filesystem;

// Used both to fill the icon bitmap and to count its pixels in the capture by exact match, so the
// box has to draw the icon unblended. Its red of 200 also keeps icon pixels out of Dark(), which
// wants all three channels below 90.
constexpr COLORREF kIcon = RGB(200, 0, 0);

// The library is reached only through these two exports: an object from the first goes back
// through the second, never through delete.
typedef IVessikRelmark* (*GetProc)();
typedef void (*ReleaseProc)(IVessikRelmark*);

class Relmarku : public ::testing::Test {
protected:
    void SetUp() override {
        Install(RELMARKU_PATH, L"\\Windows\\Relmarku.dll");
        Install(RELMARKU_RESOURCES, L"\\Windows\\Relmarku.xml");
        std::string host;
        ASSERT_TRUE(device::MapPath(L"\\Windows\\App32.bmp", &host));
        auto bytes = gdi::EncodeBmp24(gdi::Surface(32, 32, gdi::ToPixel(kIcon)));
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        ASSERT_TRUE(device::MapPath(L"\\Windows\\App.xml", &host));
        std::ofstream(host)
            << R"(<resources><icon id="128" file="\Windows\App32.bmp" width="32" height="32"/></resources>)";
        icon_ = LoadIconW(device::res::LoadModule(L"\\Windows\\App.xml"), MAKEINTRESOURCEW(128));
        ASSERT_NE(icon_, nullptr);
        device::screen::Current();

        WNDCLASSW wc{};
        wc.lpfnWndProc = DefWindowProcW;
        wc.lpszClassName = L"RelmarkTestFrame";
        RegisterClassW(&wc);
        frame_ = CreateWindowExW(0, L"RelmarkTestFrame", L"Frame", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr,
                                 nullptr, nullptr, nullptr);
        ASSERT_NE(frame_, nullptr);
        view_ = CreateWindowExW(0, L"RelmarkTestFrame", L"", WS_CHILD | WS_VISIBLE, 0, 0, 240, 294, frame_, nullptr,
                                nullptr, nullptr);
        SetForegroundWindow(frame_);
        PumpPending();
    }
    void TearDown() override {
        if (IsWindow(frame_)) DestroyWindow(frame_);
        PumpPending();
        if (lib_ != nullptr) FreeLibrary(lib_);
    }
    static void Install(const std::string& from, const std::wstring& to) {
        std::string host;
        ASSERT_TRUE(device::MapPath(to, &host));
        fs::copy_file(from, host, fs::copy_options::overwrite_existing);
    }
    void Load() {
        lib_ = LoadLibraryW(L"\\Windows\\Relmarku.dll");
        ASSERT_NE(lib_, nullptr);
        get_ = reinterpret_cast<GetProc>(reinterpret_cast<void*>(GetProcAddressW(lib_, L"GetIVessikRelmark")));
        release_ =
            reinterpret_cast<ReleaseProc>(reinterpret_cast<void*>(GetProcAddressW(lib_, L"ReleaseIVessikRelmark")));
        ASSERT_NE(get_, nullptr);
        ASSERT_NE(release_, nullptr);
    }
    static bool FindBox(device::user::WindowInfo* out) {
        for (const auto& w : device::user::ListWindows())
            if (w.className == L"RelmarkBox" && w.visible && w.pid == GetCurrentProcessId()) {
                *out = w;
                return true;
            }
        return false;
    }
    static bool WaitForBox(device::user::WindowInfo* w) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!FindBox(w) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return FindBox(w);
    }
    static COLORREF At(const gdi::Surface& s, int x, int y) { return gdi::ToColorRef(s.At(x, y)); }
    static int Dark(const gdi::Surface& s, RECT r) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                COLORREF c = At(s, x, y);
                if (GetRValue(c) < 90 && GetGValue(c) < 90 && GetBValue(c) < 90) ++n;
            }
        return n;
    }

    TempDevice dev_;
    HICON icon_ = nullptr;
    HWND frame_ = nullptr, view_ = nullptr;
    HMODULE lib_ = nullptr;
    GetProc get_ = nullptr;
    ReleaseProc release_ = nullptr;
};

TEST_F(Relmarku, ShowsAModalBoxOverTheProgramUntilItsOkSoftKey) {
    Load();
    IVessikRelmark* box = get_();
    ASSERT_NE(box, nullptr);
    box->SetAppName(L"Fixora");
    box->SetAppName(L"<<2006");
    box->SetAppName(L"Fixora");  // adds nothing
    box->SetBuildTime(L"Mar 27 2007", L"16:38:35");
    box->SetOptions(1, 0);
    box->SetIcon(icon_);

    // The box runs its own loop on this thread; the checks run beside it.
    std::atomic<bool> sawBox{false}, ownerDisabled{false}, inFront{false}, rotated{false};
    std::atomic<int> iconPixels{0}, titlePixels{0}, namePixels{0}, builtPixels{0}, linePixels{0};
    std::atomic<COLORREF> strip{0}, barPortrait{0}, barLandscape{0};
    // Must start before ShowBox, which does not return until the box is closed.
    std::thread driver([&] {
        device::user::WindowInfo w;
        if (!WaitForBox(&w)) return;
        sawBox = true;
        ownerDisabled = !IsWindowEnabled(frame_);
        inFront = GetForegroundWindow() == w.hwnd;
        gdi::Surface s;
        std::string error;
        if (device::screen::Capture(&s, &error)) {
            // Near the right end of the strip, well past the title text, which is looked for only
            // up to x = 120.
            strip = At(s, 230, 4);
            int n = 0;
            for (int y = 34; y < 66; ++y)
                for (int x = 8; x < 40; ++x) n += At(s, x, y) == kIcon;
            iconPixels = n;
            titlePixels = Dark(s, {8, 0, 200, 26}) + [&] {
                int light = 0;  // the title is light text on the strip
                for (int y = 4; y < 22; ++y)
                    for (int x = 8; x < 120; ++x) light += At(s, x, y) == RGB(255, 255, 255);
                return light;
            }();
            namePixels = Dark(s, {48, 34, 232, 50});
            linePixels = Dark(s, {48, 50, 232, 66});
            builtPixels = Dark(s, {48, 66, 232, 100});
            barPortrait = At(s, 2, 318);
        }
        // The box follows a rotation, its soft key along the new bottom.
        if (device::screen::SetSize({320, 240}, &error)) {
            // The size is read right after this call with no polling, so the box must have
            // followed the rotation by the time it returns.
            device::screen::Broadcast(5000);
            device::user::WindowInfo r;
            rotated = FindBox(&r) && r.rect.right == 320 && r.rect.bottom == 240;
            if (device::screen::Capture(&s, &error)) barLandscape = At(s, 2, 238);
        }
        // Sent outside both conditions, so that a failed capture or rotation still closes the box
        // and lets ShowBox return.
        device::screen::KeySend(device::screen::Key::SoftKey1, &error);
    });
    box->ShowBox(view_);
    driver.join();
    release_(box);

    EXPECT_TRUE(sawBox);
    EXPECT_TRUE(ownerDisabled) << "modal: the program's window takes no input meanwhile";
    EXPECT_TRUE(inFront);
    EXPECT_EQ(strip.load(), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_GT(titlePixels.load(), 20);
    EXPECT_GT(iconPixels.load(), 900) << "the icon beside the names";
    EXPECT_GT(namePixels.load(), 20);
    EXPECT_GT(linePixels.load(), 10) << "the edition line";
    EXPECT_GT(builtPixels.load(), 20) << "the build date and time";
    EXPECT_EQ(barPortrait.load(), GetSysColor(COLOR_ACTIVECAPTION)) << "the soft key bar";
    EXPECT_TRUE(rotated);
    EXPECT_EQ(barLandscape.load(), GetSysColor(COLOR_ACTIVECAPTION));
    EXPECT_TRUE(IsWindowEnabled(frame_));
    EXPECT_EQ(GetForegroundWindow(), frame_) << "the program is in front again";
    device::user::WindowInfo w;
    EXPECT_FALSE(FindBox(&w));

    // Unloaded, the library leaves no window class behind whose procedure
    // would point into it; loaded again, it shows a box again.
    ASSERT_TRUE(FreeLibrary(lib_));
    // Keeps TearDown from freeing a handle that has already been given up.
    lib_ = nullptr;
    WNDCLASSW wc;
    EXPECT_FALSE(GetClassInfoW(nullptr, L"RelmarkBox", &wc));
    Load();
    box = get_();
    box->SetAppName(L"Again");
    std::thread closer([&] {
        device::user::WindowInfo again;
        if (!WaitForBox(&again)) return;
        std::string error;
        // The second box is closed with Enter, so both keys are covered.
        device::screen::KeySend(device::screen::Key::Enter, &error);
    });
    box->ShowBox(view_);
    closer.join();
    release_(box);
    EXPECT_FALSE(FindBox(&w));
}

// The 32-pixel icon at the screen's icon size: 32 at scale 1, doubled at 2.
TEST_F(Relmarku, TheIconTakesTheScreensScale) {
    Load();
    struct Case {
        device::screen::Size screen;
        int side;
    } cases[] = {{{240, 320}, 32}, {{480, 640}, 64}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.side);
        std::string error;
        ASSERT_TRUE(device::screen::SetSize(c.screen, &error)) << error;
        device::screen::Current();
        IVessikRelmark* box = get_();
        box->SetAppName(L"Fixora");
        box->SetIcon(icon_);
        std::atomic<int> iconPixels{-1};
        std::atomic<LONG> left{-1}, top{-1};
        std::thread driver([&] {
            device::user::WindowInfo w;
            if (!WaitForBox(&w)) return;
            gdi::Surface s;
            if (device::screen::Capture(&s, &error)) {
                int n = 0;
                for (int y = 0; y < s.height; ++y)
                    for (int x = 0; x < s.width; ++x)
                        if (At(s, x, y) == kIcon) {
                            if (n++ == 0) left = x, top = y;
                        }
                iconPixels = n;
            }
            device::screen::KeySend(device::screen::Key::SoftKey1, &error);
        });
        box->ShowBox(view_);
        driver.join();
        release_(box);
        EXPECT_EQ(iconPixels.load(), c.side * c.side);
        // A square from its first pixel: nothing of it is cut.
        EXPECT_EQ(left.load(), 8 * c.side / 32);
    }
}

// ShowBox gets a null handle, then one that names no window. No thread sends a key here, so both
// calls must return by themselves, leaving the frame enabled and in front.
TEST_F(Relmarku, NoParentNoBox) {
    Load();
    IVessikRelmark* box = get_();
    box->SetAppName(L"Fixora");
    box->ShowBox(nullptr);
    box->ShowBox(reinterpret_cast<HWND>(uintptr_t(0x7FFF0000)));
    release_(box);
    EXPECT_TRUE(IsWindowEnabled(frame_));
    EXPECT_EQ(GetForegroundWindow(), frame_);
}

TEST_F(Relmarku, TheRecordingDoubleWritesEachCall) {
    // Has to come before Load, which takes whatever file lies under this name.
    Install(RELMARKU_RECORDER_PATH, L"\\Windows\\Relmarku.dll");
    Load();
    IVessikRelmark* box = get_();
    box->SetAppName(L"Fixora");
    box->SetBuildTime(L"Mar 27 2007", L"16:38:35");
    box->SetOptions(1, 0);
    box->SetIcon(icon_);
    box->ShowBox(view_);
    release_(box);
    std::string log = dev_.DebugLog();
    // The ShowBox entry is split in two because the handle printed between its parts differs from
    // run to run.
    const char* lines[] = {"Relmarku double: GetIVessikRelmark\n",
                           "Relmarku double: SetAppName \"Fixora\"\n",
                           "Relmarku double: SetBuildTime \"Mar 27 2007\" \"16:38:35\"\n",
                           "Relmarku double: SetOptions 1 0\n",
                           "Relmarku double: SetIcon 128\n",
                           "Relmarku double: ShowBox 0x",
                           " \"RelmarkTestFrame\"\n",
                           "Relmarku double: ReleaseIVessikRelmark\n"};
    size_t at = 0;
    for (const char* l : lines) {
        size_t p = log.find(l, at);
        EXPECT_NE(p, std::string::npos) << l << " in order, in\n" << log;
        // The next search starts where this piece was found, which enforces the order. After a
        // miss the position stays, so the remaining pieces are still checked.
        if (p != std::string::npos) at = p;
    }
}

}  // namespace
