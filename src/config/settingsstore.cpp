// The settings store: the program's registry key, its defaults, options and
// the list of download-server entries.
#include "settingsstore.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "device.h"

#include "appsettings.h"
#include "common/messages.h"
#include "common/regread.h"
#include "common/strconv.h"
#include "common/trace.h"
#include "provisioning.h"

AppSettings g_appSettings;

namespace {

const WCHAR kVessikKey[] = L"\\Software\\Vessik";
const WCHAR kFixoraSubKey[] = L"Fixora";
constexpr DWORD kDefaultPort = 80;
// Bounds the sweep in SetSiteListDate to region keys "0" to "499"; a higher number would survive
// it.
constexpr int kMaxRegionKeys = 500;

bool ReadString(HKEY key, LPCWSTR name, WCHAR* dest, size_t units) { return ReadRegString(key, name, dest, units); }

bool ReadDword(HKEY key, LPCWSTR name, DWORD* dest) { return ReadRegDword(key, name, dest); }

// Signed values keep their 32 bits in a REG_DWORD: a bias of -60 is stored as 0xFFFFFFC4 and comes
// back as -60. A failed read leaves *dest untouched.
bool ReadLong(HKEY key, LPCWSTR name, LONG* dest) {
    DWORD value = 0;
    if (!ReadDword(key, name, &value)) return false;
    *dest = static_cast<LONG>(value);
    return true;
}

bool WriteString(HKEY key, LPCWSTR name, LPCWSTR value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), RegStringSize(value)) ==
           ERROR_SUCCESS;
}

bool WriteDword(HKEY key, LPCWSTR name, DWORD value) {
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
           ERROR_SUCCESS;
}

// Also opens a key that already exists. Null means failure here and in OpenKey, so callers can
// chain levels and test only the last.
HKEY CreateKey(HKEY parent, LPCWSTR name) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(parent, name, 0, nullptr, 0, 0, nullptr, &key, &disposition) != ERROR_SUCCESS) return nullptr;
    return key;
}

HKEY OpenKey(HKEY parent, LPCWSTR name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, name, 0, 0, &key) != ERROR_SUCCESS) return nullptr;
    return key;
}

// Regions and servers are subkeys named in plain decimal: server 2 of region 1 is "1\2" below the
// settings key.
HKEY OpenNumberedKey(HKEY parent, long number) {
    WCHAR name[16];
    swprintf(name, 16, L"%ld", number);
    return OpenKey(parent, name);
}

HKEY CreateNumberedKey(HKEY parent, long number) {
    WCHAR name[16];
    swprintf(name, 16, L"%ld", number);
    return CreateKey(parent, name);
}

// Nulls the caller's handle so that a second close does nothing, and accepts null so that one exit
// path can close handles that were never opened.
void Close(HKEY& key) {
    if (key != nullptr) RegCloseKey(key);
    key = nullptr;
}

void FlushAndClose(HKEY& key) {
    if (key != nullptr) RegFlushKey(key);
    Close(key);
}

// Reads IP and port of entry region\server into the record; the record is
// changed only when both reads succeed.
bool ReadEntry(HKEY settings, long region, long server) {
    HKEY regionKey = OpenNumberedKey(settings, region);
    if (regionKey == nullptr) return false;
    HKEY entryKey = OpenNumberedKey(regionKey, server);
    bool ok = false;
    if (entryKey != nullptr) {
        // The buffer is as large as the record's IP, so the copy below carries the terminator
        // along.
        WCHAR ip[64];
        DWORD port = 0;
        if (ReadString(entryKey, L"IP", ip, 64) && ReadDword(entryKey, L"port", &port)) {
            wcsncpy(g_appSettings.IP, ip, 64);
            g_appSettings.port = port;
            ok = true;
        }
    }
    Close(entryKey);
    Close(regionKey);
    return ok;
}

bool HasNumberedSubkey(HKEY parent, long number) {
    HKEY key = OpenNumberedKey(parent, number);
    if (key == nullptr) return false;
    Close(key);
    return true;
}

}  // namespace

