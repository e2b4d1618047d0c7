// The notification tray: one SQLite file under run/ shared by every
// process of the device, and SHNotificationAdd / SHNotificationRemove.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cwctype>
#include <sstream>

#include <sqlite3.h>

#include "device.h"
#include "device_res.h"
#include "device_tray.h"
#include "tray_internal.h"

// Keeps notifications in one SQLite table that processes share, with a second table for the state
// of their bubbles. SHNotificationAdd flattens a record's menu, soft keys and command flags into
// escaped text columns, and Query parses them back into Notification values, which Dismiss and the
// bubble functions take as their key. Each operation opens its own Db; one that failed to open
// yields null statements, so callers check only Prepare. A statement must be finalized before its
// Db goes out of scope, because sqlite3_close refuses a connection that still has one.
static_assert(sizeof(NMSHN) == 48 && offsetof(NMSHN, pszLink) == 40,
              "the window runtime copies this record across processes with this layout");

namespace tray {

namespace {

// Runs at each open, so both statements must stay harmless when repeated. A table that already
// exists is left as it is: a column added here does not reach an older tray.db. The bubbles row
// carries added_ms so that its state belongs to one posting of a notification.
const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS notifications("
    " clsid TEXT NOT NULL, id INTEGER NOT NULL, priority INTEGER, duration INTEGER, flags INTEGER,"
    " sink INTEGER, html TEXT, title TEXT, lparam INTEGER, icon_file TEXT, icon_id INTEGER, has_icon INTEGER,"
    " softkeys TEXT, menu TEXT, command_flags TEXT, today_sk TEXT, today_exec TEXT,"
    " added_ms INTEGER, dismissed INTEGER NOT NULL DEFAULT 0, pid INTEGER,"
    " PRIMARY KEY(clsid, id));"
    "CREATE TABLE IF NOT EXISTS bubbles("
    " clsid TEXT NOT NULL, id INTEGER NOT NULL, added_ms INTEGER NOT NULL, picks TEXT,"
    " focus INTEGER, menu INTEGER, hot INTEGER, pressed INTEGER, PRIMARY KEY(clsid, id));";

// Tabs separate fields and line ends separate records in the stored text, so neither may appear
// raw. The backslash is doubled too, or a typed backslash followed by t would come back as a tab.
// Working byte by byte is fine in UTF-8, where no byte of a multi-byte character equals these
// ASCII codes.
std::string Escape(const std::wstring& w) {
    std::string s = device::ToUtf8(w), out;
    for (char c : s) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Undoes Escape in one pass from the left, so a doubled backslash before a t gives a backslash and
// a t, not a tab. A lone backslash at the end is kept.
std::wstring Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            out += n == 't' ? '\t' : n == 'n' ? '\n' : n;
        } else {
            out += s[i];
        }
    }
    return device::FromUtf8(out);
}

// Empty fields are kept, and an empty line gives one empty part. Callers rely on this when they
// test for an exact field count.
std::vector<std::string> Split(const std::string& line, char sep) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : line) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

// Writes a popup's own line first and its children right after it, one level deeper. LoadMenu
// needs this order to rebuild the tree. The five fields are depth, kind, id, flags and text.
void SaveMenu(const device::user::MenuNode& node, int depth, std::string* out) {
    for (const auto& it : node.items) {
        char kind = it.separator ? 's' : it.popup ? 'p' : 'i';
        *out += std::to_string(depth) + "\t" + kind + "\t" + std::to_string(it.id) + "\t" + std::to_string(it.flags) +
                "\t" + Escape(it.text) + "\n";
        if (it.popup) SaveMenu(it, depth + 1, out);
    }
}

// Rebuilds the tree with a stack in which entry d is the node that takes items of depth d. For
// lines of depth 0 (popup), 1, 0 the stack grows to two entries, the second item goes into the
// popup, and the third cuts the stack back to the root. Lines with a wrong field count are
// skipped.
device::user::MenuNode LoadMenu(const std::string& text) {
    device::user::MenuNode root;
    std::vector<device::user::MenuNode*> stack{&root};
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto f = Split(line, '\t');
        if (f.size() != 5) continue;
        size_t depth = std::strtoul(f[0].c_str(), nullptr, 10);
        // A line deeper than the innermost open popup has no parent and is dropped.
        if (depth + 1 > stack.size()) continue;
        // Cutting the stack before the push also drops pointers to earlier siblings, which the
        // push may move when the vector grows. The pointers that remain are ancestors, whose own
        // vectors are not touched.
        stack.resize(depth + 1);
        device::user::MenuNode item;
        item.separator = f[1] == "s";
        item.popup = f[1] == "p";
        item.id = static_cast<UINT>(std::strtoul(f[2].c_str(), nullptr, 10));
        item.flags = static_cast<UINT>(std::strtoul(f[3].c_str(), nullptr, 10));
        item.text = Unescape(f[4]);
        stack.back()->items.push_back(std::move(item));
        if (stack.back()->items.back().popup) stack.push_back(&stack.back()->items.back());
    }
    return root;
}

