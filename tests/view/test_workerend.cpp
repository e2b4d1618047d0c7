// The end of an update worker on a framework thread, as the view starts
// one: the thread object goes with it, and the view's pointer is cleared
// unless the view detached from the run.
#include <gtest/gtest.h>

#include <atomic>

#include "afxwin.h"
#include "common/fetchinfo.h"
#include "update/fetchee.h"

namespace {

std::atomic<int> g_nThreadsFreed{0};

// A framework thread object whose freeing can be seen.
class CWatchedThread : public CWinThread {
public:
    CWatchedThread(AFX_THREADPROC pfn, LPVOID pParam) : CWinThread(pfn, pParam) {}
    ~CWatchedThread() override { g_nThreadsFreed.fetch_add(1); }
};

// The worker's end with nothing but its record: what every run ends with.
UINT EndAsWorker(LPVOID pParam) {
    g_fetch.pFetchInfo = static_cast<FetchInfo*>(pParam);
    EndFetchThread(0);
}

TEST(WorkerEndTest, ThreadObjectFreedAndViewPointerClearedUnlessDetached) {
    struct Case {
        const char* name;
        bool detach;
        bool pointerCleared;
    };
    const Case cases[] = {
        {"the view still there", false, true},
        {"the view detached", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_nThreadsFreed = 0;
        CWinThread* const kRunning = reinterpret_cast<CWinThread*>(1);
        CWinThread* viewPointer = kRunning;
        auto* info = new FetchInfo{};
        info->ppThread = &viewPointer;
        auto* thread = new CWatchedThread(EndAsWorker, info);
        ASSERT_TRUE(thread->CreateThread(CREATE_SUSPENDED));
        const HANDLE hThread = thread->m_hThread;
        AttachFetchView(info);
        if (c.detach) DetachFetchView(&viewPointer);
        thread->ResumeThread();
        ASSERT_EQ(WaitForSingleObject(hThread, 5000), WAIT_OBJECT_0);
        EXPECT_EQ(g_nThreadsFreed.load(), 1);
        EXPECT_EQ(std::atomic_ref<CWinThread*>(viewPointer).load(), c.pointerCleared ? nullptr : kRunning);
        // Detaching after the end finds no run and changes nothing.
        DetachFetchView(&viewPointer);
    }
}

}  // namespace
