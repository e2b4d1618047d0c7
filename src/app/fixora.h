// The application object and the program-wide state the frame, the view and
// the dialogs share.
#pragma once

#include <atomic>

#include "afxwin.h"
#include "common/contract.h"

class CFixoraApp : public CWinApp {
public:
    CFixoraApp();

    BOOL InitApplication() override;
    BOOL InitInstance() override;

    // Verbs whose message is still to be posted to the frame. The frame
    // refuses activation while one is set; InitInstance clears them.
    BOOL m_bRunAtTime;
    BOOL m_bCheckAuto;
    BOOL m_bCradle;

    BOOL hasPendingVerb() const { return m_bRunAtTime || m_bCheckAuto || m_bCradle; }
};

// TRUE when no other process of this program holds its mutex.
BOOL IsFirstInstance();

// The program's title (string 0xE000, at most 63 characters), "Fixora"
// when the resource is missing or empty. The frame's window title.
void LoadAppTitle(WCHAR* buffer, int chars);

// The application object, set at the start of InitInstance.
extern CFixoraApp* g_pFixoraApp;
// FALSE while the program runs unattended with its window hidden.
extern BOOL g_bShowMainWnd;
// TRUE while the frame is active in front of the user.
extern std::atomic<BOOL> g_bAppActive;