void EncodeAccountText(const WCHAR* plain, WCHAR* encoded, size_t units) {
    if (units == 0) return;
    std::u16string text = device::ToUtf16(plain);
    size_t n = text.size() < units - 1 ? text.size() : units - 1;
    // A character beyond U+FFFF is whole or not at all.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
    for (size_t i = 0; i < n; ++i) encoded[i] = static_cast<WCHAR>(static_cast<WORD>(text[i] + kAccountEncodingOffset));
    encoded[n] = L'\0';
    SecureZero(text.data(), text.size() * sizeof(char16_t));
}

// Works in place: the text is split into 16-bit units, shifted back, joined into characters and
// copied over the input. A second call would shift again, so it needs a freshly read value each
// time.
void DecodeAccountText(WCHAR* text, size_t units) {
    if (units == 0) return;
    // The registry joins two stored units that happen to form a pair into
    // one WCHAR: split it again before each unit is shifted back.
    std::u16string stored;
    for (const WCHAR* p = text; *p != L'\0'; ++p) {
        auto c = static_cast<char32_t>(*p);
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Surrogate split: U+10400 less 0x10000 is 0x400, whose upper bits give 0xD801 and
            // whose low ten bits give 0xDC00.
            c -= 0x10000;
            stored.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            stored.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            stored.push_back(static_cast<char16_t>(c & 0xFFFF));
        }
    }
    // The cast keeps 16 bits, so a unit that wrapped past 0xFFFF when encoded wraps back here.
    for (char16_t& u : stored) u = static_cast<char16_t>(u - kAccountEncodingOffset);
    std::wstring plain = device::FromUtf16(stored);
    size_t n = plain.size() < units - 1 ? plain.size() : units - 1;
    std::memcpy(text, plain.data(), n * sizeof(WCHAR));
    text[n] = L'\0';
    SecureZero(stored.data(), stored.size() * sizeof(char16_t));
    SecureZero(plain.data(), plain.size() * sizeof(WCHAR));
}

