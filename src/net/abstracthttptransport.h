// The HTTP transport's interface: one update run, from the data connection
// to the response whose body the download reads. Strings are 8-bit text in
// the system code page.
#pragma once

#include <windows.h>

#include "wininet.h"

class AbstractHTTPTransport;

// (status, context 1, context 2, the transport); no result is used.
typedef void (*HTTPStatusCallback)(DWORD dwStatus, void* pContext1, void* pContext2, AbstractHTTPTransport* pTransport);

class AbstractHTTPTransport {
public:
    virtual ~AbstractHTTPTransport() {}
    virtual int connectNetwork() = 0;
    virtual int disconnectNetwork() = 0;
    virtual int connectHTTPServer(const char* pszServer, int nPort, const char* pszProxy, const char* pszUser,
                                  const char* pszPassword) = 0;
    virtual int closeHTTPConnection() = 0;
    virtual int sendHTMLMethod(const char* pszMethod, const char* pszObjectName, const char* pszHeaders,
                               DWORD dwHeadersLength, LPVOID lpOptional, DWORD dwOptionalLength) = 0;
    virtual void setAcceptType(const char* pszAcceptType, DWORD dwLength) = 0;
    virtual int getHTTPResponse(HINTERNET* phRequest) = 0;
    virtual void setStatusCallback(DWORD dwSelector, HTTPStatusCallback pfnCallback, void* pContext1,
                                   void* pContext2) = 0;
};
