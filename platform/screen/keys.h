// The screen's private key message, handled by every window's default
// procedure (keys.cpp).
#pragma once

#include "winuser.h"

namespace device::screen {

// UM_SCREEN_KEY: a key pressed (wParam a Key), or the release of a key
// whose press went before it through the same queue.
void KeyMessage(HWND hwnd, WPARAM wParam);

}  // namespace device::screen
