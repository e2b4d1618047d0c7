// Delivering a user's choice on a notification to its sink window, as
// the platform's bubble does.
#include <algorithm>

#include "device.h"
#include "device_tray.h"
#include "winbase.h"
#include "tray_internal.h"

namespace {

// Long enough for a sink that does real work, short enough that a tool
// never hangs on a sink that does not answer.
constexpr UINT kSendTimeoutMs = 10000;

// Returns false itself, so a sender can set the message and fail in one return statement. A null
// error means the caller wants no text.
bool SinkGone(std::string* error) {
    if (error != nullptr) *error = "the notification's sink window is gone";
    return false;
}

// Sends the choice as WM_NOTIFY, with the notification's id as wParam, and waits for the sink to
// handle it. pszLink borrows the buffer of text, so text has to stay alive until the send returns.
bool SendLink(const device::tray::Notification& n, const std::wstring& text, std::string* error) {
    NMSHN nm{};
    nm.hdr.hwndFrom = nullptr;
    nm.hdr.idFrom = n.id;
    nm.hdr.code = SHNN_LINKSEL;
    nm.lParam = n.lParam;
    nm.pszLink = text.c_str();
    DWORD_PTR result = 0;
    // The window can still vanish between this check and the send, so a failed send that is not a
    // timeout gives the same error.
    if (!IsWindow(n.sink)) return SinkGone(error);
    if (!SendMessageTimeoutW(n.sink, WM_NOTIFY, n.id, reinterpret_cast<LPARAM>(&nm), SMTO_NORMAL, kSendTimeoutMs,
                             &result)) {
        if (GetLastError() == ERROR_TIMEOUT) {
            if (error != nullptr) *error = "the sink window did not answer";
            return false;
        }
        return SinkGone(error);
    }
    return true;
}

// The command goes in the low word of wParam with a high word and an lParam of 0, which is how
// WM_COMMAND reports a menu choice.
bool SendCommand(const device::tray::Notification& n, UINT command, std::string* error) {
    DWORD_PTR result = 0;
    if (!IsWindow(n.sink)) return SinkGone(error);
    if (!SendMessageTimeoutW(n.sink, WM_COMMAND, MAKEWPARAM(command, 0), 0, SMTO_NORMAL, kSendTimeoutMs, &result)) {
        if (GetLastError() == ERROR_TIMEOUT) {
            if (error != nullptr) *error = "the sink window did not answer";
            return false;
        }
        return SinkGone(error);
    }
    return true;
}

// The first entry for the command wins. A command without an entry counts as one that dismisses
// the notification.
DWORD FlagsOf(const device::tray::Notification& n, UINT command) {
    for (const auto& c : n.commandFlags)
        if (c.command == command) return c.flags;
    return NOTIF_SOFTKEY_FLAGS_DISMISS;
}

// Searches depth first. A popup's own id is not compared, only what lies below it, and separators
// are skipped so that a separator with id 0 does not pass for command 0.
bool InMenu(const device::user::MenuNode& node, UINT command) {
    for (const auto& it : node.items) {
        if (it.popup) {
            if (InMenu(it, command)) return true;
        } else if (!it.separator && it.id == command) {
            return true;
        }
    }
    return false;
}

// A link "cmd:N" names a command of the sink, as on the platform.
bool LinkCommand(const std::wstring& link, UINT* command) {
    if (link.size() < 5 || link.size() > 9 || link.compare(0, 4, L"cmd:") != 0) return false;
    unsigned long v = 0;
    for (size_t i = 4; i < link.size(); ++i) {
        if (link[i] < L'0' || link[i] > L'9') return false;
        v = v * 10 + static_cast<unsigned long>(link[i] - L'0');
    }
    if (v > 0xFFFF) return false;
    *command = static_cast<UINT>(v);
    return true;
}

// Called once the sink has answered, so a failed send leaves the notification as it was. STAYOPEN
// alone decides here: flags of 0 dismiss too. The result of Dismiss is dropped, and the choice
// still counts as delivered.
void AfterChoice(const device::tray::Notification& n, DWORD flags) {
    if (!(flags & NOTIF_SOFTKEY_FLAGS_STAYOPEN)) tray::Dismiss(n);
}

}  // namespace

