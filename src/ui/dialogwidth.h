// The progress and failure dialogs span the screen's width: their template
// is wider than any screen, and this trims it to the one they are on.
#pragma once

#include "afxwin.h"

// Sets the dialog's left edge to 0 and its width to the screen's, keeping
// its top and height.
void FitDialogToScreenWidth(CWnd* dialog);
