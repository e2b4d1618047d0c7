// The update worker: one run on a thread of its own, reporting to the
// view's window by posted messages only.
#pragma once

#include <atomic>

#include <windows.h>

#include "common/fetchinfo.h"

class AbstractHTTPTransport;
class WinHTTPTransport;

// The worker's state, also the context of the transport's status callback.
struct FetchState {
    // Owned by the worker. Any other thread reaches it only through
    // CloseFetchTransport, never through this pointer: the worker deletes
    // the transport when it ends.
    std::atomic<WinHTTPTransport*> pTransport;
    FetchInfo* pFetchInfo;
    char* pszServer;
    char* pszUser;
    char* pszPassword;
    // The status callback posted the run's end; nothing more is posted.
    BOOL bFinishPosted;
    // Closes under way through CloseFetchTransport; the worker deletes the
    // transport only once none is.
    std::atomic<int> nClosers;
};

extern FetchState g_fetch;

// The thread's entry; the parameter is the run's FetchInfo, which the
// worker frees. Exit code 0 after success or a cancel seen by the status
// callback, -1 otherwise.
UINT FetchEE(LPVOID pParam);

// Releases what the worker holds and ends its thread; does not return.
[[noreturn]] void EndFetchThread(int nExitCode);

// Closes the running worker's transport so that a blocked call fails at
// once: what the view does on a cancel or a dropped connection. Safe from
// any thread at any moment, also while the worker ends; without a worker
// it does nothing.
void CloseFetchTransport();

// FetchInfo::ppThread, from the view's side. The view attaches the run's
// FetchInfo after its worker was created suspended, before it resumes;
// from then on the worker owns that record. A view destroyed while its
// worker may still run detaches: after this returns, the worker no
// longer writes through ppThread.
void AttachFetchView(FetchInfo* pFetchInfo);
void DetachFetchView(CWinThread** ppThread);

void FetchStatusCallback(DWORD dwStatus, void* pContext1, void* pContext2, AbstractHTTPTransport* pTransport);
