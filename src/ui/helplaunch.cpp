// The help launch shared by the frame and the dialogs.
#include "helplaunch.h"

#include <string>
#include <utility>

namespace {

HelpLauncher g_launcher = nullptr;

}  // namespace

HelpLauncher setHelpLauncher(HelpLauncher launcher) { return std::exchange(g_launcher, launcher); }

void launchHelp(LPCWSTR anchor) {
    if (g_launcher != nullptr) {
        g_launcher(anchor);
        return;
    }
    std::wstring line = L"file:";
    line += L"Fixora.htm";
    line += L"#";
    line += anchor != nullptr ? anchor : L"";
    // Nothing to report when the viewer cannot start: help is a courtesy.
    CreateProcessW(L"peghelp.exe", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
}
