// Registry keys: the handle table, creating, opening, deleting, flushing and
// closing keys.
#include <cstring>
#include <vector>

#include "registry_internal.h"

namespace reg {

namespace {

// Open keys are slots of this table; an HKEY carries the slot and its
// generation, so a closed or made-up handle is recognised. All access is
// under the registry lock (a Session).
struct Slot {
    int64_t id = 0;
    uint32_t epoch = 0;
    uint32_t generation = 0;
    bool used = false;
};

constexpr uint32_t kSlotBits = 20;
constexpr uint32_t kMaxSlots = (1u << kSlotBits) - 1;
constexpr uint32_t kGenerationMask = 0x7FF;  // keeps handles below the predefined roots

std::vector<Slot> g_slots;
std::vector<uint32_t> g_freeSlots;

bool PredefinedId(HKEY key, int64_t* id) {
    if (key == HKEY_CLASSES_ROOT)
        *id = kClassesRootId;
    else if (key == HKEY_CURRENT_USER)
        *id = kCurrentUserId;
    else if (key == HKEY_LOCAL_MACHINE)
        *id = kLocalMachineId;
    else
        return false;
    return true;
}

Slot* FindSlot(HKEY key) {
    auto value = reinterpret_cast<uintptr_t>(key);
    if (value == 0 || value >= 0x80000000u) return nullptr;
    uint32_t index = static_cast<uint32_t>(value & kMaxSlots);
    uint32_t generation = static_cast<uint32_t>(value >> kSlotBits);
    if (index == 0 || index > g_slots.size()) return nullptr;
    Slot& slot = g_slots[index - 1];
    if (!slot.used || (slot.generation & kGenerationMask) != generation) return nullptr;
    return &slot;
}

LONG NewHandle(Session& session, int64_t id, HKEY* out) {
    uint32_t index;
    if (!g_freeSlots.empty()) {
        index = g_freeSlots.back();
        g_freeSlots.pop_back();
    } else {
        if (g_slots.size() >= kMaxSlots) return ERROR_TOO_MANY_OPEN_FILES;
        g_slots.emplace_back();
        index = static_cast<uint32_t>(g_slots.size());
    }
    Slot& slot = g_slots[index - 1];
    slot.id = id;
    slot.epoch = session.Epoch();
    slot.used = true;
    uintptr_t value = (static_cast<uintptr_t>(slot.generation & kGenerationMask) << kSlotBits) | index;
    *out = reinterpret_cast<HKEY>(value);
    return ERROR_SUCCESS;
}

// "\Software\Vessik", "Software\Vessik\" and "Software\\Vessik" all name
// the same key; each name is kept as spelled and folded for lookups.
struct Component {
    std::u16string name;
    std::u16string fold;
};

LONG SplitPath(LPCWSTR path, std::vector<Component>* out) {
    out->clear();
    if (!path) return ERROR_SUCCESS;
    const WCHAR* p = path;
    while (*p) {
        while (*p == L'\\') ++p;
        const WCHAR* start = p;
        while (*p && *p != L'\\') ++p;
        if (p == start) break;
        Component c;
        c.name = ToUnits(start, static_cast<size_t>(p - start));
        if (c.name.size() > kMaxKeyNameUnits) return ERROR_INVALID_NAME;
        c.fold = Fold(c.name);
        out->push_back(std::move(c));
    }
    return ERROR_SUCCESS;
}

const char kFindChild[] = "SELECT id FROM regkeys WHERE parent = ?1 AND fold = ?2";
const char kInsertKey[] = "INSERT INTO regkeys(parent, name, fold, written) VALUES (?1, ?2, ?3, ?4)";
const char kKeyExists[] = "SELECT 1 FROM regkeys WHERE id = ?1";
const char kDeleteTreeValues[] =
    "WITH RECURSIVE tree(id) AS (VALUES(?1) UNION ALL SELECT k.id FROM regkeys k JOIN tree ON k.parent = tree.id) "
    "DELETE FROM regvalues WHERE key IN tree";
const char kDeleteTreeKeys[] =
    "WITH RECURSIVE tree(id) AS (VALUES(?1) UNION ALL SELECT k.id FROM regkeys k JOIN tree ON k.parent = tree.id) "
    "DELETE FROM regkeys WHERE id IN tree";

// Follows the components from id as far as they exist: *found of them were
// found, *last is the deepest key reached.
LONG Walk(Session& session, int64_t id, const std::vector<Component>& path, size_t* found, int64_t* last) {
    *found = 0;
    *last = id;
    for (const Component& c : path) {
        Query q(session, kFindChild);
        if (!q.Ok()) return ERROR_REGISTRY_IO_FAILED;
        q.Bind(1, *last).Bind(2, c.fold);
        int rc = q.Step();
        if (rc == SQLITE_DONE) return ERROR_SUCCESS;
        if (rc != SQLITE_ROW) return session.Fail(rc, "cannot read");
        *last = q.Int(0);
        ++*found;
    }
    return ERROR_SUCCESS;
}

LONG Prologue(Session& session, HKEY key, int64_t* id) {
    if (session.Status() != ERROR_SUCCESS) return session.Status();
    return ResolveHandle(session, key, id);
}

}  // namespace

LONG ResolveHandle(Session& session, HKEY key, int64_t* id) {
    if (PredefinedId(key, id)) return ERROR_SUCCESS;
    Slot* slot = FindSlot(key);
    // A handle of another device root names a key of another file.
    if (!slot || slot->epoch != session.Epoch()) return ERROR_INVALID_HANDLE;
    *id = slot->id;
    return ERROR_SUCCESS;
}

LONG KeyExists(Session& session, int64_t id, bool* exists) {
    Query q(session, kKeyExists);
    if (!q.Ok()) return ERROR_REGISTRY_IO_FAILED;
    q.Bind(1, id);
    int rc = q.Step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return session.Fail(rc, "cannot read");
    *exists = rc == SQLITE_ROW;
    return ERROR_SUCCESS;
}

LONG MissingUnder(Session& session, int64_t id) {
    bool exists = false;
    LONG error = KeyExists(session, id, &exists);
    if (error != ERROR_SUCCESS) return error;
    return exists ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

}  // namespace reg

using namespace reg;

// RegCreateKeyExW: opens the key, creating it and any missing keys above
// it. Class, options, access and security are accepted and ignored.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    std::vector<Component> path;
    LONG error = SplitPath(lpSubKey, &path);
    if (error != ERROR_SUCCESS) return error;
    const int64_t now = NowFileTime();
    Session session;
    int64_t base = 0;
    if ((error = Prologue(session, hKey, &base)) != ERROR_SUCCESS) return error;

