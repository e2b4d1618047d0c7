// The accessors that programs of the platform call on null objects
// (GetDlgItem(id)->GetSafeHwnd()). The compiler takes `this` for non-null;
// the empty asm hides the pointer from it, so the test really happens.
#include "afxwin.h"

namespace {
template <typename T>
const T* Opaque(const T* p) {
    asm("" : "+r"(p));
    return p;
}
}  // namespace

HWND CWnd::GetSafeHwnd() const {
    const CWnd* self = Opaque(this);
    return self != nullptr ? self->m_hWnd : nullptr;
}

HGDIOBJ CGdiObject::GetSafeHandle() const {
    const CGdiObject* self = Opaque(this);
    return self != nullptr ? self->m_hObject : nullptr;
}

HDC CDC::GetSafeHdc() const {
    const CDC* self = Opaque(this);
    return self != nullptr ? self->m_hDC : nullptr;
}
