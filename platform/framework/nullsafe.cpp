// The accessors that programs of the platform call on null objects
// (GetDlgItem(id)->GetSafeHwnd()). They live apart from everything else, so
// that the compiler cannot assume their object is there.
#include "afxwin.h"

HWND CWnd::GetSafeHwnd() const {
    const void* self = this;
    return self != nullptr ? m_hWnd : nullptr;
}

HGDIOBJ CGdiObject::GetSafeHandle() const {
    const void* self = this;
    return self != nullptr ? m_hObject : nullptr;
}

HDC CDC::GetSafeHdc() const {
    const void* self = this;
    return self != nullptr ? m_hDC : nullptr;
}
