// The kernel handle table: slots with a generation, so that a closed or
// reused handle is recognised and a handle of another kind is refused.
#include "handles.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

#include "winbase.h"

namespace core {

namespace {

// Handle value: tag in bits 56-63, generation in 24-55, slot + 1 in 0-23.
constexpr uint64_t kTag = 0x4Bull << 56;
constexpr uint64_t kTagMask = 0xFFull << 56;
constexpr uint64_t kSlotMask = 0xFFFFFF;
constexpr size_t kMaxSlots = kSlotMask - 1;

struct Slot {
    std::shared_ptr<Object> object;
    uint32_t generation = 0;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<size_t> free;
};

Table& TheTable() {
    static Table* table = new Table;  // handles stay valid through exit
    return *table;
}

bool Decode(HANDLE handle, size_t* slot, uint32_t* generation) {
    uint64_t v = reinterpret_cast<uintptr_t>(handle);
    if ((v & kTagMask) != kTag || (v & kSlotMask) == 0) return false;
    *slot = (v & kSlotMask) - 1;
    *generation = static_cast<uint32_t>((v >> 24) & 0xFFFFFFFFu);
    return true;
}

std::shared_ptr<Object> Find(HANDLE handle) {
    size_t slot;
    uint32_t gen;
    if (!Decode(handle, &slot, &gen)) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (slot >= t.slots.size() || t.slots[slot].generation != gen) return nullptr;
    return t.slots[slot].object;
}

}  // namespace

HANDLE Insert(std::shared_ptr<Object> object) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    size_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
    } else {
        if (t.slots.size() >= kMaxSlots) {
            SetLastError(ERROR_TOO_MANY_OPEN_FILES);
            return nullptr;
        }
        slot = t.slots.size();
        t.slots.emplace_back();
    }
    Slot& s = t.slots[slot];
    s.generation = (s.generation + 1) & 0xFFFFFFFFu;
    if (s.generation == 0) s.generation = 1;
    s.object = std::move(object);
    uint64_t v = kTag | (static_cast<uint64_t>(s.generation) << 24) | (slot + 1);
    return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(v));
}

std::shared_ptr<Object> Lookup(HANDLE handle, Kind kind) {
    auto object = Find(handle);
    if (object == nullptr || object->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return object;
}

std::shared_ptr<Object> LookupAny(HANDLE handle) {
    auto object = Find(handle);
    if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
    return object;
}

bool Remove(HANDLE handle) {
    size_t slot;
    uint32_t gen;
    std::shared_ptr<Object> doomed;
    if (Decode(handle, &slot, &gen)) {
        Table& t = TheTable();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (slot < t.slots.size() && t.slots[slot].generation == gen && t.slots[slot].object != nullptr) {
            doomed = std::move(t.slots[slot].object);
            t.slots[slot].object.reset();
            // The generation moves on now, so the closed value never
            // matches again, even before the slot is reused.
            t.slots[slot].generation = (gen + 1) ? gen + 1 : 1;
            t.free.push_back(slot);
        }
    }
    if (doomed == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The object's own clean-up (closing a file, dropping a lock) runs
    // outside the table's lock.
    doomed.reset();
    return true;
}

std::mutex& WaitLock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

std::condition_variable& WaitCondition() {
    static std::condition_variable* cv = new std::condition_variable;
    return *cv;
}

void WakeWaiters() { WaitCondition().notify_all(); }

DWORD CurrentThreadId() {
    thread_local DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
    return tid;
}

}  // namespace core

/***********************************************************************
 *           CloseHandle
 * Closes a kernel handle. The object lives on while other handles or a
 * running thread or process still refer to it.
 */
BOOL CloseHandle(HANDLE hObject) { return core::Remove(hObject) ? TRUE : FALSE; }