    size_t found = 0;
    int64_t id = base;
    if ((error = Walk(session, base, path, &found, &id)) != ERROR_SUCCESS) return error;
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    if (path.empty()) {
        bool exists = false;
        if ((error = KeyExists(session, base, &exists)) != ERROR_SUCCESS) return error;
        if (!exists) return ERROR_KEY_DELETED;
    }
    if (found < path.size()) {
        // Walk again under the write lock: another writer may have created
        // or removed part of the path meanwhile.
        if ((error = session.Begin()) != ERROR_SUCCESS) return error;
        bool exists = false;
        error = Walk(session, base, path, &found, &id);
        if (error == ERROR_SUCCESS && found == 0) {
            error = KeyExists(session, base, &exists);
            if (error == ERROR_SUCCESS && !exists) error = ERROR_KEY_DELETED;
        }
        for (size_t i = found; error == ERROR_SUCCESS && i < path.size(); ++i) {
            Query q(session, kInsertKey);
            if (!q.Ok()) {
                error = ERROR_REGISTRY_IO_FAILED;
                break;
            }
            q.Bind(1, id).Bind(2, path[i].name).Bind(3, path[i].fold).Bind(4, now);
            int rc = q.Step();
            if (rc != SQLITE_DONE) {
                error = session.Fail(rc, "cannot write");
                break;
            }
            id = sqlite3_last_insert_rowid(session.Db());
            disposition = REG_CREATED_NEW_KEY;
        }
        if (error == ERROR_SUCCESS) error = session.Commit();
        if (error != ERROR_SUCCESS) {
            session.Rollback();
            return error;
        }
    }
    if ((error = NewHandle(session, id, phkResult)) != ERROR_SUCCESS) return error;
    if (lpdwDisposition) *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

// RegOpenKeyExW: opens an existing key; an empty or null subkey opens a new
// handle to hKey itself. Access rights are not enforced.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult) return ERROR_INVALID_PARAMETER;
    std::vector<Component> path;
    LONG error = SplitPath(lpSubKey, &path);
    if (error == ERROR_INVALID_NAME) return ERROR_FILE_NOT_FOUND;
    Session session;
    int64_t base = 0;
    if ((error = Prologue(session, hKey, &base)) != ERROR_SUCCESS) return error;
    size_t found = 0;
    int64_t id = base;
    if ((error = Walk(session, base, path, &found, &id)) != ERROR_SUCCESS) return error;
    if (found < path.size()) return MissingUnder(session, base);
    if (path.empty()) {
        bool exists = false;
        if ((error = KeyExists(session, base, &exists)) != ERROR_SUCCESS) return error;
        if (!exists) return ERROR_KEY_DELETED;
    }
    return NewHandle(session, id, phkResult);
}

