#include "dialogwidth.h"

#include "winscreen.h"

void FitDialogToScreenWidth(CWnd* dialog) {
    if (dialog == nullptr || dialog->GetSafeHwnd() == nullptr) return;
    RECT r;
    dialog->GetWindowRect(&r);
    // Both borders stay on the screen, and a turn keeps the band whole.
    dialog->SetWindowPos(nullptr, 0, r.top, GetSystemMetrics(SM_CXSCREEN), r.bottom - r.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
}
