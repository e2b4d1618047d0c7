// The scheduler store: one armed run per program, in a table of the
// registry database, so that it survives restarts and every process of the
// device sees the same runs.
#include "schedulerstore.h"

#include <cstdio>
#include <cwchar>

#include "notify.h"
#include "registry_internal.h"
#include "winbase.h"

namespace {

// The case-folded name is the row's key, so arming "App.exe" and then "APP.EXE" leaves one row
// holding the later spelling and the later time.
const char kPutRun[] =
    "INSERT INTO armedruns(fold, program, at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(fold) DO UPDATE SET program = excluded.program, at = excluded.at";
const char kDeleteRun[] = "DELETE FROM armedruns WHERE fold = ?1";
const char kListRuns[] = "SELECT program, at FROM armedruns ORDER BY at, fold";
const char kDueRuns[] = "SELECT program, at FROM armedruns WHERE at <= ?1 ORDER BY at, fold";
// The condition must stay the same as in kDueRuns: TakeDueRuns deletes with this what it listed
// with that, so a wider test here would drop runs that were never handed out.
const char kDeleteDueRuns[] = "DELETE FROM armedruns WHERE at <= ?1";

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be 1 to 12, since it indexes the table.
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

bool Valid(const SYSTEMTIME& t) {
    // The month is tested before DaysInMonth uses it, and && stops there when it is out of range.
    // wDayOfWeek is not looked at.
    return t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
           t.wDay <= DaysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
           t.wMilliseconds < 1000;
}

// Sunday = 0, from the days since 1970-01-01 (a Thursday).
WORD DayOfWeek(int year, int month, int day) {
    // January and February count as the end of the year before, which puts the leap day last in
    // the counted year. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080,
    // giving day 0.
    year -= month <= 2;
    const int era = (year >= 0 ? year : year - 399) / 400;
    const int yoe = year - era * 400;
    const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const long days = static_cast<long>(era) * 146097 + doe - 719468;
    // The remainder is -6 to 6, so adding 11 (4 for Thursday, plus 7) keeps the sum positive. Day
    // 0 gives 4, Thursday; day -1 gives 10 % 7 = 3, Wednesday.
    return static_cast<WORD>(((days % 7) + 11) % 7);
}

// Kept as text that sorts in time order, so "due" is a plain comparison.
std::u16string TimeText(const SYSTEMTIME& t) {
    char text[64];
    // Without the zero padding 9:05 would sort after 10:00. ParseTime reads this same layout, so
    // the two must change together.
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u.%03u", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond, t.wMilliseconds);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool ParseTime(const std::u16string& text, SYSTEMTIME* t) {
    std::string narrow(text.begin(), text.end());
    unsigned y, mo, d, h, mi, s, ms;
    if (std::sscanf(narrow.c_str(), "%4u-%2u-%2u %2u:%2u:%2u.%3u", &y, &mo, &d, &h, &mi, &s, &ms) != 7) return false;
    *t = SYSTEMTIME{static_cast<WORD>(y), static_cast<WORD>(mo), 0,
                    static_cast<WORD>(d), static_cast<WORD>(h),  static_cast<WORD>(mi),
                    static_cast<WORD>(s), static_cast<WORD>(ms)};
    if (!Valid(*t)) return false;
    // The weekday is not stored, so it is worked out again from the date once Valid has accepted
    // that.
    t->wDayOfWeek = DayOfWeek(y, mo, d);
    return true;
}

// Reads the rows of a query bound (or not) with a time.
LONG ReadRuns(reg::Session& session, const char* sql, const std::u16string* at, std::vector<device::ArmedRun>* runs) {
    // Rows are appended to runs, and those read before a failure stay there; clearing is left to
    // the caller.
    reg::Query q(session, sql);
    if (!q.Ok()) return ERROR_REGISTRY_IO_FAILED;
    if (at) q.Bind(1, *at);
    for (;;) {
        int rc = q.Step();
        if (rc == SQLITE_DONE) return ERROR_SUCCESS;
        if (rc != SQLITE_ROW) return session.Fail(rc, "cannot read");
        device::ArmedRun run;
        std::u16string program = q.Text(0);
        run.program = reg::FromUnits(program.data(), program.size());
        // One unreadable time fails the whole read instead of being skipped. In TakeDueRuns this
        // comes before the delete, so the rows stay armed.
        if (!ParseTime(q.Text(1), &run.localTime)) return session.Fail(SQLITE_CORRUPT, "bad run time in");
        runs->push_back(std::move(run));
    }
}

}  // namespace

