// Registry operations on the settings record. Stateless: callers create one
// for a single use and delete it afterwards.
#pragma once

#include <windows.h>

class SettingsStore {
public:
    // Reads every value into g_appSettings; false at the first missing or
    // too long value.
    bool Load();
    // Creates the key with the first-run defaults and registers the service.
    // Always true.
    bool WriteDefaults();
    // Writes remind, auto, actSync, curRegion, curIP and Bias from the record.
    void SaveOptions();
    // Selects the next server entry; true when the selection is entry 0\0.
    bool NextServer();
    // NotifyID, or -1 when it cannot be read.
    LONG ReadNotifyID();
    // Stores INIDate and deletes every server entry.
    bool SetSiteListDate(LPCWSTR date);
    // Stores entry region\server with IP = host and port 80.
    bool SetServer(int region, int server, LPCWSTR host);
    // Stores the region code in the registry (the record is not changed).
    void SetRegion(LPCWSTR code);
    // Registers the service and its notification class.
    void RegisterService();
};

// Encoding of authname and pwd in the registry: each UTF-16 code unit
// shifted by this offset, wrapping at 16 bits (a character beyond U+FFFF
// is two units). Encoded text holds one unit per WCHAR, at most units - 1
// of them; a character that would not fit whole is left out.
constexpr WORD kAccountEncodingOffset = 0x0D;
void EncodeAccountText(const WCHAR* plain, WCHAR* encoded, size_t units);
// Decodes in place, as read back from the registry; text has room for
// units WCHARs.
void DecodeAccountText(WCHAR* text, size_t units);
