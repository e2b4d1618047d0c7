// The screen's costs: a full repaint of a form with a background picture
// and six texts, loading a BMP file, composing the screen and writing a
// screenshot; and the program's own main view at 480 x 640: a full
// repaint, a rotation with its re-layout, and stylus moves on its button.
//
//   bench_screen [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "afxext.h"
#include "afxwin.h"
#include "app/fixora.h"
#include "device.h"
#include "device_res.h"
#include "device_screen.h"
#include "gdisurface.h"
#include "message_pump.h"
#include "ui/fixoraview.h"
#include "winbase.h"
#include "winscreen.h"

namespace {

// A device of its own in a temporary folder, removed at the end.
struct BenchDevice {
    // Host path of the temporary folder; BM_Screenshot writes its file here too, so it goes away
    // with the rest.
    std::string root;
    BenchDevice() {
        char tmpl[] = "/tmp/fixora-bench-XXXXXX";
        root = mkdtemp(tmpl);
        // The root is set before the layout is made and before any device path is mapped, so that
        // everything lands in the temporary folder.
        device::SetRoot(root);
        std::string error;
        device::EnsureLayout(&error);
        device::screen::Current();
        // A 240 x 320 picture with some variety in it, as 24-bit BMP.
        gdi::Surface s(240, 320, 0);
        // The colour follows the position: at x = 1, y = 2 red is 1, green 2 and blue 1 ^ 2 = 3.
        for (int y = 0; y < 320; ++y)
            for (int x = 0; x < 240; ++x)
                s.px[size_t(y * 240 + x)] = gdi::kOpaque | uint32_t((x << 16) | (y << 8) | (x ^ y));
        auto bytes = gdi::EncodeBmp24(s);
        std::string host;
        // The picture is written straight to the host file behind the device path, where
        // SHLoadDIBitmap later finds it by its device name.
        device::MapPath(L"\\Windows\\Bg.bmp", &host);
        std::ofstream(host, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    ~BenchDevice() {
        // The error code keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
};

// Built on the first call and destroyed at program exit. Every benchmark gets here directly or
// through MakeForm or MakeView, so any one of them can run alone under a filter.
BenchDevice& Device() {
    static BenchDevice d;
    return d;
}

// Handles that FormProc draws with. MakeForm fills them before the window exists and they are kept
// until the process ends.
struct Form {
    HBITMAP background = nullptr;
    HFONT normal = nullptr, bold = nullptr;
};
Form g_form;

// The index also picks the look in WM_PAINT: even ones are normal, odd ones bold, and number 4 is
// red.
const wchar_t* const kTexts[6] = {L"Satellite data", L"Installed:",      L"12/20/2026 2:00:00 PM",
                                  L"Valid for:",     L"2 days, 4 hours", L"Tap the button to update"};

LRESULT CALLBACK FormProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
        // Copies only the part that needs drawing, with the same coordinates in picture and
        // window, so the two stay aligned. Returning 1 says that the background is done.
        case WM_ERASEBKGND: {
            HDC dc = reinterpret_cast<HDC>(wp);
            RECT clip;
            GetClipBox(dc, &clip);
            HDC mem = CreateCompatibleDC(dc);
            HGDIOBJ old = SelectObject(mem, g_form.background);
            BitBlt(dc, clip.left, clip.top, clip.right - clip.left, clip.bottom - clip.top, mem, clip.left, clip.top,
                   SRCCOPY);
            // The old bitmap goes back in before the DC is deleted, so that the background is free
            // to be selected again at the next erase.
            SelectObject(mem, old);
            DeleteDC(mem);
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            // BeginPaint sends WM_ERASEBKGND when an erase is pending, so the picture is down
            // before the texts. The transparent mode below keeps it visible between the letters.
            HDC dc = BeginPaint(h, &ps);
            SetBkMode(dc, TRANSPARENT);
            for (int i = 0; i < 6; ++i) {
                SelectObject(dc, i % 2 ? g_form.bold : g_form.normal);
                SetTextColor(dc, i == 4 ? RGB(255, 0, 0) : RGB(0, 0, 0));
                // Rows are 40 apart and 36 high: i = 4 runs from 170 to 206. The sides leave 8
                // pixels of the 240 on each edge.
                RECT r{8, 10 + i * 40, 232, 46 + i * 40};
                DrawTextW(dc, kTexts[i], -1, &r, DT_LEFT | DT_WORDBREAK);
            }
            EndPaint(h, &ps);
            return 0;
        }
        default: return DefWindowProcW(h, msg, wp, lp);
    }
}

// One form serves all benchmarks that need a window. Device() comes first because the background
// is loaded from the device's folder.
HWND MakeForm() {
    Device();
    static HWND form = [] {
        WNDCLASSW wc{};
        wc.lpfnWndProc = FormProc;
        wc.lpszClassName = L"BenchForm";
        RegisterClassW(&wc);
        // Picture and fonts are loaded before the window is created, as the first paint already
        // uses them.
        g_form.background = SHLoadDIBitmap(L"\\Windows\\Bg.bmp");
        g_form.normal = CreateFontW(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
        g_form.bold = CreateFontW(14, 0, 0, 0, FW_BOLD, 0, 0, 0, 0, 0, 0, 0, 0, L"Tahoma");
        HWND h = CreateWindowExW(0, L"BenchForm", L"form", WS_POPUP | WS_VISIBLE, 0, 0, 240, 320, nullptr, nullptr,
                                 nullptr, nullptr);
        // Does the first paint here, outside any timed loop.
        UpdateWindow(h);
        return h;
    }();
    return form;
}

void BM_FullRepaint(benchmark::State& state) {
    HWND form = MakeForm();
    for (auto _ : state) {
        // TRUE asks for the background to be erased as well, and UpdateWindow paints before it
        // returns, so each turn times the picture and the texts.
        InvalidateRect(form, nullptr, TRUE);
        UpdateWindow(form);
    }
}
BENCHMARK(BM_FullRepaint)->Unit(benchmark::kMicrosecond);

void BM_LoadBmp(benchmark::State& state) {
    Device();
    for (auto _ : state) {
        HBITMAP b = SHLoadDIBitmap(L"\\Windows\\Bg.bmp");
        if (b == nullptr) state.SkipWithError("load failed");
        // Freed in every turn so that bitmaps do not pile up over thousands of rounds.
        DeleteObject(b);
    }
}
BENCHMARK(BM_LoadBmp)->Unit(benchmark::kMicrosecond);

#ifdef FIXORA_INSTALL_DIR
// The program's own pictures as installed, read and decoded as the view
// and the button do at start-up.
const char* const kPictures[] = {"Bg_P2.bmp", "Bg_L2.bmp", "FXR_BUT_P.bmp", "FXR_BUT_L.bmp"};

void BM_LoadProgramPicture(benchmark::State& state) {
    Device();
    // The argument is an index from the DenseRange below.
    const char* name = kPictures[state.range(0)];
    std::string host;
    std::wstring path = L"\\Windows\\" + std::wstring(name, name + std::strlen(name));
    device::MapPath(path, &host);
    // Copied before the timed loop. Overwriting is allowed because the library may call this
    // function several times while it settles on an iteration count.
    std::filesystem::copy_file(std::string(FIXORA_INSTALL_DIR) + "/" + name, host,
                               std::filesystem::copy_options::overwrite_existing);
    state.SetLabel(name);
    for (auto _ : state) {
        HBITMAP b = SHLoadDIBitmap(path.c_str());
        if (b == nullptr) state.SkipWithError("load failed");
        DeleteObject(b);
    }
}
// The range must match the entries of kPictures, 0 to 3; a larger index would read past the array.
BENCHMARK(BM_LoadProgramPicture)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
#endif

void BM_Compose(benchmark::State& state) {
    // Makes sure that a visible window is there to be composed.
    MakeForm();
    // Kept outside the loop, so later turns compose into the same surface.
    gdi::Surface s;
    for (auto _ : state) device::screen::ComposeLocal(&s);
}
BENCHMARK(BM_Compose)->Unit(benchmark::kMicrosecond);

void BM_Screenshot(benchmark::State& state) {
    MakeForm();
    std::string file = Device().root + "/shot.png";
    // Each turn covers the capture, the PNG encoding and the file write, over the same file each
    // time.
    for (auto _ : state) {
        gdi::Surface s;
        std::string error;
        if (!device::screen::Capture(&s, &error) || !device::screen::WritePng(s, file, &error))
            state.SkipWithError(error.c_str());
    }
}
BENCHMARK(BM_Screenshot)->Unit(benchmark::kMicrosecond);

// --- The program's main view ---

class CBenchDoc : public CDocument {
    // The document template creates its document through the runtime class, which needs this macro
    // and its partner below.
    DECLARE_DYNCREATE(CBenchDoc)
};
IMPLEMENT_DYNCREATE(CBenchDoc, CDocument)

CFixoraView* g_view = nullptr;

// The real view in a frame without a menu bar, on a 480 x 640 screen, with
// the program's installed forms, texts and pictures.
CFixoraView* MakeView() {
    // The application and the frame are set up once; later benchmarks share the view and must
    // leave it as they found it.
    if (g_view != nullptr) return g_view;
    Device();
    namespace fs = std::filesystem;
    for (const auto& f : fs::directory_iterator(FIXORA_INSTALL_DIR)) {
        std::string host;
        std::string name = f.path().filename().string();
        device::MapPath(L"\\Windows\\" + std::wstring(name.begin(), name.end()), &host);
        fs::copy_file(f.path(), host, fs::copy_options::overwrite_existing);
    }
    std::string host, error;
    device::MapPath(L"\\Windows\\packedEphemeris.ee", &host);
    std::ofstream(host) << "data";
    // The size is set before the frame is created, so that the view's first layout is already the
    // one for 480 x 640.
    device::screen::SetSize({480, 640}, &error);
    device::screen::Current();
    // Set before the template and the frame are made, since they look up their resources through
    // this handle.
    AfxSetResourceHandle(device::res::LoadModule(L"\\Windows\\Fixora.0409.xml"));
    // Static because the framework keeps pointers to the application object after this function
    // returns.
    static CWinApp app(L"Fixora");
    auto* tpl =
        new CSingleDocTemplate(128, RUNTIME_CLASS(CBenchDoc), RUNTIME_CLASS(CFrameWnd), RUNTIME_CLASS(CFixoraView));
    // The application takes ownership of the template, so it is not deleted here.
    app.AddDocTemplate(tpl);
    // With no file name this opens a new, empty document and creates the frame and the view with
    // it.
    tpl->OpenDocumentFile(nullptr, TRUE);
    auto* frame = static_cast<CFrameWnd*>(app.m_pMainWnd);
    g_bAppActive = TRUE;
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    // Handles what start-up left in the queue, so that it is not charged to the first timed turn.
    PumpPending();
    g_view = static_cast<CFixoraView*>(frame->GetActiveView());
    return g_view;
}

// Counts the loads by a line in the debug log, reading the whole file each time. The log also
// holds loads from earlier benchmarks, so callers compare two counts, taken outside the timed
// loop.
size_t PictureLoads() {
    std::ifstream in(device::DebugLogFile());
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t n = 0;
    for (size_t p = log.find("LoadBKImageFile() ok"); p != std::string::npos;
         p = log.find("LoadBKImageFile() ok", p + 1))
        ++n;
    return n;
}

// Background, button, the five texts.
void BM_ViewRepaint480x640(benchmark::State& state) {
    CFixoraView* view = MakeView();
    for (auto _ : state) {
        view->Invalidate(TRUE);
        // The button is a window of its own, so it is invalidated separately to have it repainted
        // in each turn.
        view->m_button.Invalidate(TRUE);
        PumpPending();
    }
}
BENCHMARK(BM_ViewRepaint480x640)->Unit(benchmark::kMicrosecond);

// Each turn: the setting change re-lays the form out and loads the other
// background, the size event finds nothing more to do, then it repaints.
void BM_ViewRotate480x640(benchmark::State& state) {
    CFixoraView* view = MakeView();
    bool wide = false;
    std::string error;
    for (auto _ : state) {
        // The first turn goes to landscape, the next one back to portrait, so each turn is a real
        // change of size.
        wide = !wide;
        device::screen::SetSize(wide ? device::screen::Size{640, 480} : device::screen::Size{480, 640}, &error);
        device::screen::Broadcast(5000);
        PumpPending();
    }
    // Checks that the last rotation took effect: after an odd number of turns the screen is wide
    // and the layout must be 146, after an even number 101.
    if (view->m_nLayoutID != (wide ? 146 : 101)) state.SkipWithError("no re-layout");
    // Back to portrait, since the other view benchmarks use the same view and expect 480 x 640.
    device::screen::SetSize({480, 640}, &error);
    device::screen::Broadcast(5000);
    PumpPending();
}
BENCHMARK(BM_ViewRotate480x640)->Unit(benchmark::kMicrosecond);

// Stylus down on the button, then moves that stay inside and moves that
// stay outside: only the crossings may load a picture.
void BM_ButtonMovesThatStay(benchmark::State& state) {
    CFixoraView* view = MakeView();
    RECT r;
    view->m_button.GetWindowRect(&r);
    // The first point is the button's middle, the second lies 40 pixels below its bottom edge. The
    // loops add up to 7 to x, which must not carry a point across the edge.
    POINT in{(r.left + r.right) / 2, (r.top + r.bottom) / 2}, out{r.left + 4, r.bottom + 40};
    device::screen::StylusLocal(device::screen::Stylus::Press, in);
    PumpPending();
    // Taken after the press has been handled, so that a picture loaded for the press is not
    // counted.
    size_t before = PictureLoads();
    int64_t moves = 0;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            device::screen::StylusLocal(device::screen::Stylus::Move, POINT{in.x + i, in.y});
            PumpPending();
        }
        // The first of these moves leaves the button; the other seven stay outside.
        for (int i = 0; i < 8; ++i) {
            device::screen::StylusLocal(device::screen::Stylus::Move, POINT{out.x + i, out.y});
            PumpPending();
        }
        // Comes back in, so that each round starts inside the button, as the first one did.
        device::screen::StylusLocal(device::screen::Stylus::Move, in);
        PumpPending();
        // 8 inside, 8 outside and 1 back in.
        moves += 17;
    }
    // Two crossings per round (out, back in) load one picture each.
    state.counters["loads_per_round"] = double(PictureLoads() - before) / double(state.iterations());
    state.counters["moves"] = double(moves);
    // Let go outside the button, so that the press ends without a click.
    device::screen::StylusLocal(device::screen::Stylus::Release, out);
    PumpPending();
}
BENCHMARK(BM_ButtonMovesThatStay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
