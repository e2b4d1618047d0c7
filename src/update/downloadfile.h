// One file from the download server into \Temp\.
#pragma once

#include <windows.h>

#include "common/fetchinfo.h"

class WinHTTPTransport;

// Result codes; also the failure code of the worker's end message.
constexpr int DOWNLOAD_REQUEST_FAILED = FETCH_REQUEST_FAILED;
constexpr int DOWNLOAD_READ_FAILED = FETCH_READ_FAILED;
constexpr int DOWNLOAD_CANCELLED = FETCH_CANCELLED;
constexpr int DOWNLOAD_LOCAL_FILE_ERROR = FETCH_LOCAL_FILE_ERROR;
constexpr int DOWNLOAD_DONE = FETCH_DOWNLOADED;

int DownloadFile(LPCWSTR pszFileName, WinHTTPTransport* pTransport, FetchInfo* pFetchInfo, BOOL bProgress);

// Removes the run's files from \Temp\ (the site list and the ephemeris
// file of the settings): what an earlier run left, killed or failed, must
// not take the room this one needs.
void RemoveDownloadTemporaries();
