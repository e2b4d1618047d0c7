// Shared inside the registry and the scheduler store: the one SQLite
// connection of the process, its cached statements, the key handle table
// and the conversions at the registry's boundary.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "winreg.h"

namespace reg {

// Fixed ids of the hive roots in the keys table.
constexpr int64_t kClassesRootId = 1;
constexpr int64_t kCurrentUserId = 2;
constexpr int64_t kLocalMachineId = 3;

// Key and value names are limited like the platform's.
constexpr size_t kMaxKeyNameUnits = 255;
constexpr size_t kMaxValueNameUnits = 16383;

// WCHAR is 32-bit here, the registry keeps UTF-16. A lone surrogate passes
// through as one code unit, so that any 16-bit text the caller stored (the
// account encoding shifts code units) comes back unchanged.
std::u16string ToUnits(const WCHAR* s, size_t count);
std::wstring FromUnits(const char16_t* units, size_t count);
// UTF-16 code units that the first count WCHARs of s take.
size_t UnitCount(const WCHAR* s, size_t count);
// The spelling used for lookups: names match without regard to case.
std::u16string Fold(const std::u16string& name);

bool IsStringType(DWORD type);

// The time now, as a FILETIME count: what keys and values are stamped with.
int64_t NowFileTime();

// One registry operation: holds the process's registry lock for its
// lifetime and opens (or reopens, after a change of device root or a fork)
// the connection. Debug lines raised inside are written after the lock is
// released, so that the debug output never runs under it.
class Session {
public:
    // connect=false only takes the lock (for the handle table).
    explicit Session(bool connect = true);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ERROR_SUCCESS when the connection is usable, else why not.
    LONG Status() const { return status_; }
    sqlite3* Db() const;
    // Identifies the registry file that handles were opened on; it changes
    // only when the device root does.
    uint32_t Epoch() const;
    // The file's schema: older only for a file that may not be written.
    int Schema() const;

    // A prepared statement for sql, kept for the connection's lifetime.
    // sql must be a string literal: its address is the cache key.
    sqlite3_stmt* Statement(const char* sql);

    // BEGIN IMMEDIATE / COMMIT / ROLLBACK: writers take the write lock
    // before reading, so a busy database waits instead of failing.
    LONG Begin();
    LONG Commit();
    void Rollback();

    // Maps a SQLite result to a registry error and notes it for the debug
    // output (once per distinct failure).
    LONG Fail(int rc, const char* what);

    // Syncs the write-ahead log unless nothing was written through this
    // connection since its last sync: flushing what is durable already
    // costs a disk round trip and buys nothing.
    LONG SyncLog();

private:
    int StepOnce(const char* sql);

    LONG status_ = ERROR_SUCCESS;
};

// Binds and steps cached statements; resets them on scope exit.
class Query {
public:
    Query(Session& session, const char* sql);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    bool Ok() const { return stmt_ != nullptr; }
    Query& Bind(int index, int64_t value);
    Query& Bind(int index, const std::u16string& text);
    Query& BindBlob(int index, const void* data, size_t size);
    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step();
    int64_t Int(int column) const;
    std::u16string Text(int column) const;
    const void* Blob(int column) const;
    size_t Bytes(int column) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// --- Keys (registry_keys.cpp) ---

// The key id behind an HKEY: a predefined root or an open handle of the
// table. ERROR_INVALID_HANDLE for anything else.
LONG ResolveHandle(Session& session, HKEY key, int64_t* id);
// Copies a value's stored bytes to the caller with the platform's buffer
// rules: a null buffer asks for the size, a short one fails with
// ERROR_MORE_DATA and the size needed. Strings are stored as UTF-16 and
// handed out as WCHARs; *cbData always counts UTF-16 bytes.
LONG CopyData(DWORD type, const void* stored, size_t bytes, LPBYTE lpData, LPDWORD lpcbData);
// Copies a key or value name; *lpcch is the buffer's size in characters
// with room for the NUL, and becomes the name's length without it (or the
// size needed, NUL included, with ERROR_MORE_DATA).
LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD lpcch);

// Whether the key still exists.
LONG KeyExists(Session& session, int64_t id, bool* exists);
// A lookup that found nothing: ERROR_KEY_DELETED when the key it started
// from is gone itself, else ERROR_FILE_NOT_FOUND.
LONG MissingUnder(Session& session, int64_t id);

}  // namespace reg
