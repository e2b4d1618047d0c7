// Process-wide values and the help launch that the program keeps; the
// tests stand in for them and record the help anchors asked for.
#include <string>
#include <vector>

#include <windows.h>

#include "common/fetchinfo.h"
#include "ui/helplaunch.h"

std::atomic<LONG> g_bCancelFetch{0};
std::atomic<BOOL> g_bAppActive{FALSE};
int g_nHeaderFontHeight = 14;

std::vector<std::wstring> g_helpAnchors;

void launchHelp(LPCWSTR pszAnchor) { g_helpAnchors.emplace_back(pszAnchor); }
