// The framework's dialog declarations (all in afxwin.h on this device).
#pragma once

#include "afxwin.h"
