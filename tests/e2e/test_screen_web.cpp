// The device in a browser page: Debian's Chromium, headless, against the
// running program, through `devicectl screen web`.
#include <utime.h>

#include "chromium_cdp.h"
#include "journey_fixture.h"

namespace e2e {
namespace {

constexpr int kUpdateButton = 206;
constexpr int kProgressBar = 1006;
constexpr int kCancelOrClose = 1000;  // the progress dialog's cancel, the failure dialog's close

// `devicectl screen web` on a free loopback port, ended with the test.
class WebTool {
public:
    WebTool() {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        std::vector<std::string> all = {DEVICECTL_PATH, "--root",   device::Root(), "screen",
                                        "web",          "--listen", "127.0.0.1:0"};
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            execv(DEVICECTL_PATH, argv.data());
            _exit(127);
        }
        close(out[1]);
        std::string line;
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (poll(&p, 1, 10000) > 0 && read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        url_ = line;
    }
    ~WebTool() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& url() const { return url_; }
    // The address without its token.
    std::string Bare(const std::string& path) const { return url_.substr(0, url_.find("/?")) + path; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string url_;
};

// The status of a plain HTTP request, by curl.
int HttpStatus(const std::string& method, const std::string& url) {
    std::string cmd = "curl -s -o /dev/null -w '%{http_code}' -X " + method + " '" + url + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return -1;
    char buf[16] = {};
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    pclose(p);
    return n > 0 ? std::atoi(buf) : -1;
}

struct PagePixels {
    int width = 0, height = 0;
    std::string rgb;  // 3 bytes a pixel
};

class ScreenWebTest : public JourneyTest {
protected:
    // About 2.7 s for the ephemeris file: the progress dialog stays a while.
    unsigned RateLimit() const override { return 20000; }

    void SetUp() override {
        JourneyTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (cdp::FindChromium().empty()) GTEST_SKIP() << "chromium is not installed";
    }

    // The web tool and the browser on its page, once the page shows a screen.
    void OpenPage() {
        web_ = std::make_unique<WebTool>();
        ASSERT_NE(web_->url().find("token="), std::string::npos) << "no address printed";
        std::string error;
        ASSERT_TRUE(browser_.Start(&error)) << error;
        ASSERT_TRUE(browser_.Navigate(web_->url())) << "the page did not load";
        ASSERT_TRUE(WaitFor([&] { return !Page().rgb.empty(); }, 10s)) << "the page shows no screen";
    }

    PagePixels Page() {
        auto v = browser_.Eval(R"((() => {
            const c = document.getElementById("screen");
            if (!c.dataset.seq) return null;
            const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
            let s = "";
            for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
            return { w: c.width, h: c.height, px: btoa(s) };
        })())");
        PagePixels p;
        if (!v || !v->is_object()) return p;
        p.width = (*v)["w"];
        p.height = (*v)["h"];
        p.rgb = cdp::Browser::Base64Decode((*v)["px"].get<std::string>());
        return p;
    }

    static bool Same(const PagePixels& page, const gdi::Surface& shot) {
        if (page.width != shot.width || page.height != shot.height || page.rgb.size() != shot.px.size() * 3)
            return false;
        for (size_t i = 0; i < shot.px.size(); ++i) {
            uint32_t p = shot.px[i];
            if (uint8_t(page.rgb[3 * i]) != ((p >> 16) & 0xFF) || uint8_t(page.rgb[3 * i + 1]) != ((p >> 8) & 0xFF) ||
                uint8_t(page.rgb[3 * i + 2]) != (p & 0xFF))
                return false;
        }
        return true;
    }

    // The page shows what `devicectl screenshot` shows, at one moment: a
    // screenshot before and after the page's picture agree.
    bool PageMatchesScreenshot(std::chrono::milliseconds limit = 10s) {
        return WaitFor(
            [&] {
                gdi::Surface a, b;
                if (!dev_->Screenshot("web-a", &a)) return false;
                PagePixels page = Page();
                if (!dev_->Screenshot("web-b", &b) || a.px != b.px) return false;
                return Same(page, a);
            },
            limit);
    }

