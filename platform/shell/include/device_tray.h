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

// A notification's HTML as its bubble shows it, in document order: the
// words of its text (each knowing whether space went before it, whether
// it is bold and which link it belongs to), line and paragraph breaks,
// and the radio buttons of its forms.
struct HtmlRun {
    enum Kind { Word, Break, Paragraph, Radio };
    Kind kind = Word;
    std::wstring text;   // Word
    bool space = false;  // Word: white space went before it
    bool bold = false;
    int link = -1;    // Word: index into HtmlDocument::links, -1 outside a link
    int form = -1;    // Radio: index into HtmlDocument::forms
    int field = -1;   // Radio: index into the form's fields
    int option = -1;  // Radio: index into the field's options
};
struct HtmlField {
    std::wstring name;
    std::vector<std::wstring> options;  // radio values or list options
    size_t chosen = 0;                  // the default option; options.size() when none
    std::wstring value;                 // text, hidden, checked box
    bool multi = false;                 // radio group or list
    bool include = true;
};
struct HtmlForm {
    std::wstring action;
    std::vector<HtmlField> fields;
    std::vector<std::pair<std::wstring, std::wstring>> submits;  // name, value
};
struct HtmlDocument {
    std::vector<HtmlRun> runs;
    std::vector<std::wstring> links;  // one target for each <a href>
    std::vector<HtmlForm> forms;
};
HtmlDocument ReadHtml(const std::wstring& html);
// The text a form submits when each field i has option picks[i] (a pick
// past the field's options, or no pick, keeps its default).
std::wstring FormSubmission(const HtmlForm& form, const std::vector<size_t>& picks);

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

// What the user has done in a notification's bubble so far. The tray
// keeps it, so that every process shows and submits the same; a
// notification added again starts afresh.
struct BubbleState {
    std::vector<std::vector<size_t>> picks;  // [form][field]: the option checked; none kept: the default
    int focus = -1;                          // the choice the keys have reached; -1: none yet
    int menu = -1;                           // the soft key whose menu is open; -1: none
    int hot = -1;                            // the item of that menu the keys have reached
    int pressed = -1;                        // what the stylus went down on; -1: nothing of the bubble
};
BubbleState GetBubbleState(const Notification& n);
bool SetBubbleState(const Notification& n, const BubbleState& state);

// Deliver a choice as the platform does and dismiss the bubble unless the
// choice keeps it open: a link "cmd:N" as the command N, another link as
// its text; a soft key that submits the form sends what the bubble's
// checked choices make. Failures (no such link or command, the sink's
// process gone) come back with a reason.
bool ChooseLink(const Notification& n, const std::wstring& text, std::string* error);
bool ChooseCommand(const Notification& n, UINT command, std::string* error);
bool ChooseSoftKey(const Notification& n, int index, std::string* error);

}  // namespace device::tray
