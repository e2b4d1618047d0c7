// A program that does nothing but start: it probes its single-instance
// mutex in InitApplication as a program on the framework does (open it,
// note whether it already existed, close it) and, as the first instance,
// shows a hidden frame. Every step of the start, the framework's and its
// own probe's, is reported as "starter PID: STEP" on the debug output; the
// step named on the command line ("pause=STEP") waits until the test
// creates \Temp\go-PID, so that a test can stop two starts anywhere and
// let them go in the order it wants.
#include <cstdio>
#include <cstring>
#include <string>

#include "afxwin.h"
#include "device.h"

namespace {

void Report(LPCSTR step, LPCSTR what) {
    char line[128];
    std::snprintf(line, sizeof line, "starter %lu: %s%s", static_cast<unsigned long>(GetCurrentProcessId()), what,
                  step);
    WCHAR wide[128];
    MultiByteToWideChar(CP_ACP, 0, line, -1, wide, 128);
    OutputDebugStringW(wide);
}

std::string PauseStep() {
    std::wstring line = device::CommandLine();
    size_t at = line.find(L"pause=");
    if (at == std::wstring::npos) return "";
    std::wstring step = line.substr(at + 6);
    step = step.substr(0, step.find(L' '));
    return device::ToUtf8(step);
}

void Step(LPCSTR step) {
    Report(step, "");
    static const std::string pause = PauseStep();
    if (pause != step) return;
    Report(step, "paused ");
    WCHAR go[64];
    std::swprintf(go, 64, L"\\Temp\\go-%lu", static_cast<unsigned long>(GetCurrentProcessId()));
    // Bounded, so that a test that forgets a start does not leave it behind.
    for (int i = 0; i < 6000 && GetFileAttributesW(go) == INVALID_FILE_ATTRIBUTES; ++i) Sleep(5);
}

class CStarterApp : public CWinApp {
public:
    CStarterApp() { AfxSetStartHook(Step); }

    BOOL InitApplication() override {
        WCHAR path[MAX_PATH] = {0};
        GetModuleFileNameW(nullptr, path, MAX_PATH);
        for (WCHAR* p = path; *p != L'\0'; ++p)
            if (*p == L'\\') *p = L'/';
        Step("probe");
        HANDLE probe = CreateMutexW(nullptr, FALSE, path);
        bool other = probe != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
        Step("probe-open");
        if (probe != nullptr) CloseHandle(probe);
        Step(other ? "probe-other" : "probe-first");
        if (other) {
            m_nExitCode = 0;
            return FALSE;
        }
        return CWinApp::InitApplication();
    }
    BOOL InitInstance() override {
        CFrameWnd* frame = new CFrameWnd;
        if (!frame->Create(nullptr, L"FwStarter", 0)) return FALSE;
        m_pMainWnd = frame;
        Step("running");
        return TRUE;
    }
};

CStarterApp theApp;

}  // namespace