    // Page coordinates of the middle of a device point.
    std::pair<double, double> PageAt(int x, int y) {
        auto r = browser_.Eval(R"((() => { const c = document.getElementById("screen");
            const r = c.getBoundingClientRect(); return [r.left, r.top, r.width / c.width, r.height / c.height]; })())");
        if (!r || !r->is_array()) return {-1, -1};
        return {(*r)[0].get<double>() + (x + 0.5) * (*r)[2].get<double>(),
                (*r)[1].get<double>() + (y + 0.5) * (*r)[3].get<double>()};
    }
    bool ClickDevice(int x, int y) {
        auto [px, py] = PageAt(x, y);
        return px >= 0 && browser_.Click(px, py);
    }
    bool ClickControl(int id) {
        auto c = dev_->Control(id);
        return c && ClickDevice((c->rect.left + c->rect.right) / 2, (c->rect.top + c->rect.bottom) / 2);
    }
    // Clicks an element of the page chosen by a CSS selector.
    bool ClickElement(const std::string& selector) {
        auto r = browser_.Eval("(() => { const e = document.querySelector(" + cdp::Json(selector).dump() +
                               "); if (!e) return null; e.scrollIntoView({block: 'center'});"
                               " const r = e.getBoundingClientRect();"
                               " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
        return r && r->is_array() && browser_.Click((*r)[0].get<double>(), (*r)[1].get<double>());
    }

    // What the page's status line says (a refused input, a lost server).
    std::string Said() {
        auto v = browser_.Eval("document.getElementById('status').textContent");
        return v && v->is_string() ? "the page says: " + v->get<std::string>() : "the page says nothing";
    }

    void TearDown() override {
        browser_.Close();
        web_.reset();
        JourneyTest::TearDown();
    }

    std::unique_ptr<WebTool> web_;
    cdp::Browser browser_;
};

// The page shows the screen as it is, follows a rotation, starts an update
// with a click and shows its progress dialog, and its Enter closes the
// failure dialog; the server refuses requests without the token.
TEST_F(ScreenWebTest, PageShowsAndDrivesTheDevice) {
    StartDevice();
    ASSERT_TRUE(dev_->WaitFront());
    OpenPage();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(PageMatchesScreenshot()) << "the page differs from the screenshot";

    // Without the token, or with a wrong one, nothing is served or done.
    std::string token = web_->url().substr(web_->url().find("token=") + 6);
    EXPECT_EQ(HttpStatus("GET", web_->Bare("/")), 403);
    EXPECT_EQ(HttpStatus("GET", web_->Bare("/frame")), 403);
    EXPECT_EQ(HttpStatus("POST", web_->Bare("/input?do=rotate")), 403);
    EXPECT_EQ(HttpStatus("POST", web_->Bare("/input?do=rotate&token=" + std::string(token.size(), '0'))), 403);
    EXPECT_EQ(Devicectl({"screen"}).output, "240x320\n") << "a request without the token rotated the screen";

    // The rotate button turns the device, and the page follows.
    ASSERT_TRUE(ClickElement("#rotate"));
    ASSERT_TRUE(WaitFor([&] { return Devicectl({"screen"}).output == "320x240\n"; }, 10s)) << Said();
    EXPECT_TRUE(WaitFor([&] { return Page().width == 320 && Page().height == 240; }, 10s)) << "the page did not turn";
    EXPECT_TRUE(PageMatchesScreenshot()) << "the turned page differs from the screenshot";
    ASSERT_TRUE(ClickElement("#rotate"));
    ASSERT_TRUE(WaitFor([&] { return Devicectl({"screen"}).output == "240x320\n"; }, 10s));
    ASSERT_TRUE(PageMatchesScreenshot()) << "the page did not turn back";

    // A click on the update button starts an update; its dialog is in the page.
    PagePixels before = Page();
    size_t from = dev_->LogSize();
    ASSERT_TRUE(ClickControl(kUpdateButton));
    ASSERT_TRUE(WaitFor([&] { return dev_->Control(kProgressBar).has_value(); }, 10s)) << "no progress dialog\n"
                                                                                       << dev_->LogSince(from);
    RECT bar = dev_->Control(kProgressBar)->rect;
    auto changedInBar = [&](const PagePixels& now) {
        if (now.width != before.width || now.rgb.size() != before.rgb.size()) return false;
        for (int y = bar.top; y < bar.bottom; ++y)
            for (int x = bar.left; x < bar.right; ++x) {
                size_t i = 3 * (size_t(y) * size_t(now.width) + size_t(x));
                if (now.rgb.compare(i, 3, before.rgb, i, 3) != 0) return true;
            }
        return false;
    };
    EXPECT_TRUE(WaitFor([&] { return changedInBar(Page()); }, 5s)) << "the progress dialog is not in the page";
    ASSERT_TRUE(dev_->WaitLog("CFixoraView::OnThreadFinished()", from, 30s)) << dev_->LogSince(from);
    ASSERT_TRUE(WaitFor([&] { return dev_->Installed() == ee_; }, 5s)) << "the click's update installed nothing";
    ASSERT_TRUE(WaitFor([&] { return !dev_->Control(kProgressBar); }, 5s));
    EXPECT_TRUE(PageMatchesScreenshot()) << "the page after the update differs from the screenshot";

    // With the server gone the run fails and says so; Enter in the page
    // reaches the dialog's focused button and closes it.
    nginx_.reset();
    from = dev_->LogSize();
    ASSERT_TRUE(ClickControl(kUpdateButton));
    ASSERT_TRUE(WaitFor([&] { return dev_->Control(kCancelOrClose).has_value() && !dev_->Control(kProgressBar); }, 30s))
        << "no failure dialog; " << Said() << "\n"
        << dev_->LogSince(from);
    ASSERT_TRUE(PageMatchesScreenshot()) << "the failure dialog is not in the page";
    ASSERT_TRUE(browser_.Key("Enter", "Enter", 13));
    EXPECT_TRUE(WaitFor([&] { return !dev_->Control(kCancelOrClose); }, 5s)) << "Enter did not close the dialog";
    EXPECT_TRUE(PageMatchesScreenshot()) << "the page still shows the dialog";
}