namespace device::tray {

// With SHNF_HASMENU the soft keys are the first top-level items of the menu; otherwise they come
// from the stored softKeys. A view with present false stands for an index out of range, a missing
// item or a separator.
SoftKeyView SoftKeyOf(const Notification& n, int index) {
    SoftKeyView v;
    if (index < 0 || index >= NOTIF_NUM_SOFTKEYS) return v;
    if (n.flags & SHNF_HASMENU) {
        if (static_cast<size_t>(index) >= n.menu.items.size()) return v;
        const auto& it = n.menu.items[static_cast<size_t>(index)];
        if (it.separator) return v;
        v.present = true;
        v.title = it.text;
        v.opensMenu = it.popup;
        if (!it.popup) {
            v.command = it.id;
            v.flags = FlagsOf(n, it.id);
        }
        return v;
    }
    const SoftKey& sk = n.softKeys[index];
    if (sk.title.empty() && sk.command == 0) return v;
    // A hidden key still gets its title, command and flags filled in, so callers have to test
    // present first.
    v.present = !(sk.flags & NOTIF_SOFTKEY_FLAGS_HIDE);
    v.title = sk.title;
    v.command = sk.command;
    v.flags = sk.flags;
    return v;
}

bool ChooseLink(const Notification& n, const std::wstring& text, std::string* error) {
    HtmlChoices c = ParseHtml(n.html);
    bool offered = std::find(c.links.begin(), c.links.end(), text) != c.links.end() ||
                   std::find(c.formChoices.begin(), c.formChoices.end(), text) != c.formChoices.end();
    if (!offered) {
        if (error != nullptr) *error = "the notification offers no link or form choice '" + ToUtf8(text) + "'";
        return false;
    }
    UINT command = 0;
    if (LinkCommand(text, &command)) return SendCommand(n, command, error);
    return SendLink(n, text, error);
}

bool ChooseCommand(const Notification& n, UINT command, std::string* error) {
    bool offered = InMenu(n.menu, command);
    for (int i = 0; i < NOTIF_NUM_SOFTKEYS && !offered; ++i) {
        SoftKeyView v = SoftKeyOf(n, i);
        offered = v.present && !v.opensMenu && v.command == command;
    }
    if (!offered) {
        if (error != nullptr) *error = "the notification offers no command " + std::to_string(command);
        return false;
    }
    DWORD flags = FlagsOf(n, command);
    // Without a menu the flags belong to the soft key that carries the command, so they replace
    // what FlagsOf returned.
    if (!(n.flags & SHNF_HASMENU))
        for (const auto& sk : n.softKeys)
            if (sk.command == command) flags = sk.flags;
    if (!SendCommand(n, command, error)) return false;
    AfterChoice(n, flags);
    return true;
}

bool ChooseSoftKey(const Notification& n, int index, std::string* error) {
    SoftKeyView v = SoftKeyOf(n, index);
    const char* side = index == 0 ? "left" : "right";
    if (!v.present) {
        if (error != nullptr) *error = std::string("the notification has no ") + side + " soft key";
        return false;
    }
    if (v.opensMenu) {
        if (error != nullptr)
            *error = std::string("the ") + side + " soft key opens the menu; choose one of its commands";
        return false;
    }
    if (v.flags & NOTIF_SOFTKEY_FLAGS_DISABLED) {
        if (error != nullptr) *error = std::string("the ") + side + " soft key is disabled";
        return false;
    }
    if (v.flags & NOTIF_SOFTKEY_FLAGS_SUBMIT_FORM) {
        HtmlDocument doc = ReadHtml(n.html);
        if (doc.forms.empty()) {
            if (error != nullptr) *error = "the soft key submits a form, but the notification has none";
            return false;
        }
        BubbleState state = GetBubbleState(n);
        if (!SendLink(
                n, FormSubmission(doc.forms.front(), state.picks.empty() ? std::vector<size_t>() : state.picks.front()),
                error))
            return false;
    } else if (!SendCommand(n, v.command, error)) {
        return false;
    }
    AfterChoice(n, v.flags);
    return true;
}

}  // namespace device::tray
