// One file from the download server into \Temp\.
#pragma once

#include <windows.h>

#include "common/fetchinfo.h"

class WinHTTPTransport;

// Result codes; also the failure code of the worker's end message.
constexpr int DOWNLOAD_REQUEST_FAILED = 0;
constexpr int DOWNLOAD_READ_FAILED = 1;
constexpr int DOWNLOAD_CANCELLED = 2;
constexpr int DOWNLOAD_LOCAL_FILE_ERROR = 3;
constexpr int DOWNLOAD_DONE = 99;

int DownloadFile(LPCWSTR pszFileName, WinHTTPTransport* pTransport, FetchInfo* pFetchInfo, BOOL bProgress);


// Removes the run's files from \Temp\ (the site list and the ephemeris
// file of the settings): what an earlier run left, killed or failed, must
// not take the room this one needs.
void RemoveDownloadTemporaries();
