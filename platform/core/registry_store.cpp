// The registry's store: one SQLite connection per process on the device's
// registry.db, opened on first use and kept open, with its statements.
#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

#include "device.h"
#include "registry_internal.h"
#include "winbase.h"

namespace reg {

namespace {

// Long enough for any writer's transaction; a write waits rather than
// failing with "database is locked".
constexpr int kBusyTimeoutMs = 10000;
// 1: keys carry their last write time. 2: values carry their own, so that
// writing a value changes one page of the file, not two.
constexpr int kSchemaVersion = 2;

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS regkeys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  written INTEGER NOT NULL DEFAULT 0);"
    "CREATE UNIQUE INDEX IF NOT EXISTS regkeys_child ON regkeys(parent, fold);"
    "CREATE TABLE IF NOT EXISTS regvalues("
    "  key INTEGER NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data BLOB NOT NULL,"
    "  written INTEGER NOT NULL DEFAULT 0,"
    "  PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS armedruns("
    "  fold TEXT PRIMARY KEY,"
    "  program TEXT NOT NULL,"
    "  at TEXT NOT NULL) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO regkeys(id, parent, name, fold) VALUES"
    "  (1, NULL, 'HKEY_CLASSES_ROOT', ''),"
    "  (2, NULL, 'HKEY_CURRENT_USER', ''),"
    "  (3, NULL, 'HKEY_LOCAL_MACHINE', '');"
    "PRAGMA user_version = 2;";
const char kFromVersion1[] =
    "ALTER TABLE regvalues ADD COLUMN written INTEGER NOT NULL DEFAULT 0;"
    "PRAGMA user_version = 2;";

struct Connection {
    sqlite3* db = nullptr;
    std::string path;
    std::unordered_map<const char*, sqlite3_stmt*> statements;
    // Rows this connection had changed when its log was last synced; -1
    // until the first sync, which also covers what opening wrote.
    sqlite3_int64 syncedChanges = -1;
    int schema = kSchemaVersion;
};

std::mutex g_lock;
Connection* g_connection = nullptr;
std::string g_epochPath;
uint32_t g_epoch = 0;
// The last failure written to the debug output, so that a damaged file
// gives one line and not one per call.
std::string g_lastFailure;
// Debug lines raised under the lock, written once it is released.
std::string g_pending;
// Set in the child of a fork, which must not use the inherited connection.
bool g_forked = false;
// The root the current registry path was made from; rebuilt when it changes.
std::string g_root;
std::string g_path;

void Close(Connection* c) {
    for (auto& entry : c->statements) sqlite3_finalize(entry.second);
    c->statements.clear();
    sqlite3_close_v2(c->db);
    delete c;
}

void Note(const std::string& line) {
    if (line == g_lastFailure) return;
    g_lastFailure = line;
    g_pending += line;
    g_pending += '\n';
}

LONG MapResult(int rc) {
    switch (rc & 0xff) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE: return ERROR_SUCCESS;
        case SQLITE_NOTADB: return ERROR_BADDB;
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT: return ERROR_REGISTRY_CORRUPT;
        case SQLITE_CANTOPEN: return ERROR_CANTOPEN;
        case SQLITE_FULL: return ERROR_DISK_FULL;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return ERROR_BUSY;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
        case SQLITE_NOMEM: return ERROR_OUTOFMEMORY;
        case SQLITE_TOOBIG: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_REGISTRY_IO_FAILED;
    }
}

const char* ErrorName(LONG error) {
    switch (error) {
        case ERROR_BADDB: return "ERROR_BADDB";
        case ERROR_REGISTRY_CORRUPT: return "ERROR_REGISTRY_CORRUPT";
        case ERROR_CANTOPEN: return "ERROR_CANTOPEN";
        case ERROR_DISK_FULL: return "ERROR_DISK_FULL";
        case ERROR_BUSY: return "ERROR_BUSY";
        case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
        case ERROR_OUTOFMEMORY: return "ERROR_OUTOFMEMORY";
        default: return "ERROR_REGISTRY_IO_FAILED";
    }
}

