#include "downloadfile.h"

#include <atomic>
#include <cstdio>
#include <cwchar>

#include "common/messages.h"
#include "common/strconv.h"
#include "common/trace.h"
#include "net/winhttptransport.h"
#include "winuser.h"

namespace {

constexpr size_t kPathUnits = 128;
constexpr DWORD kReadBytes = 10240;

bool Cancelled(const FetchInfo* pFetchInfo) {
    return pFetchInfo != nullptr && pFetchInfo->pCancel != nullptr && pFetchInfo->pCancel->load() != 0;
}

// prefix + name into a buffer of kPathUnits, cut if it would not fit.
void JoinPath(WCHAR* out, LPCWSTR prefix, LPCWSTR name) {
    std::swprintf(out, kPathUnits, L"%ls%ls", prefix, name);
    out[kPathUnits - 1] = L'\0';
}

}  // namespace

int DownloadFile(LPCWSTR pszFileName, WinHTTPTransport* pTransport, FetchInfo* pFetchInfo, BOOL bProgress) {
    WCHAR serverPath[kPathUnits];
    JoinPath(serverPath, pFetchInfo->settings.path, pszFileName);
    char* pszServerPath = NewAnsiCopy(serverPath);
    FixoraTrace(pszServerPath != nullptr ? pszServerPath : "");

    int result = DOWNLOAD_DONE;
    HINTERNET hRequest = nullptr;
    FILE* file = nullptr;
    char text[128];
    char buffer[kReadBytes];

    if (pTransport->sendHTMLMethod(nullptr, pszServerPath, nullptr, 0, nullptr, 0) < 0) {
        if (Cancelled(pFetchInfo)) {
            FixoraTrace("Cancel download");
            result = DOWNLOAD_CANCELLED;
        } else if (pTransport->sendHTMLMethod(nullptr, pszServerPath, nullptr, 0, nullptr, 0) < 0) {
            result = Cancelled(pFetchInfo) ? DOWNLOAD_CANCELLED : DOWNLOAD_REQUEST_FAILED;
            std::snprintf(text, sizeof(text), "sendHTMLMethod failed, error code = %d ", result);
            FixoraTrace(text);
        }
    }
    WCHAR localPath[kPathUnits];
    JoinPath(localPath, L"\\Temp\\", pszFileName);
    if (result == DOWNLOAD_DONE) {
        FixoraTrace("sending getHTTPResponse request");
        if (pTransport->getHTTPResponse(&hRequest) < 0 || hRequest == nullptr) {
            FixoraTrace("getHTTPResponse error");
            // A close from the view takes the handle away: a cancel wins.
            result = Cancelled(pFetchInfo) ? DOWNLOAD_CANCELLED : DOWNLOAD_REQUEST_FAILED;
        } else if ((file = _wfopen(localPath, L"wb")) == nullptr) {
            FixoraTrace("Can't create local file");
            result = DOWNLOAD_LOCAL_FILE_ERROR;
        } else {
            DWORD total = 0;
            BOOL readOk = TRUE;
            // The length the server announced goes with the progress, so
            // that the view counts against it; 0 when there is none.
            DWORD length = 0;
            DWORD lengthSize = sizeof(length);
            if (bProgress && !HttpQueryInfoW(hRequest, HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_CONTENT_LENGTH, &length,
                                             &lengthSize, nullptr))
                length = 0;
            bool stopped = false;
            while (true) {
                DWORD nReadBytes = 0;
                readOk = InternetReadFile(hRequest, buffer, kReadBytes, &nReadBytes);
                if (!readOk) break;
                if (Cancelled(pFetchInfo)) {
                    FixoraTrace("User cancel inside download loop");
                    result = DOWNLOAD_CANCELLED;
                    stopped = true;
                    break;
                }
                if (nReadBytes == 0) {
                    FixoraTrace("nReadBytes <= 0");
                    break;
                }
                if (std::fwrite(buffer, 1, nReadBytes, file) < nReadBytes) {
                    FixoraTrace("LOCAL_FILE_ERR");
                    result = DOWNLOAD_LOCAL_FILE_ERROR;
                    stopped = true;
                    break;
                }
                FixoraTrace("some bytes written");
                total += nReadBytes;
                if (bProgress)
                    PostMessageW(pFetchInfo->hWnd, WM_USER_THREAD_PROGRESS, total, static_cast<LPARAM>(length));
            }
            if (!stopped) {
                if (Cancelled(pFetchInfo)) {
                    FixoraTrace("Download cancel dued to voice call suspend");
                    result = DOWNLOAD_CANCELLED;
                } else if (!readOk) {
                    FixoraTrace("InternetReadFile error");
                    result = DOWNLOAD_READ_FAILED;
                }
            }
        }
    }

    delete[] pszServerPath;
    // The handle is closed here unless closeHTTPConnection got to it first.
    if (hRequest != nullptr && pTransport->takeRequestHandle(hRequest)) InternetCloseHandle(hRequest);
    if (file != nullptr) {
        // What the C library still held must reach the disk too, or the
        // file is not whole.
        if (std::fclose(file) != 0 && result == DOWNLOAD_DONE) {
            FixoraTrace("LOCAL_FILE_ERR");
            result = DOWNLOAD_LOCAL_FILE_ERROR;
        }
    }
    // Whatever made the download give up, a cancel seen at that moment
    // wins: the view must stop rather than try the next server.
    if (result != DOWNLOAD_DONE && Cancelled(pFetchInfo)) result = DOWNLOAD_CANCELLED;
    // A part of a file is never installed; left behind it would only take
    // the room the next attempt needs.
    if (result != DOWNLOAD_DONE && file != nullptr) DeleteFileW(localPath);
    return result;
}

void RemoveDownloadTemporaries() {
    const WCHAR* names[] = {g_appSettings.INIFile, g_appSettings.EEFile};
    for (const WCHAR* name : names) {
        if (name[0] == L'\0') continue;
        WCHAR path[kPathUnits];
        JoinPath(path, L"\\Temp\\", name);
        DeleteFileW(path);
    }
}