// CeRunAppAtTime: arms a run of the program at a local time, replacing its
// earlier one (programs are matched without regard to case); a null time
// removes it. The services host starts the program when the time comes.
BOOL CeRunAppAtTime(LPCWSTR pwszAppName, const SYSTEMTIME* lpTime) {
    if (!pwszAppName || !*pwszAppName || wcslen(pwszAppName) > MAX_PATH || (lpTime && !Valid(*lpTime))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::u16string program = reg::ToUnits(pwszAppName, wcslen(pwszAppName));
    const std::u16string fold = reg::Fold(program);
    LONG error;
    {
        // The session lives in its own block so that it is closed before SetLastError, and its
        // cleanup cannot replace the code set there.
        reg::Session session;
        error = session.Status();
        if (error == ERROR_SUCCESS) error = session.Begin();
        if (error == ERROR_SUCCESS) {
            // Both statements take the folded name as ?1; only kPutRun has ?2 and ?3. Removing a
            // program that has no run deletes no row and still succeeds.
            reg::Query q(session, lpTime ? kPutRun : kDeleteRun);
            if (!q.Ok()) {
                error = ERROR_REGISTRY_IO_FAILED;
            } else {
                q.Bind(1, fold);
                if (lpTime) q.Bind(2, program).Bind(3, TimeText(*lpTime));
                int rc = q.Step();
                if (rc != SQLITE_DONE) error = session.Fail(rc, "cannot write");
            }
            if (error == ERROR_SUCCESS) error = session.Commit();
            if (error != ERROR_SUCCESS) session.Rollback();
        }
    }
    if (error != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(error));
        return FALSE;
    }
    return TRUE;
}

namespace device {

LONG ListArmedRuns(std::vector<ArmedRun>* runs) {
    runs->clear();
    reg::Session session;
    if (session.Status() != ERROR_SUCCESS) return session.Status();
    return ReadRuns(session, kListRuns, nullptr, runs);
}

LONG TakeDueRuns(const SYSTEMTIME& localNow, std::vector<ArmedRun>* due) {
    due->clear();
    if (!Valid(localNow)) return ERROR_INVALID_PARAMETER;
    const std::u16string now = TimeText(localNow);
    reg::Session session;
    LONG error = session.Status();
    if (error == ERROR_SUCCESS) error = session.Begin();
    if (error != ERROR_SUCCESS) return error;
    // Reading and deleting share one transaction and the same time text, so the rows deleted are
    // the rows listed. With now at 12:00:00.000, a run at 12:00:00.000 is taken and one at
    // 12:00:00.001 stays.
    error = ReadRuns(session, kDueRuns, &now, due);
    if (error == ERROR_SUCCESS && !due->empty()) {
        reg::Query q(session, kDeleteDueRuns);
        if (!q.Ok()) {
            error = ERROR_REGISTRY_IO_FAILED;
        } else {
            q.Bind(1, now);
            int rc = q.Step();
            if (rc != SQLITE_DONE) error = session.Fail(rc, "cannot write");
        }
    }
    if (error == ERROR_SUCCESS) error = session.Commit();
    if (error != ERROR_SUCCESS) {
        session.Rollback();
        // After a rollback the runs are still armed, so the caller must get none of them, or they
        // would be handed out again by a later call.
        due->clear();
    }
    return error;
}

}  // namespace device