std::string Describe(sqlite3* db, int rc, const char* what, const std::string& path) {
    LONG error = MapResult(rc);
    std::string line = "registry: ";
    line += what;
    line += " ";
    line += path;
    line += ": ";
    line += db && sqlite3_extended_errcode(db) == rc ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    line += " (";
    line += ErrorName(error);
    line += ")";
    return line;
}

// The file is created here, not by SQLite, so that it is 0600 from its
// first byte; SQLite gives the -wal and -shm files the same mode. A file
// that may be read but not written (*readOnly) is still a registry to read.
LONG CreateFile0600(const std::string& path, bool* readOnly) {
    *readOnly = false;
    bool created = true;
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST) {
        created = false;
        fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0) *readOnly = true;
        }
    }
    if (fd < 0) {
        int err = errno;
        LONG error = err == EACCES || err == EPERM ? ERROR_ACCESS_DENIED : ERROR_CANTOPEN;
        std::string why = err == EISDIR ? "it is a folder, not a registry file" : std::strerror(err);
        Note("registry: cannot open " + path + ": " + why + " (" + ErrorName(error) + ")");
        return error;
    }
    struct stat st;
    // The mode is the file's to keep when it may not be written.
    if (!*readOnly && fstat(fd, &st) == 0 && (st.st_mode & 0777) != 0600) fchmod(fd, 0600);
    close(fd);
    if (created) {
        // A new file's name is durable only once its folder is synced.
        std::string dir = path.substr(0, path.find_last_of('/') + 1);
        int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dfd >= 0) {
            fsync(dfd);
            close(dfd);
        }
    }
    return ERROR_SUCCESS;
}

int ReadPragma(sqlite3* db, const char* sql, std::string* value) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt, 0);
        *value = text ? reinterpret_cast<const char*>(text) : "";
        rc = SQLITE_OK;
    } else if (rc == SQLITE_DONE) {
        value->clear();
        rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

// Switching to WAL needs a moment of exclusive access; another process that
// opens the same new file at once may hold it, so retry briefly.
int EnsureWal(sqlite3* db) {
    std::string mode;
    int rc = ReadPragma(db, "PRAGMA journal_mode", &mode);
    if (rc != SQLITE_OK) return rc;
    for (int attempt = 0; mode != "wal"; ++attempt) {
        rc = ReadPragma(db, "PRAGMA journal_mode=WAL", &mode);
        if (rc == SQLITE_OK && mode == "wal") break;
        if (rc != SQLITE_OK && (rc & 0xff) != SQLITE_BUSY && (rc & 0xff) != SQLITE_LOCKED) return rc;
        if (attempt >= 200) return rc != SQLITE_OK ? rc : SQLITE_BUSY;
        usleep(10000);
    }
    return SQLITE_OK;
}

int EnsureSchema(sqlite3* db) {
    std::string version;
    int rc = ReadPragma(db, "PRAGMA user_version", &version);
    if (rc != SQLITE_OK) return rc;
    if (std::atoi(version.c_str()) >= kSchemaVersion) return SQLITE_OK;
    rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    // Read again under the write lock: another process may have made or
    // brought the file up to date meanwhile.
    rc = ReadPragma(db, "PRAGMA user_version", &version);
    const int found = std::atoi(version.c_str());
    if (rc == SQLITE_OK && found < kSchemaVersion)
        rc = sqlite3_exec(db, found == 1 ? kFromVersion1 : kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
}

LONG Open(const std::string& path, Connection** out) {
    bool readOnly = false;
    LONG error = CreateFile0600(path, &readOnly);
    if (error != ERROR_SUCCESS) return error;
    sqlite3* db = nullptr;
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW, nullptr);
    const char* step = "cannot open";
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        // Small pages for a new file (the size is fixed once the file has
        // its first page): every write appends the pages it changed to the
        // log, and the first flush syncs them all, so a value of a few
        // bytes should not cost four kilobytes a page.
        if (!readOnly) sqlite3_exec(db, "PRAGMA page_size=1024", nullptr, nullptr, nullptr);
        // A file that may not be written is read as it is: its mode and
        // schema are not ours to change, and its writes fail one by one.
        rc = readOnly ? SQLITE_OK : EnsureWal(db);
        step = "cannot use";
    }
    if (rc == SQLITE_OK && !readOnly) rc = sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && !readOnly) rc = EnsureSchema(db);
    int schema = kSchemaVersion;
    if (rc == SQLITE_OK && readOnly) {
        // An older file that may not be written is read as it is.
        std::string version;
        rc = ReadPragma(db, "PRAGMA user_version", &version);
        schema = std::atoi(version.c_str());
        if (rc == SQLITE_OK && schema < 1) rc = SQLITE_READONLY;
        if (rc == SQLITE_OK) Note("registry: " + path + " may not be written; it is read only (ERROR_ACCESS_DENIED)");
    }
    if (rc != SQLITE_OK) {
        Note(Describe(db, rc, step, path));
        sqlite3_close_v2(db);
        return MapResult(rc);
    }
    auto* c = new Connection;
    c->db = db;
    c->path = path;
    c->schema = std::min(schema, kSchemaVersion);
    *out = c;
    return ERROR_SUCCESS;
}

