// Services loaded by the services host: their control codes and the shape of
// the stream-interface entry points a service exports as <Prefix>_Init etc.
#pragma once

#include "wintypes.h"

// Control codes the host (or a controller) sends through <Prefix>_IOControl.
#define IOCTL_SERVICE_START 0x01040004u
#define IOCTL_SERVICE_STOP 0x01040008u
#define IOCTL_SERVICE_REFRESH 0x0104000Cu
#define IOCTL_SERVICE_INSTALL 0x01040010u
#define IOCTL_SERVICE_UNINSTALL 0x01040014u
#define IOCTL_SERVICE_CONTROL 0x0104001Cu
#define IOCTL_SERVICE_STATUS 0x01040020u
#define IOCTL_SERVICE_CONNECTION 0x01040034u
#define IOCTL_SERVICE_STARTED 0x01040038u
#define IOCTL_SERVICE_QUERY_CAN_DEINIT 0x0104003Cu

// Entry points, resolved by name ("<Prefix>_Init", ...). Contexts are the
// 32-bit values the host hands back as it got them.
typedef DWORD (*PFN_SERVICE_INIT)(DWORD dwContext);
typedef BOOL (*PFN_SERVICE_DEINIT)(DWORD hDeviceContext);
typedef DWORD (*PFN_SERVICE_OPEN)(DWORD hDeviceContext, DWORD dwAccess, DWORD dwShareMode);
typedef BOOL (*PFN_SERVICE_CLOSE)(DWORD hOpenContext);
typedef DWORD (*PFN_SERVICE_READ)(DWORD hOpenContext, LPVOID pBuffer, DWORD dwCount);
typedef DWORD (*PFN_SERVICE_WRITE)(DWORD hOpenContext, LPCVOID pBuffer, DWORD dwCount);
typedef DWORD (*PFN_SERVICE_SEEK)(DWORD hOpenContext, LONG lDistance, DWORD dwMoveMethod);
typedef BOOL (*PFN_SERVICE_IOCONTROL)(DWORD hOpenContext, DWORD dwCode, PBYTE pBufIn, DWORD dwLenIn, PBYTE pBufOut,
                                      DWORD dwLenOut, PDWORD pdwActualOut);
