// Notification bubbles on the composed screen.
#pragma once

#include "device_screen.h"

namespace device::screen {

// Draws the bubbles, the newest on top, over the screen.
void DrawBubbleList(gdi::Surface* screen, const std::vector<Bubble>& bubbles);
// The bubbles the shell shows now.
void DrawBubbles(gdi::Surface* screen);

}  // namespace device::screen