// A NULL column gives a null pointer, which std::string may not be built from, so it reads as
// empty text.
std::string Text(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    return t != nullptr ? reinterpret_cast<const char*>(t) : std::string();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, since s is gone before the statement runs. An
// empty string is bound as empty text, not NULL.
void Bind(sqlite3_stmt* st, int i, const std::wstring& w) {
    std::string s = device::ToUtf8(w);
    sqlite3_bind_text(st, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Wall-clock time, because the value is stored and later compared by other processes.
uint64_t NowMs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::wstring Copy(LPCWSTR s) { return s != nullptr ? std::wstring(s) : std::wstring(); }

}  // namespace

// Any failure leaves db_ null. Exec then returns false, Prepare null and Changes 0, so the
// constructor needs no error of its own.
Db::Db() {
    std::string error;
    if (!device::EnsureLayout(&error)) return;
    std::string path = device::RunDir() + "/tray.db";
    // Created with the mode the tray wants before SQLite opens it.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The descriptor only served to create the file. If that failed, sqlite3_open_v2 below still
    // decides whether the store can be used.
    if (fd >= 0) close(fd);
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must be closed all
        // the same.
        sqlite3_close(db_);
        db_ = nullptr;
        return;
    }
    // Waits up to five seconds for another process's lock instead of failing at once. It is set
    // first so that the journal switch and the schema wait too.
    sqlite3_busy_timeout(db_, 5000);
    // With WAL, readers can go on while another process writes. The result is not checked, as the
    // tray also works in another journal mode.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL;", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
}

Db::~Db() {
    if (db_ != nullptr) sqlite3_close(db_);
}

bool Db::Exec(const char* sql) {
    return db_ != nullptr && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The caller owns the statement and must finalize it. Null stands both for a store that did not
// open and for SQL that did not compile.
sqlite3_stmt* Db::Prepare(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (db_ == nullptr || sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) return nullptr;
    return st;
}

// Gives a typed class id the form ClsidToString stores, lower case in braces, because SQL compares
// the text exactly: ABCD-1 becomes {abcd-1}. Empty input stays empty, which Query takes as "no
// class".
std::wstring NormalClsid(const std::wstring& s) {
    std::wstring out;
    for (wchar_t c : s) out += static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    if (!out.empty() && out.front() != L'{') out = L"{" + out + L"}";
    return out;
}

// The where text is pasted into the SQL, so pass fixed text with placeholders and let clsid and id
// be bound. A store that cannot be read gives an empty list, just like an empty tray.
std::vector<device::tray::Notification> Query(const char* where, const std::wstring& clsid, int64_t id) {
    std::vector<device::tray::Notification> out;
    Db db;
    std::string sql =
        "SELECT clsid, id, priority, duration, flags, sink, html, title, lparam, icon_file, icon_id, has_icon,"
        " softkeys, menu, command_flags, today_sk, today_exec, added_ms, dismissed, pid FROM notifications ";
    sql += where;
    sql += " ORDER BY added_ms, clsid, id";
    sqlite3_stmt* st = db.Prepare(sql.c_str());
    if (st == nullptr) return out;
    // The index advances only for values that are bound, so in "WHERE id = ?" the id takes place
    // 1, and after a class it takes place 2.
    int n = 1;
    if (!clsid.empty()) Bind(st, n++, clsid);
    if (id >= 0) sqlite3_bind_int64(st, n++, id);
    // Taken once, so that the rows are judged against the same moment.
    uint64_t now = NowMs();
    while (sqlite3_step(st) == SQLITE_ROW) {
        device::tray::Notification r;
        r.clsid = device::FromUtf8(Text(st, 0));
        r.id = static_cast<DWORD>(sqlite3_column_int64(st, 1));
        r.priority = static_cast<DWORD>(sqlite3_column_int64(st, 2));
        r.duration = static_cast<DWORD>(sqlite3_column_int64(st, 3));
        r.flags = static_cast<DWORD>(sqlite3_column_int64(st, 4));
        r.sink = reinterpret_cast<HWND>(static_cast<uintptr_t>(sqlite3_column_int64(st, 5)));
        r.html = device::FromUtf8(Text(st, 6));
        r.title = device::FromUtf8(Text(st, 7));
        r.lParam = static_cast<LPARAM>(sqlite3_column_int64(st, 8));
        r.iconFile = device::FromUtf8(Text(st, 9));
        r.iconId = static_cast<UINT>(sqlite3_column_int64(st, 10));
        r.hasIcon = sqlite3_column_int64(st, 11) != 0;
        std::istringstream keys(Text(st, 12));
        std::string line;
        // The line number is the key's position. A malformed line is skipped but still counted, so
        // later keys keep their places.
        for (int k = 0; k < NOTIF_NUM_SOFTKEYS && std::getline(keys, line); ++k) {
            auto f = Split(line, '\t');
            if (f.size() != 3) continue;
            r.softKeys[k].title = Unescape(f[0]);
            r.softKeys[k].command = static_cast<UINT>(std::strtoul(f[1].c_str(), nullptr, 10));
            r.softKeys[k].flags = static_cast<DWORD>(std::strtoul(f[2].c_str(), nullptr, 10));
        }
        r.menu = LoadMenu(Text(st, 13));
        std::istringstream cmds(Text(st, 14));
        while (std::getline(cmds, line)) {
            auto f = Split(line, '\t');
            if (f.size() != 2) continue;
            r.commandFlags.push_back({static_cast<UINT>(std::strtoul(f[0].c_str(), nullptr, 10)),
                                      static_cast<DWORD>(std::strtoul(f[1].c_str(), nullptr, 10))});
        }
        r.todaySK = device::FromUtf8(Text(st, 15));
        r.todayExec = device::FromUtf8(Text(st, 16));
        r.addedMs = static_cast<uint64_t>(sqlite3_column_int64(st, 17));
        r.dismissed = sqlite3_column_int64(st, 18) != 0;
        r.ownerPid = static_cast<DWORD>(sqlite3_column_int64(st, 19));
        // The duration is in seconds, and 0 means no time limit. If ScaleWait gives 5000 for a
        // duration of 5, a row added at 100000 shows its bubble while now is below 105000.
        // UINT64_MAX is tested before the sum, which would otherwise wrap round.
        uint64_t shown = r.duration == 0 ? UINT64_MAX : device::ScaleWait(r.duration * 1000);
        r.bubbleVisible =
            !r.dismissed && !(r.flags & SHNF_STRAIGHTTOTRAY) && (shown == UINT64_MAX || now < r.addedMs + shown);
        out.push_back(std::move(r));
    }
    sqlite3_finalize(st);
    return out;
}

// Marks the row instead of deleting it, so it stays in the list with its bubble hidden. The result
// is also true when no row matched, since such an UPDATE still completes.
bool Dismiss(const device::tray::Notification& n) {
    Db db;
    sqlite3_stmt* st = db.Prepare("UPDATE notifications SET dismissed = 1 WHERE clsid = ? AND id = ?");
    if (st == nullptr) return false;
    Bind(st, 1, n.clsid);
    sqlite3_bind_int64(st, 2, n.id);
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

}  // namespace tray

namespace device::tray {

// This text is half of the table's key, so its lower case and braces must agree with NormalClsid.
std::wstring ClsidToString(const CLSID& c) {
    wchar_t buf[64];
    std::swprintf(buf, 64, L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", c.Data1, c.Data2, c.Data3, c.Data4[0],
                  c.Data4[1], c.Data4[2], c.Data4[3], c.Data4[4], c.Data4[5], c.Data4[6], c.Data4[7]);
    return buf;
}

std::vector<Notification> List() { return ::tray::Query("", L"", -1); }

bool Clear() {
    ::tray::Db db;
    return db.Exec("DELETE FROM notifications; DELETE FROM bubbles;");
}

// Picks are kept as "a,b;c": the forms split by ';', their fields by ','.
BubbleState GetBubbleState(const Notification& n) {
    BubbleState state;
    ::tray::Db db;
    // Matching added_ms as well ignores state left by an earlier posting under the same class and
    // id; the caller then gets a default BubbleState.
    sqlite3_stmt* st =
        db.Prepare("SELECT picks, focus, menu, hot, pressed FROM bubbles WHERE clsid = ? AND id = ? AND added_ms = ?");
    if (st == nullptr) return state;
    ::tray::Bind(st, 1, n.clsid);
    sqlite3_bind_int64(st, 2, n.id);
    sqlite3_bind_int64(st, 3, static_cast<int64_t>(n.addedMs));
    if (sqlite3_step(st) == SQLITE_ROW) {
        for (const auto& form : ::tray::Split(::tray::Text(st, 0), ';')) {
            // Added before the empty test so that a form without picks keeps its position:
            // "-,2;;0" gives {SIZE_MAX, 2}, {} and {0}. An empty column reads as one form without
            // picks.
            state.picks.emplace_back();
            if (form.empty()) continue;
            for (const auto& pick : ::tray::Split(form, ','))
                state.picks.back().push_back(pick == "-" ? SIZE_MAX : std::strtoul(pick.c_str(), nullptr, 10));
        }
        state.focus = sqlite3_column_int(st, 1);
        state.menu = sqlite3_column_int(st, 2);
        state.hot = sqlite3_column_int(st, 3);
        state.pressed = sqlite3_column_int(st, 4);
    }
    sqlite3_finalize(st);
    return state;
}

bool SetBubbleState(const Notification& n, const BubbleState& state) {
    std::string picks;
    for (size_t f = 0; f < state.picks.size(); ++f) {
        if (f > 0) picks += ';';
        for (size_t i = 0; i < state.picks[f].size(); ++i) {
            if (i > 0) picks += ',';
            // SIZE_MAX is written as "-", so the stored text does not depend on the width of
            // size_t.
            picks += state.picks[f][i] == SIZE_MAX ? std::string("-") : std::to_string(state.picks[f][i]);
        }
    }
    ::tray::Db db;
    sqlite3_stmt* st = db.Prepare(
        "INSERT OR REPLACE INTO bubbles(clsid, id, added_ms, picks, focus, menu, hot, pressed) "
        "VALUES(?,?,?,?,?,?,?,?)");
    if (st == nullptr) return false;
    ::tray::Bind(st, 1, n.clsid);
    sqlite3_bind_int64(st, 2, n.id);
    sqlite3_bind_int64(st, 3, static_cast<int64_t>(n.addedMs));
    sqlite3_bind_text(st, 4, picks.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 5, state.focus);
    sqlite3_bind_int(st, 6, state.menu);
    sqlite3_bind_int(st, 7, state.hot);
    sqlite3_bind_int(st, 8, state.pressed);
    bool ok = sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

// Takes ID or CLSID:ID, split at the last colon. Base 0 lets the id be hexadecimal, so 0x10 means
// 16, and a leading zero makes it octal. *out is written only on success.
bool Find(const std::string& which, Notification* out, std::string* error) {
    std::string idText = which;
    std::wstring clsid;
    size_t colon = which.rfind(':');
    if (colon != std::string::npos) {
        clsid = ::tray::NormalClsid(FromUtf8(which.substr(0, colon)));
        idText = which.substr(colon + 1);
    }
    char* end = nullptr;
    unsigned long long id = std::strtoull(idText.c_str(), &end, 0);
    // Empty text needs its own test, because strtoull then stops at the terminator as if all had
    // been read. An input of -1 wraps to a huge number and fails the 32-bit limit.
    if (idText.empty() || end == nullptr || *end != '\0' || id > 0xFFFFFFFFull) {
        if (error != nullptr) *error = "'" + which + "' is not a notification id";
        return false;
    }
    auto found = clsid.empty() ? ::tray::Query("WHERE id = ?", L"", static_cast<int64_t>(id))
                               : ::tray::Query("WHERE clsid = ? AND id = ?", clsid, static_cast<int64_t>(id));
    if (found.empty()) {
        if (error != nullptr) *error = "no notification " + which;
        return false;
    }
    // Only a lookup by id alone can get here, since class and id together are the primary key.
    if (found.size() > 1) {
        if (error != nullptr) *error = "several notifications have id " + idText + "; give CLSID:ID";
        return false;
    }
    *out = found.front();
    return true;
}

}  // namespace device::tray

using namespace tray;

/***********************************************************************
 *           SHNotificationAdd
 * Copies the notification into the device's tray (see aygshell.h). The
 * icon is kept as the resource it came from; the menu as its items.
 */
LRESULT SHNotificationAdd(SHNOTIFICATIONDATA* pndAdd) {
    // The size is checked before any other field is read.
    if (pndAdd == nullptr || (pndAdd->cbStruct != sizeof(SHNOTIFICATIONDATA) && pndAdd->cbStruct != 88))
        return ERROR_INVALID_PARAMETER;
    const SHNOTIFICATIONDATA& nd = *pndAdd;
    // The flag decides which member is read: skm for a menu, or rgskn for soft keys. The columns
    // of the other kind stay empty.
    bool hasMenu = (nd.grfFlags & SHNF_HASMENU) != 0;
    std::string keys, menu, cmds;
    if (hasMenu) {
        device::user::MenuNode node;
        if (nd.skm.hMenu != nullptr && device::user::DescribeMenu(nd.skm.hMenu, &node)) SaveMenu(node, 0, &menu);
        for (UINT i = 0; nd.skm.prgskc != nullptr && i < nd.skm.cskc && i < 256; ++i)
            cmds += std::to_string(static_cast<UINT>(nd.skm.prgskc[i].wpCmd)) + "\t" +
                    std::to_string(nd.skm.prgskc[i].grfFlags) + "\n";
    } else {
        // An untitled key still writes a line, because Query finds a key's position by counting
        // lines.
        for (const auto& sk : nd.rgskn)
            keys += Escape(Copy(sk.pszTitle)) + "\t" + std::to_string(static_cast<UINT>(sk.skc.wpCmd)) + "\t" +
                    std::to_string(sk.skc.grfFlags) + "\n";
    }
    device::res::ImageInfo icon;
    // An icon whose source cannot be found does not stop the notification; it is stored with
    // has_icon 0.
    bool hasIcon = nd.hicon != nullptr && device::res::IconOf(nd.hicon, &icon);

    Db db;
    // Adding the same class and id again replaces the row, with dismissed back at 0 and a new
    // added_ms, so the bubble can show again. The literal 0 is why 20 columns have only 19 values
    // to bind.
    sqlite3_stmt* st = db.Prepare(
        "INSERT OR REPLACE INTO notifications(clsid, id, priority, duration, flags, sink, html, title, lparam,"
        " icon_file, icon_id, has_icon, softkeys, menu, command_flags, today_sk, today_exec, added_ms, dismissed, pid)"
        " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,0,?)");
    if (st == nullptr) return ERROR_ACCESS_DENIED;
    Bind(st, 1, device::tray::ClsidToString(nd.clsid));
    sqlite3_bind_int64(st, 2, nd.dwID);
    sqlite3_bind_int64(st, 3, static_cast<int64_t>(nd.npPriority));
    sqlite3_bind_int64(st, 4, nd.csDuration);
    sqlite3_bind_int64(st, 5, nd.grfFlags);
    sqlite3_bind_int64(st, 6, static_cast<int64_t>(reinterpret_cast<uintptr_t>(nd.hwndSink)));
    Bind(st, 7, Copy(nd.pszHTML));
    Bind(st, 8, Copy(nd.pszTitle));
    sqlite3_bind_int64(st, 9, static_cast<int64_t>(nd.lParam));
    Bind(st, 10, hasIcon ? icon.file : L"");
    sqlite3_bind_int64(st, 11, hasIcon ? icon.id : 0);
    sqlite3_bind_int64(st, 12, hasIcon ? 1 : 0);
    sqlite3_bind_text(st, 13, keys.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 14, menu.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 15, cmds.c_str(), -1, SQLITE_TRANSIENT);
    Bind(st, 16, Copy(nd.pszTodaySK));
    Bind(st, 17, Copy(nd.pszTodayExec));
    sqlite3_bind_int64(st, 18, static_cast<int64_t>(NowMs()));
    sqlite3_bind_int64(st, 19, getpid());
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

/***********************************************************************
 *           SHNotificationRemove
 * Removes the notification of that class and id from the tray.
 */
LRESULT SHNotificationRemove(const CLSID* pclsid, DWORD dwID) {
    if (pclsid == nullptr) return ERROR_INVALID_PARAMETER;
    Db db;
    // Only the notifications row goes. A bubbles row stays behind and is matched by its added_ms.
    sqlite3_stmt* st = db.Prepare("DELETE FROM notifications WHERE clsid = ? AND id = ?");
    if (st == nullptr) return ERROR_ACCESS_DENIED;
    Bind(st, 1, device::tray::ClsidToString(*pclsid));
    sqlite3_bind_int64(st, 2, dwID);
    int rc = sqlite3_step(st);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return ERROR_ACCESS_DENIED;
    // Counts the rows of the DELETE just run. This connection is the function's own, so no other
    // statement can have changed the count.
    return db.Changes() > 0 ? ERROR_SUCCESS : ERROR_NOT_FOUND;
}
