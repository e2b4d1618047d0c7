// The HTTP transport on the HTTP client, synchronous. closeHTTPConnection
// may run on another thread at the same time as the worker uses the
// transport: each handle is taken out of its member before it is closed,
// so it is closed exactly once.
#pragma once

#include <atomic>

#include "abstracthttptransport.h"
#include "common/fetchinfo.h"

class WinHTTPTransport : public AbstractHTTPTransport {
public:
    explicit WinHTTPTransport(FetchInfo* pFetchInfo);
    ~WinHTTPTransport() override;

    int connectNetwork() override;
    int disconnectNetwork() override;
    int connectHTTPServer(const char* pszServer, int nPort, const char* pszProxy, const char* pszUser,
                          const char* pszPassword) override;
    int closeHTTPConnection() override;
    int sendHTMLMethod(const char* pszMethod, const char* pszObjectName, const char* pszHeaders, DWORD dwHeadersLength,
                       LPVOID lpOptional, DWORD dwOptionalLength) override;
    void setAcceptType(const char* pszAcceptType, DWORD dwLength) override;
    int getHTTPResponse(HINTERNET* phRequest) override;
    void setStatusCallback(DWORD dwSelector, HTTPStatusCallback pfnCallback, void* pContext1, void* pContext2) override;

    // The holder of a request handle from getHTTPResponse calls this before
    // it closes the handle: TRUE when the handle was still the transport's
    // (the caller closes it now), FALSE when closeHTTPConnection already did.
    BOOL takeRequestHandle(HINTERNET hRequest);

    static void InternetStatusHook(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                   LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);

    std::atomic<HINTERNET> m_hInternet;
    std::atomic<HINTERNET> m_hConnect;
    std::atomic<HINTERNET> m_hRequest;
    HTTPStatusCallback m_pfnStatus;
    char* m_pszAcceptType;
    FetchInfo* m_pFetchInfo;
    int m_nPort;
    DWORD m_dwStatusSelector;
    void* m_pStatusContext1;
    void* m_pStatusContext2;
    LPCWSTR* m_ppszAcceptTypes;
};