namespace {

bool ValueExists(HKEY key, LPCWSTR name) {
    DWORD type = 0;
    DWORD size = 0;
    return RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

// A value that is there but cannot be used (too long, of another type,
// or an empty file name) is replaced by its default, in the registry too,
// so that it is traced once and the other settings stay. A missing value
// still fails: that is a first start, which writes every default.
void ReplaceByDefault(HKEY settings, LPCWSTR name, bool written) {
    char text[128];
    std::snprintf(text, sizeof(text), "reg:%ls cannot be used, default %s", name, written ? "written" : "used");
    FixoraTrace(text);
    if (written) RegFlushKey(settings);
}

bool LoadString(HKEY settings, LPCWSTR name, WCHAR* dest, size_t units, LPCWSTR fallback, bool emptyUnusable = false) {
    if (ReadString(settings, name, dest, units) && !(emptyUnusable && dest[0] == L'\0')) return true;
    if (!ValueExists(settings, name)) return false;
    bool written = WriteString(settings, name, fallback);
    wcsncpy(dest, fallback, units);
    dest[units - 1] = L'\0';
    ReplaceByDefault(settings, name, written);
    return true;
}

bool LoadDword(HKEY settings, LPCWSTR name, DWORD* dest, DWORD fallback) {
    if (ReadDword(settings, name, dest)) return true;
    if (!ValueExists(settings, name)) return false;
    bool written = WriteDword(settings, name, fallback);
    *dest = fallback;
    ReplaceByDefault(settings, name, written);
    return true;
}

bool LoadLong(HKEY settings, LPCWSTR name, LONG* dest, LONG fallback) {
    DWORD value = 0;
    if (!LoadDword(settings, name, &value, static_cast<DWORD>(fallback))) return false;
    *dest = static_cast<LONG>(value);
    return true;
}

// The zones that exist lie within 14 hours of UTC.
constexpr LONG kMaxBiasMinutes = 14 * 60;

}  // namespace

bool SettingsStore::Load() {
    HKEY settings = OpenKey(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY);
    if (settings == nullptr) return false;

    AppSettings& s = g_appSettings;
    WCHAR authname[16];
    EncodeAccountText(L"VessikGPSAid", authname, 16);
    bool ok = LoadString(settings, L"EEFile", s.EEFile, 24, L"packedEphemeris.ee", true) &&
              LoadString(settings, L"path", s.path, 80, L"/clm/") && LoadDword(settings, L"auto", &s.autoUpdate, 0) &&
              LoadDword(settings, L"remind", &s.remind, 0) && LoadDword(settings, L"actSync", &s.actSync, 0) &&
              LoadLong(settings, L"curRegion", &s.curRegion, 0) && LoadLong(settings, L"curIP", &s.curIP, 0);
    if (ok && !LoadDword(settings, L"ExpiredTime", &s.ExpiredTime, 4320)) {
        s.ExpiredTime = 4320;
        ok = false;
    }
    ok = ok && LoadString(settings, L"INIFile", s.INIFile, 40, L"CLM_SITE_LIST_UPDATE.INI") &&
         LoadString(settings, L"region", s.region, 8, L"US") &&
         LoadString(settings, L"INIDate", s.INIDate, 16, L"20060531") &&
         LoadString(settings, L"authname", s.authname, 16, authname) &&
         LoadString(settings, L"folder", s.folder, 64, L"\\Windows\\");
    if (ok) {
        DecodeAccountText(s.authname, 16);
        WCHAR password[16];
        WCHAR pwd[16];
        ReadProvisionedPassword(password, 16);
        EncodeAccountText(password, pwd, 16);
        SecureZero(password, sizeof(password));
        ok = LoadString(settings, L"pwd", s.pwd, 16, pwd);
        SecureZero(pwd, sizeof(pwd));
        if (ok) DecodeAccountText(s.pwd, 16);
    }
    if (ok && !ReadEntry(settings, s.curRegion, s.curIP)) {
        // The entries were rebuilt under a stale selection: fall back to
        // the first entry and keep the user's options rather than failing.
        ok = (s.curRegion != 0 || s.curIP != 0) && ReadEntry(settings, 0, 0);
        if (ok) {
            s.curRegion = 0;
            s.curIP = 0;
            WriteDword(settings, L"curRegion", 0);
            WriteDword(settings, L"curIP", 0);
            RegFlushKey(settings);
        }
    }
    if (ok) {
        LONG bias = 0;
        if (!ReadLong(settings, L"Bias", &bias))
            FixoraTrace("reg:Bias Fail in reading!");
        else if (bias < -kMaxBiasMinutes || bias > kMaxBiasMinutes)
            FixoraTrace("reg:Bias out of range, not applied");
        else
            s.Bias = bias;
    }
    Close(settings);
    return ok;
}

bool SettingsStore::WriteDefaults() {
    HKEY vessik = CreateKey(HKEY_LOCAL_MACHINE, kVessikKey);
    HKEY settings = vessik ? CreateKey(vessik, kFixoraSubKey) : nullptr;
    HKEY regionKey = nullptr;
    HKEY entryKey = nullptr;

    bool ok = settings != nullptr;
    if (ok) {
        WCHAR authname[16];
        WCHAR pwd[16];
        WCHAR password[16];
        // The provisioned password arrives decoded and is encoded again for the settings key; with
        // none provisioned, an empty string is stored. The plain copy is cleared once encoded.
        ReadProvisionedPassword(password, 16);
        EncodeAccountText(L"VessikGPSAid", authname, 16);
        EncodeAccountText(password, pwd, 16);
        SecureZero(password, sizeof(password));
        ok = WriteString(settings, L"EEFile", L"packedEphemeris.ee") && WriteString(settings, L"path", L"/clm/") &&
             WriteString(settings, L"INIFile", L"CLM_SITE_LIST_UPDATE.INI") &&
             WriteString(settings, L"region", L"US") && WriteString(settings, L"INIDate", L"20060531") &&
             WriteDword(settings, L"remind", 0) && WriteDword(settings, L"auto", 0) &&
             WriteDword(settings, L"actSync", 0) && WriteDword(settings, L"curRegion", 0) &&
             WriteDword(settings, L"curIP", 0) && WriteDword(settings, L"ExpiredTime", 4320) &&
             WriteString(settings, L"authname", authname) && WriteString(settings, L"pwd", pwd);
        SecureZero(pwd, sizeof(pwd));
    }
    if (ok) {
        // Entry 0\0 is the one selected by the curRegion and curIP zeros written above, so they
        // must stay in step.
        regionKey = CreateKey(settings, L"0");
        entryKey = regionKey ? CreateKey(regionKey, L"0") : nullptr;
        WCHAR host[64];
        ReadProvisionedServerHost(host, 64);
        ok = entryKey != nullptr && WriteString(entryKey, L"IP", host) && WriteDword(entryKey, L"port", kDefaultPort);
    }
    if (ok) RegisterService();

    FlushAndClose(entryKey);
    FlushAndClose(regionKey);
    FlushAndClose(settings);
    Close(vessik);
    return true;
}

// Missing keys are created, but only these six values are written; the account and the file names
// stay as stored.
void SettingsStore::SaveOptions() {
    HKEY vessik = OpenKey(HKEY_LOCAL_MACHINE, kVessikKey);
    if (vessik == nullptr) vessik = CreateKey(HKEY_LOCAL_MACHINE, kVessikKey);
    if (vessik == nullptr) return;
    HKEY settings = OpenKey(vessik, kFixoraSubKey);
    if (settings == nullptr) settings = CreateKey(vessik, kFixoraSubKey);
    if (settings == nullptr) {
        Close(vessik);
        return;
    }
    const AppSettings& s = g_appSettings;
    (void)(WriteDword(settings, L"remind", s.remind) && WriteDword(settings, L"auto", s.autoUpdate) &&
           WriteDword(settings, L"actSync", s.actSync) &&
           WriteDword(settings, L"curRegion", static_cast<DWORD>(s.curRegion)) &&
           WriteDword(settings, L"curIP", static_cast<DWORD>(s.curIP)) &&
           WriteDword(settings, L"Bias", static_cast<DWORD>(s.Bias)));
    FlushAndClose(settings);
    Close(vessik);
}

// Steps to the next server of the region, then to server 0 of the next region, then back to 0\0.
// With servers 0 and 1 in region 0 and server 0 in region 1, the order is 0\0, 0\1, 1\0, 0\0.
// After a step, true means the round is complete.
bool SettingsStore::NextServer() {
    AppSettings& s = g_appSettings;
    const long region = s.curRegion;
    const long server = s.curIP;
    HKEY settings = OpenKey(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY);
    HKEY regionKey = settings ? OpenNumberedKey(settings, region) : nullptr;
    if (regionKey != nullptr) {
        long newRegion = 0;
        long newServer = 0;
        // Only the next number is tried, so servers must be numbered without gaps: a missing key
        // hides those after it.
        if (HasNumberedSubkey(regionKey, server + 1)) {
            newRegion = region;
            newServer = server + 1;
        } else {
            HKEY nextRegion = OpenNumberedKey(settings, region + 1);
            if (nextRegion != nullptr && HasNumberedSubkey(nextRegion, 0)) newRegion = region + 1;
            Close(nextRegion);
        }
        Close(regionKey);
        // ReadEntry puts the new address in the record first; if the entry cannot be read, the
        // selection and the address both stay as they were.
        if (ReadEntry(settings, newRegion, newServer)) {
            if (WriteDword(settings, L"curRegion", static_cast<DWORD>(newRegion))) s.curRegion = newRegion;
            if (WriteDword(settings, L"curIP", static_cast<DWORD>(newServer))) s.curIP = newServer;
            RegFlushKey(settings);
        }
    }
    Close(settings);
    return s.curRegion == 0 && s.curIP == 0;
}

LONG SettingsStore::ReadNotifyID() {
    HKEY settings = OpenKey(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY);
    if (settings == nullptr) return -1;
    LONG id = -1;
    if (!ReadLong(settings, L"NotifyID", &id)) id = -1;
    Close(settings);
    return id;
}

// Removes the stored region keys, so the caller must add the new entries with SetServer
// afterwards. The date is written first: if that fails, no entry has been touched.
bool SettingsStore::SetSiteListDate(LPCWSTR date) {
    HKEY settings = OpenKey(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY);
    if (settings == nullptr) return false;
    if (!WriteString(settings, L"INIDate", date)) {
        FlushAndClose(settings);
        return false;
    }
    for (int region = 0; region < kMaxRegionKeys; ++region) {
        WCHAR name[16];
        swprintf(name, 16, L"%d", region);
        RegDeleteKeyW(settings, name);
    }
    FlushAndClose(settings);
    wcsncpy(g_appSettings.INIDate, date, 16);
    g_appSettings.INIDate[15] = L'\0';
    return true;
}

// Creates each missing level, as needed after SetSiteListDate, and overwrites an entry that
// exists. The port is always kDefaultPort, since the caller gives only a host. Number servers from
// 0 without gaps, or NextServer will not reach them.
bool SettingsStore::SetServer(int region, int server, LPCWSTR host) {
    HKEY vessik = CreateKey(HKEY_LOCAL_MACHINE, kVessikKey);
    HKEY settings = vessik ? CreateKey(vessik, kFixoraSubKey) : nullptr;
    HKEY regionKey = settings ? CreateNumberedKey(settings, region) : nullptr;
    HKEY entryKey = regionKey ? CreateNumberedKey(regionKey, server) : nullptr;
    bool ok = entryKey != nullptr && WriteString(entryKey, L"IP", host) && WriteDword(entryKey, L"port", kDefaultPort);
    FlushAndClose(entryKey);
    FlushAndClose(regionKey);
    Close(settings);
    Close(vessik);
    return ok;
}

// Changes the stored code but not g_appSettings.region; ApplySiteList finds the difference and
// takes the stored one over.
void SettingsStore::SetRegion(LPCWSTR code) {
    HKEY settings = CreateKey(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY);
    if (settings == nullptr) return;
    WriteString(settings, L"region", code);
    FlushAndClose(settings);
}

// The notification class is written only after all the service values went in, and a failure in
// either part is not reported to the caller.
void SettingsStore::RegisterService() {
    HKEY services = CreateKey(HKEY_LOCAL_MACHINE, L"\\Services");
    HKEY service = services ? CreateKey(services, L"Fixora") : nullptr;
    bool ok = service != nullptr && WriteString(service, L"Dll", L"Corvel.dll") && WriteDword(service, L"Order", 9) &&
              WriteDword(service, L"Keep", 1) && WriteString(service, L"Prefix", L"CVL") &&
              WriteDword(service, L"Index", 0) && WriteDword(service, L"Context", 0) &&
              WriteString(service, L"DisplayName", L"Fixora app service") &&
              WriteString(service, L"Description", L"dll for icon in TodayScreen");
    // Closed without a flush: the caller flushes next, and a flush makes
    // every write of this process durable, these included.
    Close(service);
    Close(services);
    if (!ok) return;

    HKEY notifications = CreateKey(HKEY_CURRENT_USER, L"\\ControlPanel\\Notifications");
    HKEY cls = notifications ? CreateKey(notifications, FIXORA_NOTIFICATION_CLASS) : nullptr;
    if (cls != nullptr) {
        (void)(WriteString(cls, L"", L"Fixora") && WriteString(cls, L"Wave", L"Alarm1") &&
               WriteDword(cls, L"Duration", 5) && WriteDword(cls, L"Options", 15));
    }
    Close(cls);
    Close(notifications);
}