// A reminder in the tray is listed beside the screen; its snooze chosen in
// the page reaches the program, which stores the new reminder time.
TEST_F(ScreenWebTest, NotificationChoiceReachesTheProgram) {
    pid_t first = dev_->StartProgram({"90"});
    ASSERT_GT(first, 0);
    // Its first run writes the settings and registers the service.
    ASSERT_TRUE(WaitFor(
        [&] {
            return dev_->Setting(L"curIP").has_value() &&
                   testreg::GetString(HKEY_LOCAL_MACHINE, L"\\Services\\Fixora", L"Prefix").has_value();
        },
        20s))
        << dev_->DebugLog();
    dev_->Kill(first);
    ASSERT_TRUE(WaitFor([&] { return !Alive(first); }, 5s));
    ASSERT_TRUE(testreg::SetDword(HKEY_LOCAL_MACHINE, kSettings, L"remind", 1));
    // Data that ran out an hour ago.
    std::string path = device::FsDir() + "/Windows/" + kEphemeris;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << EphemerisBytes(54562, 4);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int64_t unix = ((int64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime) - 116444736000000000LL) / 10000000;
    utimbuf old{time_t(unix - (4320 + 60) * 60), time_t(unix - (4320 + 60) * 60)};
    utime(path.c_str(), &old);
    ASSERT_EQ(Devicectl({"clock", "scale", "60"}).status, 0);
    ASSERT_TRUE(dev_->StartHost()) << Devicectl({"host", "status"}).output << dev_->DebugLog();
    ASSERT_TRUE(dev_->StartVisible()) << dev_->DebugLog();
    OpenPage();
    if (HasFatalFailure()) return;
    const std::string snooze = "#tray li[data-id$=':6000'] button[data-choice='command'][data-value='32771']";
    ASSERT_TRUE(
        WaitFor([&] { return browser_.Eval("!!document.querySelector(\"" + snooze + "\")") == cdp::Json(true); }, 30s))
        << "the reminder is not listed in the page\n"
        << Devicectl({"notifications"}).output;
    ASSERT_TRUE(ClickElement(snooze));
    EXPECT_TRUE(WaitFor([&] { return MinutesAhead(dev_->SettingText(L"RemindTime")) > 10; }, 10s))
        << "RemindTime " << device::ToUtf8(dev_->SettingText(L"RemindTime"));
    ASSERT_EQ(Devicectl({"clock", "scale", "1"}).status, 0);
}

}  // namespace
}  // namespace e2e
