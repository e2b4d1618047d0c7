// The tray's store, shared by the tray's own files.
#pragma once

#include <string>
#include <vector>

#include <sqlite3.h>

#include "device_tray.h"

namespace tray {

// One connection to run/tray.db for the length of an operation.
class Db {
public:
    Db();
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    bool Exec(const char* sql);
    sqlite3_stmt* Prepare(const char* sql);
    int Changes() const { return db_ != nullptr ? sqlite3_changes(db_) : 0; }

private:
    sqlite3* db_ = nullptr;
};

std::wstring NormalClsid(const std::wstring& s);
// Rows matching where (with up to a class and an id bound, in that order;
// an empty class or a negative id binds nothing).
std::vector<device::tray::Notification> Query(const char* where, const std::wstring& clsid, int64_t id);
bool Dismiss(const device::tray::Notification& n);

}  // namespace tray
