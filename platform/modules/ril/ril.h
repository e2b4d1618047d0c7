// The radio interface of the device's module ril.dll. Programs load the
// module by name and look its calls up with GetProcAddressW; the types
// here are what those calls take.
//
// Commands answer later, once each, through the result callback, on the
// module's own thread. The user parameter is pointer-sized here.
#pragma once

#include <cstddef>

#include "wintypes.h"

typedef HANDLE HRIL;

// Result codes given to the result callback.
#define RIL_RESULT_OK 0x00000001
#define RIL_RESULT_NOCARRIER 0x00000002
#define RIL_RESULT_ERROR 0x00000003

// Notification classes, and the one notification the module sends.
#define RIL_NCLASS_FUNCRESULT 0x00000000
#define RIL_NCLASS_CALLCTRL 0x00010000
#define RIL_NCLASS_MESSAGE 0x00020000
#define RIL_NCLASS_NETWORK 0x00040000
#define RIL_NCLASS_SUPSERVICE 0x00080000
#define RIL_NCLASS_PHONEBOOK 0x00100000
#define RIL_NCLASS_SIMTOOLKIT 0x00200000
#define RIL_NCLASS_MISC 0x00400000
#define RIL_NCLASS_RADIOSTATE 0x00800000
#define RIL_NCLASS_ALL 0x00FF0000
#define RIL_NCLASS_DEVSPECIFIC 0x80000000u
// Data: a DWORD, one of the RIL_REGSTAT_ values.
#define RIL_NOTIFY_REGSTATUSCHANGED (RIL_NCLASS_NETWORK | 0x00000001)

#define RIL_REGSTAT_UNKNOWN 0
#define RIL_REGSTAT_UNREGISTERED 1
#define RIL_REGSTAT_HOME 2

#define RIL_OPFORMAT_LONG 1
#define RIL_OPFORMAT_SHORT 2
#define RIL_OPFORMAT_NUM 3

#define RIL_PARAM_ON_LONGNAME 0x00000001
#define RIL_PARAM_ON_SHORTNAME 0x00000002
#define RIL_PARAM_ON_NUMNAME 0x00000004
#define RIL_PARAM_ON_COUNTRY_CODE 0x00000008

#define MAXLENGTH_OPERATOR_LONG 32
#define MAXLENGTH_OPERATOR_SHORT 16
#define MAXLENGTH_OPERATOR_NUMERIC 16
#define MAXLENGTH_OPERATOR_COUNTRY_CODE 8

// The answer to RIL_GetCurrentOperator.
typedef struct rilopernames_tag {
    DWORD cbSize;
    DWORD dwParams;
    char szLongName[MAXLENGTH_OPERATOR_LONG];
    char szShortName[MAXLENGTH_OPERATOR_SHORT];
    char szNumName[MAXLENGTH_OPERATOR_NUMERIC];
    char szCountryCode[MAXLENGTH_OPERATOR_COUNTRY_CODE];
} RILOPERATORNAMES, *LPRILOPERATORNAMES;

static_assert(offsetof(RILOPERATORNAMES, szCountryCode) == 72, "the country code sits at byte 72");

typedef void (*RILRESULTCALLBACK)(DWORD dwCode, HRESULT hrCmdID, const void* lpData, DWORD cbData, DWORD_PTR dwParam);
typedef void (*RILNOTIFYCALLBACK)(DWORD dwCode, const void* lpData, DWORD cbData, DWORD_PTR dwParam);

// Port index 1 and up. The notification callback hears the classes given.
typedef HRESULT (*PFN_RIL_Initialize)(DWORD dwIndex, RILRESULTCALLBACK pfnResult, RILNOTIFYCALLBACK pfnNotify,
                                      DWORD dwNotificationClasses, DWORD_PTR dwParam, HRIL* lphRil);
// After it returns no callback of the instance runs any more (unless it
// was called from one of them).
typedef HRESULT (*PFN_RIL_Deinitialize)(HRIL hRil);
// Commands: a positive command id, answered later; negative when refused.
typedef HRESULT (*PFN_RIL_GetCurrentOperator)(HRIL hRil, DWORD dwFormat);
typedef HRESULT (*PFN_RIL_SetGPRSAttached)(HRIL hRil, BOOL fAttached);

extern "C" {
HRESULT RIL_Initialize(DWORD dwIndex, RILRESULTCALLBACK pfnResult, RILNOTIFYCALLBACK pfnNotify,
                       DWORD dwNotificationClasses, DWORD_PTR dwParam, HRIL* lphRil);
HRESULT RIL_Deinitialize(HRIL hRil);
HRESULT RIL_GetCurrentOperator(HRIL hRil, DWORD dwFormat);
HRESULT RIL_SetGPRSAttached(HRIL hRil, BOOL fAttached);
}
