// The program's help: the help viewer at an anchor of the help file.
#pragma once

#include <windows.h>

void launchHelp(LPCWSTR pszAnchor);
