// The schedule check of every tick, its settings, and the stored reminder
// time.
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "common/regread.h"
#include "common/strconv.h"
#include "common/trace.h"
#include "corvel.h"
#include "time/clockmath.h"

// Decides whether Fixora is started shortly or the user is reminded. checkScheduleTask first tests
// g_remindTime; when that is unset or not yet due, it looks at the write time of the file named in
// the registry. The options are read from the registry at each use, so a changed setting counts
// from the next check. g_remindTime with all six fields zero means no reminder, which is also what
// readRemindTime leaves behind on failure. g_bReminderRaised carries over between checks and stops
// one future file from setting a reminder time again and again.
bool isRemindTimeSet(const SYSTEMTIME& t) {
    return t.wYear != 0 || t.wMonth != 0 || t.wDay != 0 || t.wHour != 0 || t.wMinute != 0 || t.wSecond != 0;
}

namespace {

// The reminder time may carry only the low 8 bits of its year; the full
// year is put back from the clock, in memory only.
bool isDue(SYSTEMTIME& remind, const SYSTEMTIME& now) {
    if ((now.wYear & 0xFF) > (remind.wYear & 0xFF)) return true;
    remind.wYear = static_cast<WORD>((now.wYear & 0xFF00) | (remind.wYear & 0xFF));
    const WORD nowFields[] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    const WORD remindFields[] = {remind.wYear, remind.wMonth,  remind.wDay,
                                 remind.wHour, remind.wMinute, remind.wSecond};
    for (int i = 0; i < 6; ++i)
        if (nowFields[i] != remindFields[i]) return nowFields[i] > remindFields[i];
    return true;
}

// Sets Fixora to run 30 seconds from now by the local clock, whereas the due check and
// isFutureFile work in UTC.
void armAutoRun() {
    SYSTEMTIME at;
    GetLocalTime(&at);
    addToSystemTime(at, 30, 0, 0, 0);
    if (!CeRunAppAtTime(FIXORA_EXE_PATH, &at)) CorvelTrace("checkScheduleTask(): new autodownload task failed!");
}

// Reads a 4-byte option of the program key; missing counts as off.
bool readOption(const wchar_t* name, const char* keyError, const char* valueError) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REG_PROGRAM_PATH, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        CorvelTrace(keyError);
        return false;
    }
    DWORD value = 0;
    bool ok = ReadRegDword(key, name, &value);
    // Closed before the result is tested, so the failure path does not leak the key.
    RegCloseKey(key);
    if (!ok) {
        CorvelTrace(valueError);
        return false;
    }
    return value != 0;
}

}  // namespace

bool isAutoDownload() {
    return readOption(L"auto", "isAutoDownload() error : REG_PROGRAM_PATH", "isAutoDownload() error : REG_EE_FILE");
}

bool isRemind() {
    return readOption(L"remind", "isRemind() error : REG_PROGRAM_PATH", "isRemind() error : REG_EE_FILE");
}

bool isFutureFile() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REG_PROGRAM_PATH, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    bool future = false;
    WCHAR name[24] = {};
    DWORD type = 0;
    DWORD size = 48;  // UTF-16 bytes: 23 characters and the terminator
    if (RegQueryValueExW(key, L"EEFile", nullptr, &type, reinterpret_cast<BYTE*>(name), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        name[23] = L'\0';
        WCHAR path[128];
        std::swprintf(path, 128, L"\\Windows\\%ls", name);
        HANDLE file =
            CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            FILETIME created, accessed, written;
            BOOL got = GetFileTime(file, &created, &accessed, &written);
            CloseHandle(file);
            if (got) {
                SYSTEMTIME now;
                GetSystemTime(&now);
                FILETIME nowFile;
                if (SystemTimeToFileTime(&now, &nowFile) && CompareFileTime(&nowFile, &written) <= 0) {
                    CorvelTrace("isFutureFile(): is future");
                    future = true;
                }
            }
        }
    }
    RegCloseKey(key);
    return future;
}

