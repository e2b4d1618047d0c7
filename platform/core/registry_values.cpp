// Registry values: reading, writing and deleting them.
#include <bit>
#include <cstring>
#include <vector>

#include "device.h"
#include "registry_internal.h"

static_assert(std::endian::native == std::endian::little, "registry strings are stored as UTF-16LE");

namespace reg {

namespace {

const char kGetValue[] = "SELECT type, data FROM regvalues WHERE key = ?1 AND fold = ?2";
// A value keeps its own write time; a key was last written when it or any
// of its values last was. Deleting a value stamps the key.
const char kPutValue[] =
    "INSERT INTO regvalues(key, fold, name, type, data, written) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
    "ON CONFLICT(key, fold) DO UPDATE SET type = excluded.type, data = excluded.data, written = excluded.written";
const char kDeleteValue[] = "DELETE FROM regvalues WHERE key = ?1 AND fold = ?2";
const char kTouchKey[] = "UPDATE regkeys SET written = ?2 WHERE id = ?1";

std::u16string ValueName(LPCWSTR name) {
    if (!name) return {};
    return ToUnits(name, wcslen(name));
}

}  // namespace

LONG CopyData(DWORD type, const void* stored, size_t bytes, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    if (!lpData) {
        if (lpcbData) *lpcbData = static_cast<DWORD>(bytes);
        return ERROR_SUCCESS;
    }
    if (*lpcbData < bytes) {
        *lpcbData = static_cast<DWORD>(bytes);
        return ERROR_MORE_DATA;
    }
    if (IsStringType(type)) {
        // Never more WCHARs than UTF-16 units, so a buffer sized by the
        // UTF-16 rule ("(length + 1) * 2 bytes") always has room.
        std::u16string units(bytes / 2, u'\0');
        if (!units.empty()) std::memcpy(units.data(), stored, units.size() * 2);
        std::wstring wide = FromUnits(units.data(), units.size());
        if (!wide.empty()) std::memcpy(lpData, wide.data(), wide.size() * sizeof(WCHAR));
    } else if (bytes) {
        std::memcpy(lpData, stored, bytes);
    }
    *lpcbData = static_cast<DWORD>(bytes);
    return ERROR_SUCCESS;
}

LONG CopyName(const std::u16string& name, LPWSTR buffer, LPDWORD lpcch) {
    if (*lpcch < name.size() + 1) {
        *lpcch = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    std::wstring wide = FromUnits(name.data(), name.size());
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(WCHAR));
    buffer[wide.size()] = L'\0';
    *lpcch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

}  // namespace reg

using namespace reg;

// RegQueryValueExW: reads a value. Sizes are UTF-16 bytes for strings (a
// 48-byte buffer holds 23 characters and the NUL) although WCHAR is 32-bit
// here, so a string is written as up to *lpcbData / 2 WCHARs: twice the
// bytes counted. The caller checks the type and a value of another type is
// returned as it is, so a caller that expects a DWORD or binary value must
// give room for that many WCHARs, or ask for the type and size first. A
// null or empty name reads the key's default value.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData) {
    if (lpData && !lpcbData) return ERROR_INVALID_PARAMETER;
    const std::u16string fold = Fold(ValueName(lpValueName));
    Session session;
    if (session.Status() != ERROR_SUCCESS) return session.Status();
    int64_t id = 0;
    LONG error = ResolveHandle(session, hKey, &id);
    if (error != ERROR_SUCCESS) return error;
    Query q(session, kGetValue);
    if (!q.Ok()) return ERROR_REGISTRY_IO_FAILED;
    q.Bind(1, id).Bind(2, fold);
    int rc = q.Step();
    if (rc == SQLITE_DONE) return MissingUnder(session, id);
    if (rc != SQLITE_ROW) return session.Fail(rc, "cannot read");
    auto type = static_cast<DWORD>(q.Int(0));
    if (lpType) *lpType = type;
    return CopyData(type, q.Blob(1), q.Bytes(1), lpData, lpcbData);
}

