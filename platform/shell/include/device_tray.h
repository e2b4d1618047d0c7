// The device's notification tray as tools and the screen see it, and the
// delivery of a user's choice to a notification's sink window. Not
// platform calls; the system's code never includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aygshell.h"
#include "device_user.h"

namespace device::tray {

struct SoftKey {
    std::wstring title;
    UINT command = 0;
    DWORD flags = 0;
};

struct CommandFlags {
    UINT command = 0;
    DWORD flags = 0;
};

struct Notification {
    std::wstring clsid;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}", lower case
    DWORD id = 0;
    DWORD priority = 0;
    DWORD duration = 0;
    DWORD flags = 0;
    HWND sink = nullptr;
    std::wstring html;
    std::wstring title;
    LPARAM lParam = 0;
    std::wstring iconFile;  // device path, empty when the icon names none
    UINT iconId = 0;
    bool hasIcon = false;
    SoftKey softKeys[NOTIF_NUM_SOFTKEYS];  // without SHNF_HASMENU
    device::user::MenuNode menu;           // with SHNF_HASMENU
    std::vector<CommandFlags> commandFlags;
    std::wstring todaySK;
    std::wstring todayExec;
    DWORD ownerPid = 0;
    uint64_t addedMs = 0;  // host clock, milliseconds since the epoch
    bool dismissed = false;
    bool bubbleVisible = false;  // not dismissed, not straight to tray, within its duration
};

std::vector<Notification> List();
// Empties the tray, as a boot does: what was raised before has lost its
// sink. False when the tray cannot be written.
bool Clear();
// "ID" alone, or "{clsid}:ID"; fails when an ID alone names several.
bool Find(const std::string& which, Notification* out, std::string* error);

std::wstring ClsidToString(const CLSID& clsid);

// What a notification's HTML offers: the targets of its links, and the
// texts its form submits (the defaults, then each radio choice and each
// submit button).
struct HtmlChoices {
    std::vector<std::wstring> links;
    std::vector<std::wstring> formChoices;
    bool hasForm = false;
    std::wstring defaultSubmission;
};
HtmlChoices ParseHtml(const std::wstring& html);

// The soft key at index 0 (left) or 1 (right): its label, command and
// flags; opensMenu when it opens the notification's menu.
struct SoftKeyView {
    bool present = false;
    std::wstring title;
    UINT command = 0;
    DWORD flags = 0;
    bool opensMenu = false;
};
SoftKeyView SoftKeyOf(const Notification& n, int index);

// Deliver a choice as the platform does and dismiss the bubble unless the
// choice keeps it open. Failures (no such link or command, the sink's
// process gone) come back with a reason.
bool ChooseLink(const Notification& n, const std::wstring& text, std::string* error);
bool ChooseCommand(const Notification& n, UINT command, std::string* error);
bool ChooseSoftKey(const Notification& n, int index, std::string* error);

}  // namespace device::tray