void checkScheduleTask(HWND hWnd) {
    if (isRemindTimeSet(g_remindTime)) {
        SYSTEMTIME now;
        GetSystemTime(&now);
        if (isDue(g_remindTime, now)) {
            if (isAutoDownload()) {
                // The time stays due: every tick arms the run again until
                // Fixora posts a new time.
                g_bReminderRaised = FALSE;
                armAutoRun();
            } else {
                raiseReminder(hWnd);
            }
            return;
        }
    }
    if (!isFutureFile()) {
        // Once the file's time has passed, the flag is cleared so that a later future file can
        // raise a reminder again.
        g_bReminderRaised = FALSE;
        return;
    }
    // raiseReminder zeroes g_remindTime, so later ticks get here again while the file is still in
    // the future; the flag keeps them from setting a new time.
    if (isRemind() && !isAutoDownload() && !g_bReminderRaised) {
        // Due at once: the next tick raises the reminder.
        SYSTEMTIME now;
        GetSystemTime(&now);
        g_remindTime = now;
        writeRemindTime(now);
        g_bReminderRaised = TRUE;
    }
    if (isAutoDownload()) {
        g_bReminderRaised = FALSE;
        armAutoRun();
    }
}

void addToSystemTime(SYSTEMTIME& st, int seconds, int minutes, int hours, int days) {
    st.wSecond = static_cast<WORD>(st.wSecond + seconds);
    if (st.wSecond >= 60) {
        st.wSecond = static_cast<WORD>(st.wSecond - 60);
        st.wMinute = static_cast<WORD>(st.wMinute + 1);
    }
    st.wMinute = static_cast<WORD>(st.wMinute + minutes);
    if (st.wMinute >= 60) {
        st.wMinute = static_cast<WORD>(st.wMinute - 60);
        st.wHour = static_cast<WORD>(st.wHour + 1);
    }
    const int startDay = st.wDay;
    st.wHour = static_cast<WORD>(st.wHour + hours);
    if (st.wHour >= 24) {
        st.wHour = static_cast<WORD>(st.wHour - 24);
        st.wDay = static_cast<WORD>(st.wDay + 1);
    }
    st.wDay = static_cast<WORD>(st.wDay + days);
    const int added = st.wDay - startDay;
    // The month lengths are the program's, but the service's rule stays its
    // own: its times come back from the registry's text, where a month
    // outside 1..12 may stand, and such a month is kept as read, not carried
    // as 31 days as the program's own clock readings would be.
    if (st.wDay >= 28 && st.wMonth >= 1 && st.wMonth <= 12) {
        const int length = MonthLength(st.wMonth, st.wYear);
        if (st.wDay > length) {
            st.wDay = static_cast<WORD>(st.wDay - length);
            st.wMonth = static_cast<WORD>(st.wMonth + 1);
            if (st.wMonth > 12) {
                st.wMonth = static_cast<WORD>(st.wMonth - 12);
                st.wYear = static_cast<WORD>(st.wYear + 1);
            }
        }
    }
    st.wDayOfWeek = static_cast<WORD>(st.wDayOfWeek + added);
    if (st.wDayOfWeek > 6) st.wDayOfWeek = static_cast<WORD>(st.wDayOfWeek % 7);
}

// Stores 14 digits, such as 20240305070809 for 5 March 2024 07:08:09. The zero padding matters,
// because readRemindTime splits the text by fixed widths. Weekday and milliseconds are not kept.
void writeRemindTime(const SYSTEMTIME& st) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, REG_PROGRAM_PATH, 0, nullptr, 0, 0, nullptr, &key, &disposition) !=
        ERROR_SUCCESS)
        return;
    WCHAR text[32];
    std::swprintf(text, 32, L"%04d%02d%02d%02d%02d%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
                  st.wSecond);
    RegSetValueExW(key, L"RemindTime", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), RegStringSize(text));
    RegFlushKey(key);
    RegCloseKey(key);
}

void readRemindTime(SYSTEMTIME& st) {
    std::memset(&st, 0, sizeof(st));
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, REG_PROGRAM_PATH, 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    WCHAR text[16] = {};
    DWORD type = 0;
    DWORD size = 32;  // UTF-16 bytes: 15 characters and the terminator
    if (RegQueryValueExW(key, L"RemindTime", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) == ERROR_SUCCESS &&
        type == REG_SZ) {
        text[15] = L'\0';
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        std::swscanf(text, L"%4d%2d%2d%2d%2d%2d", &year, &month, &day, &hour, &minute, &second);
        st.wYear = static_cast<WORD>(year);
        st.wMonth = static_cast<WORD>(month);
        st.wDay = static_cast<WORD>(day);
        st.wHour = static_cast<WORD>(hour);
        st.wMinute = static_cast<WORD>(minute);
        st.wSecond = static_cast<WORD>(second);
        WCHAR line[80];
        std::swprintf(line, 80, L"get expire=%4d%2d%2d%2d%2d%2d\r\n", st.wYear, st.wMonth, st.wDay, st.wHour,
                      st.wMinute, st.wSecond);
        OutputDebugStringW(line);
    }
    RegCloseKey(key);
}
