// The table of HTTP client handles. A handle value carries a slot and a
// generation, so a closed handle never reaches a newer object in its slot.
#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

#include "inet_internal.h"
#include "winbase.h"

namespace inet {
namespace {

// Maps handle values to shared objects and tracks the connections that are inside a blocking call.
// Register puts an object in a slot and derives its handle, Lookup turns the handle back into the
// object, and Unregister takes out a whole subtree, marking it closed and moving its slots on to a
// new generation. CallScope enters a connection in the active set for the length of one call. A
// closer must run Unregister before WakeAll, so that the woken call finds the closed flag set.
constexpr uintptr_t kSlotBits = 20;
constexpr uintptr_t kSlotMask = (uintptr_t(1) << kSlotBits) - 1;

struct Slot {
    uint32_t generation = 1;
    std::shared_ptr<Object> object;
};

struct Table {
    std::mutex mutex;
    std::vector<Slot> slots;
    std::vector<size_t> freeSlots;
};

Table& TheTable() {
    static Table* table = new Table;  // outlives every static destructor
    return *table;
}

// The low 20 bits hold slot + 1, so no handle is null: slot 0 in generation 1 becomes 0x100001,
// and after one close 0x200001.
HINTERNET Encode(size_t slot, uint32_t generation) {
    return reinterpret_cast<HINTERNET>((uintptr_t(generation) << kSlotBits) | (slot + 1));
}

bool Decode(HINTERNET handle, size_t* slot, uint32_t* generation) {
    uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    if ((v & kSlotMask) == 0) return false;
    *slot = (v & kSlotMask) - 1;
    *generation = static_cast<uint32_t>(v >> kSlotBits);
    return true;
}

// Connections now inside a blocking call, for WakeAll.
struct ActiveCalls {
    std::mutex mutex;
    std::set<Connection*> connections;
};

ActiveCalls& Active() {
    static ActiveCalls* calls = new ActiveCalls;
    return *calls;
}

thread_local bool t_inClose = false;

}  // namespace

// The object's parent must be set before this call, because Unregister finds descendants by
// walking the parent links of what is in the table.
HINTERNET Register(const std::shared_ptr<Object>& object) {
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    size_t slot;
    if (!t.freeSlots.empty()) {
        slot = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        if (t.slots.size() >= kSlotMask) return nullptr;
        slot = t.slots.size();
        t.slots.emplace_back();
    }
    t.slots[slot].object = object;
    object->handle = Encode(slot, t.slots[slot].generation);
    return object->handle;
}

std::shared_ptr<Object> Lookup(HINTERNET handle) {
    size_t slot;
    uint32_t generation;
    if (!Decode(handle, &slot, &generation)) return nullptr;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (slot >= t.slots.size() || t.slots[slot].generation != generation) return nullptr;
    return t.slots[slot].object;
}

std::vector<std::shared_ptr<Object>> Unregister(HINTERNET handle) {
    std::vector<std::shared_ptr<Object>> removed;
    size_t slot;
    uint32_t generation;
    if (!Decode(handle, &slot, &generation)) return removed;
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (slot >= t.slots.size() || t.slots[slot].generation != generation || !t.slots[slot].object) return removed;
    Object* top = t.slots[slot].object.get();
    // Children always sit in the table while their parent does, so one pass
    // over the table finds every descendant.
    for (size_t i = 0; i < t.slots.size(); ++i) {
        Slot& s = t.slots[i];
        if (!s.object) continue;
        bool under = false;
        for (Object* o = s.object.get(); o != nullptr; o = o->parent.get())
            if (o == top) {
                under = true;
                break;
            }
        if (!under) continue;
        s.object->closed = true;
        removed.push_back(std::move(s.object));
        s.object.reset();
        if (++s.generation == 0) s.generation = 1;
        t.freeSlots.push_back(i);
    }
    return removed;
}

template <class T>
std::shared_ptr<T> LookupAs(HINTERNET handle, Kind kind) {
    std::shared_ptr<Object> o = Lookup(handle);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (o->kind != kind) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(o);
}

template std::shared_ptr<Root> LookupAs<Root>(HINTERNET, Kind);
template std::shared_ptr<Connection> LookupAs<Connection>(HINTERNET, Kind);
template std::shared_ptr<Request> LookupAs<Request>(HINTERNET, Kind);

CallScope::CallScope(const std::shared_ptr<Connection>& conn, Request* request) : conn_(conn), lock_(conn->callMutex) {
    conn_->sink = request;
    std::lock_guard<std::mutex> lock(Active().mutex);
    Active().connections.insert(conn_.get());
}

CallScope::~CallScope() {
    {
        std::lock_guard<std::mutex> lock(Active().mutex);
        Active().connections.erase(conn_.get());
    }
    // Still under callMutex: lock_ is released after this body and conn_ is dropped last, so the
    // mutex outlives its lock.
    conn_->sink = nullptr;
}

void WakeAll() {
    std::lock_guard<std::mutex> lock(Active().mutex);
    // Holding the mutex keeps the pointers valid, as a scope must erase its connection before
    // letting go of it.
    for (Connection* c : Active().connections) Curl().multi_wakeup(c->multi);
}

bool InClose() { return t_inClose; }
void SetInClose(bool on) { t_inClose = on; }

void Object::Deliver(DWORD status, void* info, DWORD length) {
    if (callback == nullptr || callback == INTERNET_INVALID_STATUS_CALLBACK || context == 0) return;
    callback(handle, context, status, info, length);
}

}  // namespace inet