// A child of fork must not use its parent's connection: SQLite's POSIX
// locks belong to the parent. The lock is taken around fork so that the
// child never inherits it held by a thread it does not have.
void BeforeFork() { g_lock.lock(); }
void AfterForkParent() { g_lock.unlock(); }
void AfterForkChild() {
    g_forked = true;
    g_lock.unlock();
}

struct ForkGuard {
    ForkGuard() { pthread_atfork(BeforeFork, AfterForkParent, AfterForkChild); }
} g_forkGuard;

locale_t FoldLocale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

char32_t Lower(char32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    locale_t locale = FoldLocale();
    if (locale == static_cast<locale_t>(0)) return c;
    return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

void AppendUnits(std::u16string* out, char32_t c) {
    if (c >= 0x10000 && c <= 0x10FFFF) {
        c -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        // Code units of 16-bit text pass as they are; anything wider than
        // Unicode keeps its low 16 bits, as a 16-bit platform would.
        out->push_back(static_cast<char16_t>(c & 0xFFFF));
    }
}

}  // namespace

std::u16string ToUnits(const WCHAR* s, size_t count) {
    std::u16string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) AppendUnits(&out, static_cast<char32_t>(s[i]));
    return out;
}

std::wstring FromUnits(const char16_t* units, size_t count) {
    std::wstring out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            char32_t c = 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            out.push_back(static_cast<WCHAR>(c));
            ++i;
        } else {
            out.push_back(static_cast<WCHAR>(u));
        }
    }
    return out;
}

size_t UnitCount(const WCHAR* s, size_t count) {
    size_t units = 0;
    for (size_t i = 0; i < count; ++i) {
        auto c = static_cast<char32_t>(s[i]);
        units += (c >= 0x10000 && c <= 0x10FFFF) ? 2 : 1;
    }
    return units;
}

std::u16string Fold(const std::u16string& name) {
    std::wstring wide = FromUnits(name.data(), name.size());
    std::u16string out;
    out.reserve(name.size());
    for (WCHAR c : wide) AppendUnits(&out, Lower(static_cast<char32_t>(c)));
    return out;
}

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

int64_t NowFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

Session::Session(bool connect) {
    g_lock.lock();
    if (!connect) return;
    if (g_forked) {
        // Inherited across fork: abandon it without closing, as closing
        // could checkpoint or remove files the parent still uses.
        g_forked = false;
        g_connection = nullptr;
    }
    if (device::Root() != g_root) {
        g_root = device::Root();
        g_path = device::RegistryFile();
    }
    const std::string& path = g_path;
    if (g_connection && g_connection->path != path) {
        Close(g_connection);
        g_connection = nullptr;
    }
    if (path != g_epochPath) {
        g_epochPath = path;
        ++g_epoch;
    }
    if (!g_connection) {
        status_ = Open(path, &g_connection);
        if (status_ == ERROR_SUCCESS) g_lastFailure.clear();
    }
}