// RegSetValueExW: writes a value, replacing any of the same name. For
// REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ cbData counts UTF-16 bytes: the
// leading WCHARs that make cbData / 2 UTF-16 units are taken (as many WCHARs
// for text inside the BMP) and kept as UTF-16. Other types are
// stored byte for byte. The name keeps the spelling it was first written
// with.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
    const std::u16string name = ValueName(lpValueName);
    if (name.size() > kMaxValueNameUnits) return ERROR_INVALID_PARAMETER;
    const std::u16string fold = Fold(name);
    std::u16string units;
    if (IsStringType(dwType)) {
        // Take WCHARs until they fill cbData / 2 UTF-16 units. That is
        // exact for a size made by the UTF-16 rule, and never reads past a
        // buffer sized by WCHAR count either (it then only drops what does
        // not fit, at worst the NUL after a character outside the BMP).
        const size_t budget = cbData / 2;
        std::wstring wide;
        for (size_t i = 0, used = 0; used < budget; ++i) {
            WCHAR c;
            std::memcpy(&c, lpData + i * sizeof(WCHAR), sizeof(c));
            size_t need = UnitCount(&c, 1);
            if (used + need > budget) break;
            wide.push_back(c);
            used += need;
        }
        units = ToUnits(wide.data(), wide.size());
    }
    const int64_t now = NowFileTime();

    Session session;
    if (session.Status() != ERROR_SUCCESS) return session.Status();
    int64_t id = 0;
    LONG error = ResolveHandle(session, hKey, &id);
    if (error != ERROR_SUCCESS) return error;
    if ((error = session.Begin()) != ERROR_SUCCESS) return error;
    bool exists = false;
    error = KeyExists(session, id, &exists);
    if (error == ERROR_SUCCESS && !exists) error = ERROR_KEY_DELETED;
    if (error == ERROR_SUCCESS) {
        Query q(session, kPutValue);
        if (!q.Ok()) {
            error = ERROR_REGISTRY_IO_FAILED;
        } else {
            q.Bind(1, id).Bind(2, fold).Bind(3, name).Bind(4, static_cast<int64_t>(dwType));
            if (IsStringType(dwType))
                q.BindBlob(5, units.data(), units.size() * 2);
            else
                q.BindBlob(5, lpData, cbData);
            q.Bind(6, now);
            int rc = q.Step();
            if (rc != SQLITE_DONE) error = session.Fail(rc, "cannot write");
        }
    }
    if (error == ERROR_SUCCESS) error = session.Commit();
    if (error != ERROR_SUCCESS) session.Rollback();
    return error;
}

// RegDeleteValueW: removes one value; ERROR_FILE_NOT_FOUND when it is not
// there.
LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
    const std::u16string fold = Fold(ValueName(lpValueName));
    Session session;
    if (session.Status() != ERROR_SUCCESS) return session.Status();
    int64_t id = 0;
    LONG error = ResolveHandle(session, hKey, &id);
    if (error != ERROR_SUCCESS) return error;
    if ((error = session.Begin()) != ERROR_SUCCESS) return error;
    {
        Query q(session, kDeleteValue);
        if (!q.Ok()) {
            error = ERROR_REGISTRY_IO_FAILED;
        } else {
            q.Bind(1, id).Bind(2, fold);
            int rc = q.Step();
            if (rc != SQLITE_DONE)
                error = session.Fail(rc, "cannot write");
            else if (sqlite3_changes(session.Db()) == 0)
                error = MissingUnder(session, id);
        }
    }
    if (error == ERROR_SUCCESS) {
        Query q(session, kTouchKey);
        if (!q.Ok()) {
            error = ERROR_REGISTRY_IO_FAILED;
        } else {
            q.Bind(1, id).Bind(2, NowFileTime());
            int rc = q.Step();
            if (rc != SQLITE_DONE) error = session.Fail(rc, "cannot write");
        }
    }
    if (error == ERROR_SUCCESS) error = session.Commit();
    if (error != ERROR_SUCCESS) session.Rollback();
    return error;
}

bool device::ReadRegDword(HKEY key, const wchar_t* name, DWORD* value) {
    union {
        DWORD value;
        WCHAR text[2];
    } data{};
    DWORD type = 0;
    DWORD size = sizeof(data.value);
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
        return false;
    if (type != REG_DWORD || size != sizeof(data.value)) return false;
    *value = data.value;
    return true;
}