// RegDeleteKeyW: deletes the subkey with every key and value under it.
// Handles still open on those keys then fail with ERROR_KEY_DELETED.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
    std::vector<Component> path;
    LONG error = SplitPath(lpSubKey, &path);
    if (error == ERROR_INVALID_NAME) return ERROR_FILE_NOT_FOUND;
    // A root cannot be deleted, nor a key through its own handle.
    if (path.empty()) return ERROR_INVALID_PARAMETER;
    Session session;
    int64_t base = 0;
    if ((error = Prologue(session, hKey, &base)) != ERROR_SUCCESS) return error;
    if ((error = session.Begin()) != ERROR_SUCCESS) return error;
    size_t found = 0;
    int64_t id = base;
    error = Walk(session, base, path, &found, &id);
    if (error == ERROR_SUCCESS && found < path.size()) error = MissingUnder(session, base);
    for (const char* sql : {kDeleteTreeValues, kDeleteTreeKeys}) {
        if (error != ERROR_SUCCESS) break;
        Query q(session, sql);
        if (!q.Ok()) {
            error = ERROR_REGISTRY_IO_FAILED;
            break;
        }
        q.Bind(1, id);
        int rc = q.Step();
        if (rc != SQLITE_DONE) error = session.Fail(rc, "cannot write");
    }
    if (error == ERROR_SUCCESS) error = session.Commit();
    if (error != ERROR_SUCCESS) session.Rollback();
    return error;
}

// RegFlushKey: makes every write this process committed durable, by
// syncing the write-ahead log; what was checkpointed is synced already,
// and a flush with nothing written since the last one has nothing to do.
LONG RegFlushKey(HKEY hKey) {
    Session session;
    int64_t id = 0;
    LONG error = Prologue(session, hKey, &id);
    if (error != ERROR_SUCCESS) return error;
    return session.SyncLog();
}

// RegCloseKey: releases the handle; closing a predefined root does nothing.
LONG RegCloseKey(HKEY hKey) {
    Session session(false);
    int64_t id = 0;
    if (PredefinedId(hKey, &id)) return ERROR_SUCCESS;
    Slot* slot = FindSlot(hKey);
    if (!slot) return ERROR_INVALID_HANDLE;
    slot->used = false;
    ++slot->generation;
    g_freeSlots.push_back(static_cast<uint32_t>(slot - g_slots.data()) + 1);
    return ERROR_SUCCESS;
}