Session::~Session() {
    std::string pending;
    pending.swap(g_pending);
    g_lock.unlock();
    if (!pending.empty()) {
        std::wstring wide = device::FromUtf8(pending);
        OutputDebugStringW(wide.c_str());
    }
}

sqlite3* Session::Db() const { return g_connection ? g_connection->db : nullptr; }

uint32_t Session::Epoch() const { return g_epoch; }

int Session::Schema() const { return g_connection ? g_connection->schema : kSchemaVersion; }

sqlite3_stmt* Session::Statement(const char* sql) {
    if (!g_connection) return nullptr;
    auto found = g_connection->statements.find(sql);
    if (found != g_connection->statements.end()) return found->second;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(g_connection->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        Fail(rc, "cannot read");
        return nullptr;
    }
    g_connection->statements.emplace(sql, stmt);
    return stmt;
}

// Every write is a transaction of its own: the two statements around it
// are kept prepared rather than parsed again each time.
int Session::StepOnce(const char* sql) {
    sqlite3_stmt* stmt = Statement(sql);
    if (stmt == nullptr) return sqlite3_errcode(Db());
    int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

LONG Session::Begin() {
    int rc = StepOnce("BEGIN IMMEDIATE");
    return rc == SQLITE_OK ? ERROR_SUCCESS : Fail(rc, "cannot write");
}

LONG Session::Commit() {
    int rc = StepOnce("COMMIT");
    if (rc == SQLITE_OK) return ERROR_SUCCESS;
    LONG error = Fail(rc, "cannot write");
    Rollback();
    return error;
}

void Session::Rollback() {
    if (!sqlite3_get_autocommit(Db())) sqlite3_exec(Db(), "ROLLBACK", nullptr, nullptr, nullptr);
}

LONG Session::Fail(int rc, const char* what) {
    Note(Describe(Db(), rc, what, g_connection ? g_connection->path : device::RegistryFile()));
    return MapResult(rc);
}

LONG Session::SyncLog() {
    if (!g_connection) return status_;
    // Counts every row changed by this connection, in transactions or not;
    // a change rolled back only costs a sync that was not needed.
    sqlite3_int64 changes = sqlite3_total_changes64(Db());
    if (changes == g_connection->syncedChanges) return ERROR_SUCCESS;
    sqlite3_file* log = nullptr;
    int rc = sqlite3_file_control(Db(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (rc == SQLITE_OK && log && log->pMethods) rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc == SQLITE_NOTFOUND) rc = SQLITE_OK;
    if (rc != SQLITE_OK) return Fail(rc, "cannot flush");
    g_connection->syncedChanges = changes;
    return ERROR_SUCCESS;
}

Query::Query(Session& session, const char* sql) {
    if (session.Status() == ERROR_SUCCESS) stmt_ = session.Statement(sql);
}

Query::~Query() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

Query& Query::Bind(int index, int64_t value) {
    sqlite3_bind_int64(stmt_, index, value);
    return *this;
}

Query& Query::Bind(int index, const std::u16string& text) {
    sqlite3_bind_text16(stmt_, index, text.data(), static_cast<int>(text.size() * sizeof(char16_t)), SQLITE_TRANSIENT);
    return *this;
}

Query& Query::BindBlob(int index, const void* data, size_t size) {
    // A zero-length blob still has to be a blob, not NULL.
    static const char empty = 0;
    sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT);
    return *this;
}

int Query::Step() { return sqlite3_step(stmt_); }

int64_t Query::Int(int column) const { return sqlite3_column_int64(stmt_, column); }

std::u16string Query::Text(int column) const {
    const void* text = sqlite3_column_text16(stmt_, column);
    int bytes = sqlite3_column_bytes16(stmt_, column);
    if (!text) return {};
    return std::u16string(static_cast<const char16_t*>(text), static_cast<size_t>(bytes) / sizeof(char16_t));
}

const void* Query::Blob(int column) const { return sqlite3_column_blob(stmt_, column); }

size_t Query::Bytes(int column) const { return static_cast<size_t>(sqlite3_column_bytes(stmt_, column)); }

}  // namespace reg
