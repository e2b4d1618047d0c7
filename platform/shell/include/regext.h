// Registry change notification and the device's state values.
#pragma once

#include "wintypes.h"
#include "winreg.h"

struct HREGNOTIFY__;
typedef HREGNOTIFY__* HREGNOTIFY;

// How a changed value is compared with a condition's target.
typedef enum tagREG_COMPARISONTYPE {
    REG_CT_EQUAL,
    REG_CT_NOT_EQUAL,
    REG_CT_GREATER,
    REG_CT_GREATER_OR_EQUAL,
    REG_CT_LESS,
    REG_CT_LESS_OR_EQUAL,
    REG_CT_CONTAINS,
    REG_CT_STARTS_WITH,
    REG_CT_ENDS_WITH,
    REG_CT_ANYCHANGE
} REG_COMPARISONTYPE;

// A change is reported only when the new value meets the condition. EQUAL
// to LESS_OR_EQUAL compare a DWORD value, masked with dwMask, with
// TargetValue.dw; CONTAINS, STARTS_WITH and ENDS_WITH compare a string
// value with TargetValue.psz (copied at registration), case sensitively.
// A value of the other kind, or a deleted one, does not meet them.
typedef struct tagNOTIFICATIONCONDITION {
    REG_COMPARISONTYPE ctComparisonType;
    DWORD dwMask;
    union {
        LPCWSTR psz;
        DWORD dw;
    } TargetValue;
} NOTIFICATIONCONDITION;

// pData holds the new value as RegQueryValueExW would return it (a
// string as NUL-terminated WCHARs) and cbData its size in the registry's
// units (UTF-16 bytes for strings). A deleted value is reported with
// pData NULL and cbData 0.
typedef void (*REGISTRYNOTIFYCALLBACK)(HREGNOTIFY hNotify, DWORD dwUserData, const PBYTE pData, const UINT cbData);

// Watches one value (which need not exist yet) for changes made by any
// process of the device. The callback runs on a thread of the platform's
// own, within 250 ms of the change; changes that follow each other closely
// may be reported once, with the latest value. A rewrite with the same
// data is not a change. pCondition may be NULL: every change is reported.
HRESULT RegistryNotifyCallback(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName,
                               REGISTRYNOTIFYCALLBACK pfnRegistryNotifyCallback, DWORD dwUserData,
                               NOTIFICATIONCONDITION* pCondition, HREGNOTIFY* phNotify);
// Ends a watch. When it returns, its callback is not running and never
// runs again (called from inside that callback, it does not wait for it).
HRESULT RegistryCloseNotification(HREGNOTIFY hNotify);

// Read a value under hKey\pszSubKey: S_OK, or an HRESULT made from the
// registry error (ERROR_FILE_NOT_FOUND when missing; ERROR_INVALID_DATA
// when it has another type; ERROR_INSUFFICIENT_BUFFER when the string and
// its NUL need more than cchData characters).
HRESULT RegistryGetDWORD(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, DWORD* pdwData);
HRESULT RegistryGetString(HKEY hKey, LPCWSTR pszSubKey, LPCWSTR pszValueName, LPWSTR pszData, UINT cchData);

// The cradle state: a DWORD, non-zero while the device sits in its cradle.
#define SN_CRADLEPRESENT_ROOT HKEY_LOCAL_MACHINE
#define SN_CRADLEPRESENT_PATH TEXT("System\\State\\Hardware")
#define SN_CRADLEPRESENT_VALUE TEXT("Cradled")
