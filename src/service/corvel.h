// Corvel: the background service. Plain functions over process-wide
// values; the service thread owns the hidden window and runs everything
// but the platform's callbacks.
#pragma once

#include <atomic>

#include <windows.h>
#include <winuser.h>
#include <regext.h>
#include <ril.h>

#include "common/contract.h"
#include "common/messages.h"
#include "service.h"

// --- Identifiers ---
// The service's names for the program's key and path (common/contract.h).
#define REG_PROGRAM_PATH FIXORA_SETTINGS_KEY
#define FIXORA_EXE_PATH FIXORA_PROGRAM_PATH

constexpr UINT WM_USER_START_APP = WM_USER_SERVICE_0x50C;
constexpr WPARAM START_APP_WPARAM = 21;
constexpr LPARAM START_APP_LPARAM = 0x201;

constexpr UINT_PTR IDT_SCHEDULE = 204;
constexpr UINT_PTR IDT_RIL_RELEASE = 205;
constexpr UINT_PTR IDT_CRADLE = 206;
constexpr UINT SCHEDULE_INTERVAL_MS = 60000;
constexpr UINT RIL_RELEASE_MS = 90000;
constexpr UINT CRADLE_DELAY_MS = 15000;
constexpr DWORD CRADLE_RETRY_MS = 8000;

// Commands of the reminder notification.
constexpr WORD IDM_REMIND_15MIN = 0x8003;
constexpr WORD IDM_REMIND_1HOUR = 0x8004;
constexpr WORD IDM_REMIND_1DAY = 0x8005;
constexpr WORD IDM_REMIND_DISMISS = 0x8006;
constexpr WORD IDM_REMIND_5MIN = 0x8007;
constexpr WORD IDM_REMIND_OPEN = 0x9C40;
constexpr WORD IDM_REMIND_STAYOPEN = 100;

// The service library's resources.
constexpr UINT IDI_REMIND = 101;
constexpr UINT IDR_REMIND_MENU = 102;
constexpr UINT IDS_REMIND_TITLE = 106;
constexpr UINT IDS_REMIND_BODY = 107;
constexpr int REMIND_TITLE_CHARS = 40;
constexpr int REMIND_BODY_CHARS = 240;

constexpr DWORD FIRST_NOTIFY_ID = 6000;
constexpr HRESULT CRADLE_WATCH_UNSET = static_cast<HRESULT>(0x80070057);

// --- The radio interface (ril.h), as the service uses it ---
constexpr DWORD RIL_NOTIFY_DEVSPECIFIC_A = 0x80008000;
constexpr DWORD RIL_NOTIFY_DEVSPECIFIC_B = 0x80008001;
// All standard classes and the device-specific one.
constexpr DWORD RIL_NOTIFY_CLASSES = RIL_NCLASS_ALL | RIL_NCLASS_DEVSPECIFIC;
constexpr DWORD RIL_PORT_INDEX = 1;
// Where the operator record keeps its country code, and how long it is.
constexpr DWORD RIL_COUNTRY_OFFSET = offsetof(RILOPERATORNAMES, szCountryCode);
constexpr DWORD RIL_COUNTRY_BYTES = MAXLENGTH_OPERATOR_COUNTRY_CODE;

// --- Process-wide values ---
// The platform's callback threads read the window and the radio handles
// while the service thread changes them, so those are atomic; the service
// takes no locks.
extern HINSTANCE g_hInstance;
extern std::atomic<HANDLE> g_hServiceThread;
extern std::atomic<HWND> g_hServiceWnd;
extern DWORD g_nNotifyId;
extern SYSTEMTIME g_remindTime;
extern BOOL g_bReminderRaised;
extern HREGNOTIFY g_hCradleNotify;
extern BOOL g_bCradleWatch;
extern HRESULT g_hrCradleWatch;
extern DWORD g_dwActSync;
extern std::atomic<HMODULE> g_hRilInstance;
extern std::atomic<HRIL> g_hRil;
extern PFN_RIL_Deinitialize g_pfnRilDeinitialize;
extern char g_szCountryCode[8];
// Set while the library is being unloaded: long waits of the service
// thread give up, so that detach can see the thread end.
extern std::atomic<bool> g_bUnloading;

// --- Service interface and window ---
BOOL launchApp(LPCWSTR verb);
DWORD serviceThread(LPVOID);
LRESULT serviceWndProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

// --- Cradle watch ---
HRESULT registerCradleWatch();
void onCradledChanged(HREGNOTIFY hNotify, DWORD dwUserData, const PBYTE pData, const UINT cbData);
void writeActSync(DWORD flag);
void closeCradleWatch();
// The deferred registration, step 3 of the schedule tick.
void deferredCradleWatch();

// --- Schedule check and reminders ---
void checkScheduleTask(HWND hWnd);
bool isAutoDownload();
bool isRemind();
bool isFutureFile();
void raiseReminder(HWND hWnd);
void removeReminder();
void addToSystemTime(SYSTEMTIME& st, int seconds, int minutes, int hours, int days);
// A reminder time is set when any of its date and time fields is non-zero.
bool isRemindTimeSet(const SYSTEMTIME& t);
void writeRemindTime(const SYSTEMTIME& st);
void readRemindTime(SYSTEMTIME& st);

// --- Operator country ---
// The operator step of the schedule tick (it checks its own condition).
void lookupOperator();
void RilCallbackResult(DWORD dwCode, HRESULT hrCmdID, const void* lpData, DWORD cbData, DWORD_PTR dwParam);
void RilCallbackNotify(DWORD dwCode, const void* lpData, DWORD cbData, DWORD_PTR dwParam);
void releaseRil();
// The radio library a release during unload left for the unloading thread.
HMODULE takeRilToFree();
void writeRegion(const char* code);
// g_szCountryCode, read and written whole from any thread.
void setCountryCode(const char* code);
void getCountryCode(char out[8]);

// --- Exports ---
extern "C" {
BOOL DllMain(HANDLE hModule, DWORD dwReason, LPVOID lpReserved);
DWORD CVL_Init(DWORD dwContext);
BOOL CVL_Deinit(DWORD hDeviceContext);
DWORD CVL_Open(DWORD hDeviceContext, DWORD dwAccess, DWORD dwShareMode);
BOOL CVL_Close(DWORD hOpenContext);
DWORD CVL_Read(DWORD hOpenContext, LPVOID pBuffer, DWORD dwCount);
DWORD CVL_Write(DWORD hOpenContext, LPCVOID pBuffer, DWORD dwCount);
DWORD CVL_Seek(DWORD hOpenContext, LONG lDistance, DWORD dwMoveMethod);
BOOL CVL_IOControl(DWORD hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut, DWORD dwLenOut,
                   PDWORD pdwActualOut);
}
