// The screen's one hook: a mark that what this process's windows show may
// have changed, and the call that tells the screen about it once the
// thread that caused it has nothing left to do.
#include <atomic>

#include "device_user.h"
#include "user_internal.h"

namespace {

std::atomic<device::user::ScreenChangedHook> g_hook{nullptr};
std::atomic<bool> g_changed{false};

}  // namespace

namespace device::user {

void MarkScreenChanged() { g_changed.store(true, std::memory_order_relaxed); }

void SetScreenChangedHook(ScreenChangedHook hook) { g_hook.store(hook); }

}  // namespace device::user

namespace user {

void ScreenIdle() {
    // One call for a whole burst of painting, and none without a mark.
    if (!g_changed.load(std::memory_order_relaxed)) return;
    if (!g_changed.exchange(false)) return;
    if (auto hook = g_hook.load()) hook();
}

}  // namespace user
