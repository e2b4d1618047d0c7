// A radio interface library for the service's tests, installed as
// \Windows\ril.dll. It answers nothing by itself: the test makes it answer
// (any result, any data) and report registration changes through the
// FakeRil_ exports, and reads back what the service asked of it. Built
// twice: once whole, once without RIL_Deinitialize.
#include <atomic>
#include <cstring>

#include "ril.h"
#include "windows.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct State {
    std::atomic<HRESULT> initResult{S_OK};
    std::atomic<bool> giveInstance{true};
    std::atomic<HRESULT> operatorResult{1};
    std::atomic<int> initCalls{0};
    std::atomic<int> operatorCalls{0};
    std::atomic<int> deinitCalls{0};
    std::atomic<DWORD> lastPort{0};
    std::atomic<DWORD> lastClasses{0};
    std::atomic<DWORD> lastFormat{0};
    std::atomic<RILRESULTCALLBACK> result{nullptr};
    std::atomic<RILNOTIFYCALLBACK> notify{nullptr};
    std::atomic<bool> live{false};
};

State g_state;
// Any non-null value does as an instance.
HRIL const kInstance = reinterpret_cast<HRIL>(0x5151);

}  // namespace

EXPORT HRESULT RIL_Initialize(DWORD dwIndex, RILRESULTCALLBACK pfnResult, RILNOTIFYCALLBACK pfnNotify,
                              DWORD dwNotificationClasses, DWORD_PTR dwParam, HRIL* lphRil) {
    ++g_state.initCalls;
    g_state.lastPort = dwIndex;
    g_state.lastClasses = dwNotificationClasses;
    g_state.result = pfnResult;
    g_state.notify = pfnNotify;
    *lphRil = g_state.giveInstance ? kInstance : nullptr;
    HRESULT hr = g_state.initResult;
    g_state.live = hr == S_OK && g_state.giveInstance;
    return hr;
}

EXPORT HRESULT RIL_GetCurrentOperator(HRIL hRil, DWORD dwDataFormat) {
    ++g_state.operatorCalls;
    g_state.lastFormat = dwDataFormat;
    return hRil == kInstance ? g_state.operatorResult.load() : E_INVALIDARG;
}

#ifndef FAKERIL_WITHOUT_DEINIT
EXPORT HRESULT RIL_Deinitialize(HRIL hRil) {
    ++g_state.deinitCalls;
    g_state.live = false;
    return hRil == kInstance ? S_OK : E_INVALIDARG;
}
#endif

// --- The test's side ---
EXPORT void FakeRil_Script(HRESULT initResult, BOOL giveInstance, HRESULT operatorResult) {
    g_state.initResult = initResult;
    g_state.giveInstance = giveInstance != FALSE;
    g_state.operatorResult = operatorResult;
}

// Delivers an answer as the radio's thread would; false when no client is
// initialised.
EXPORT BOOL FakeRil_Answer(DWORD code, const void* data, DWORD size) {
    RILRESULTCALLBACK cb = g_state.result;
    if (!g_state.live || cb == nullptr) return FALSE;
    cb(code, 1, data, size, 0);
    return TRUE;
}

EXPORT BOOL FakeRil_Notify(DWORD code) {
    RILNOTIFYCALLBACK cb = g_state.notify;
    if (!g_state.live || cb == nullptr) return FALSE;
    cb(code, nullptr, 0, 0);
    return TRUE;
}

struct FakeRilCounts {
    int initCalls;
    int operatorCalls;
    int deinitCalls;
    DWORD lastPort;
    DWORD lastClasses;
    DWORD lastFormat;
    BOOL live;
};

EXPORT void FakeRil_Counts(FakeRilCounts* out) {
    out->initCalls = g_state.initCalls;
    out->operatorCalls = g_state.operatorCalls;
    out->deinitCalls = g_state.deinitCalls;
    out->lastPort = g_state.lastPort;
    out->lastClasses = g_state.lastClasses;
    out->lastFormat = g_state.lastFormat;
    out->live = g_state.live;
}
