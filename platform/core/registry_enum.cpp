// Registry enumeration: subkeys and values by index, in the order of their
// folded names, so an index means the same entry between calls as long as
// nothing is added or removed.
#include "registry_internal.h"

namespace reg {
namespace {

// A key was last written when it or the latest of its values was.
const char kEnumKey[] =
    "SELECT name, max(written, ifnull((SELECT max(v.written) FROM regvalues v WHERE v.key = regkeys.id), 0)) "
    "FROM regkeys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2";
// A file of the first schema, read only: its keys carry the time alone.
const char kEnumKeyVersion1[] = "SELECT name, written FROM regkeys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2";
const char kEnumValue[] = "SELECT name, type, data FROM regvalues WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2";

// The end of the list, or the key itself gone.
LONG EndOfList(Session& session, int64_t id) {
    bool exists = false;
    LONG error = KeyExists(session, id, &exists);
    if (error != ERROR_SUCCESS) return error;
    return exists ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
}

}  // namespace
}  // namespace reg

using namespace reg;

// RegEnumKeyExW: the name of subkey dwIndex; ERROR_NO_MORE_ITEMS past the
// last. *lpcchName counts characters (UTF-16 code units); no class names
// are kept, so lpClass comes back empty.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    if (!lpName || !lpcchName) return ERROR_INVALID_PARAMETER;
    Session session;
    if (session.Status() != ERROR_SUCCESS) return session.Status();
    int64_t id = 0;
    LONG error = ResolveHandle(session, hKey, &id);
    if (error != ERROR_SUCCESS) return error;
    Query q(session, session.Schema() >= 2 ? kEnumKey : kEnumKeyVersion1);
    if (!q.Ok()) return ERROR_REGISTRY_IO_FAILED;
    q.Bind(1, id).Bind(2, static_cast<int64_t>(dwIndex));
    int rc = q.Step();
    if (rc == SQLITE_DONE) return EndOfList(session, id);
    if (rc != SQLITE_ROW) return session.Fail(rc, "cannot read");
    if ((error = CopyName(q.Text(0), lpName, lpcchName)) != ERROR_SUCCESS) return error;
    if (lpClass && lpcchClass && *lpcchClass > 0) lpClass[0] = L'\0';
    if (lpcchClass) *lpcchClass = 0;
    if (lpftLastWriteTime) {
        auto written = static_cast<uint64_t>(q.Int(1));
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(written);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(written >> 32);
    }
    return ERROR_SUCCESS;
}

// RegEnumValueW: name, type and data of value dwIndex, with the buffer
// rules of RegQueryValueExW for the data; ERROR_NO_MORE_ITEMS past the last.
// The default value, if set, has the empty name.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName) return ERROR_INVALID_PARAMETER;
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    Session session;
    if (session.Status() != ERROR_SUCCESS) return session.Status();
    int64_t id = 0;
    LONG error = ResolveHandle(session, hKey, &id);
    if (error != ERROR_SUCCESS) return error;
    Query q(session, kEnumValue);
    if (!q.Ok()) return ERROR_REGISTRY_IO_FAILED;
    q.Bind(1, id).Bind(2, static_cast<int64_t>(dwIndex));
    int rc = q.Step();
    if (rc == SQLITE_DONE) return EndOfList(session, id);
    if (rc != SQLITE_ROW) return session.Fail(rc, "cannot read");
    if ((error = CopyName(q.Text(0), lpValueName, lpcchValueName)) != ERROR_SUCCESS) return error;
    auto type = static_cast<DWORD>(q.Int(1));
    if (lpType) *lpType = type;
    return CopyData(type, q.Blob(2), q.Bytes(2), lpData, lpcbData);
}
