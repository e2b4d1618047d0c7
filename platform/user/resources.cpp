// Resource modules (the XML format of device_res.h), their loader, and
// LoadStringW, LoadMenuW and LoadIconW.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>

#include <pugixml.hpp>

#include "device.h"
#include "device_res.h"
#include "menu_internal.h"

namespace {

using device::res::DialogItem;
using device::res::DialogTemplate;
using device::res::ImageInfo;
using device::res::MenuBarTemplate;
using user::MenuNode;

struct Module {
    // Set on the finished Module by ParseText; ModulePath returns a copy of it.
    std::wstring path;  // device path
    // ReadModule fills this in after parsing. It stays empty for the module ParseModule builds,
    // which goes into no cache.
    std::string host;   // the file it was read from: the cache's key
    // Each table is keyed by resource id, 0 to 0xFFFF. Parser::Load fills them and later code only
    // reads them, so pointers to their entries stay good as long as the Module lives.
    std::map<UINT, std::wstring> strings;
    std::map<UINT, MenuNode> menus;
    std::map<UINT, MenuBarTemplate> menuBars;
    std::map<UINT, DialogTemplate> dialogs;
    std::map<UINT, ImageInfo> icons;
    std::map<UINT, ImageInfo> bitmaps;
};

// Guards the language, the caches, the handle and icon tables and their counters. Functions ending
// in Locked expect the caller to hold it. It is not recursive, so code under the lock must call
// LookupLocked and not FindString or another public function that locks again.
std::mutex g_resMutex;
// The middle part of a localized module's file name: with "0409", app.exe has its strings looked
// for in app.0409.xml before app.xml.
std::wstring g_language = L"0409";
// Modules loaded, by the host file they came from, so that a process that
// moves to another device root reads that device's modules: kept for the
// life of the process (LoadStringW with cchBufferMax 0 hands out pointers
// into them).
std::map<std::string, std::shared_ptr<Module>>& ByPath() {
    // Allocated with new and never deleted, so no destructor runs at exit and threads that still
    // look up resources then do not meet a destroyed map. The other tables below are held the same
    // way.
    static auto* m = new std::map<std::string, std::shared_ptr<Module>>();
    return *m;
}
// What a value handed out by LoadModule stands for; the entry goes away when the last reference is
// freed.
struct Handle {
    std::shared_ptr<Module> module;
    // Raised by each LoadModule of the same host file and lowered by FreeModule, so the two calls
    // must be paired.
    int refs = 0;
};
std::map<uintptr_t, Handle>& Handles() {
    static auto* m = new std::map<uintptr_t, Handle>();
    return *m;
}
// Handles of LoadModule are never addresses; they lie in a range of their own.
uintptr_t g_nextHandle = 0x7E500000;

struct Icon {
    // A copy, so IconOf can answer from the handle alone without looking up the module again.
    ImageInfo info;
    std::wstring module;
};
std::map<uintptr_t, Icon>& Icons() {
    static auto* m = new std::map<uintptr_t, Icon>();
    return *m;
}
// Host file and icon id to the handle already given out. The key is the file and not the module
// handle, so an icon reached through different handles of one file is still one HICON.
std::map<std::pair<std::string, UINT>, uintptr_t>& SharedIcons() {
    static auto* m = new std::map<std::pair<std::string, UINT>, uintptr_t>();
    return *m;
}
// Raised by 4 before use, so the first icon handle is 0x1C000004. Values are not reused, as icons
// are never removed.
uintptr_t g_nextIcon = 0x1C000000;

// --- Parsing ---

struct Symbol {
    const char* name;
    DWORD value;
};

// Searched by exact, case-sensitive name; a style that is not listed can still be given as a
// number. Values are joined with OR, so two names from a numbered group give a third one:
// SS_CENTER (1) with SS_RIGHT (2) makes 3, which is SS_ICON.
const Symbol kStyles[] = {
    {"WS_OVERLAPPED", WS_OVERLAPPED},
    {"WS_POPUP", WS_POPUP},
    {"WS_CHILD", WS_CHILD},
    {"WS_MINIMIZE", WS_MINIMIZE},
    {"WS_VISIBLE", WS_VISIBLE},
    {"WS_DISABLED", WS_DISABLED},
    {"WS_CLIPSIBLINGS", WS_CLIPSIBLINGS},
    {"WS_CLIPCHILDREN", WS_CLIPCHILDREN},
    {"WS_MAXIMIZE", WS_MAXIMIZE},
    {"WS_CAPTION", WS_CAPTION},
    {"WS_BORDER", WS_BORDER},
    {"WS_DLGFRAME", WS_DLGFRAME},
    {"WS_VSCROLL", WS_VSCROLL},
    {"WS_HSCROLL", WS_HSCROLL},
    {"WS_SYSMENU", WS_SYSMENU},
    {"WS_THICKFRAME", WS_THICKFRAME},
    {"WS_GROUP", WS_GROUP},
    {"WS_TABSTOP", WS_TABSTOP},
    {"WS_EX_DLGMODALFRAME", WS_EX_DLGMODALFRAME},
    {"WS_EX_NOPARENTNOTIFY", WS_EX_NOPARENTNOTIFY},
    {"WS_EX_TOPMOST", WS_EX_TOPMOST},
    {"WS_EX_TRANSPARENT", WS_EX_TRANSPARENT},
    {"WS_EX_TOOLWINDOW", WS_EX_TOOLWINDOW},
    {"WS_EX_WINDOWEDGE", WS_EX_WINDOWEDGE},
    {"WS_EX_CLIENTEDGE", WS_EX_CLIENTEDGE},
    {"WS_EX_CONTEXTHELP", WS_EX_CONTEXTHELP},
    {"WS_EX_STATICEDGE", WS_EX_STATICEDGE},
    {"WS_EX_CONTROLPARENT", WS_EX_CONTROLPARENT},
    {"WS_EX_NOACTIVATE", WS_EX_NOACTIVATE},
    {"DS_ABSALIGN", DS_ABSALIGN},
    {"DS_SYSMODAL", DS_SYSMODAL},
    {"DS_LOCALEDIT", DS_LOCALEDIT},
    {"DS_SETFONT", DS_SETFONT},
    {"DS_MODALFRAME", DS_MODALFRAME},
    {"DS_NOIDLEMSG", DS_NOIDLEMSG},
    {"DS_SETFOREGROUND", DS_SETFOREGROUND},
    {"DS_CONTROL", DS_CONTROL},
    {"DS_CENTER", DS_CENTER},
    {"BS_PUSHBUTTON", BS_PUSHBUTTON},
    {"BS_DEFPUSHBUTTON", BS_DEFPUSHBUTTON},
    {"BS_CHECKBOX", BS_CHECKBOX},
    {"BS_AUTOCHECKBOX", BS_AUTOCHECKBOX},
    {"BS_RADIOBUTTON", BS_RADIOBUTTON},
    {"BS_3STATE", BS_3STATE},
    {"BS_AUTO3STATE", BS_AUTO3STATE},
    {"BS_GROUPBOX", BS_GROUPBOX},
    {"BS_AUTORADIOBUTTON", BS_AUTORADIOBUTTON},
    {"BS_OWNERDRAW", BS_OWNERDRAW},
    {"BS_LEFTTEXT", BS_LEFTTEXT},
    {"BS_LEFT", BS_LEFT},
    {"BS_RIGHT", BS_RIGHT},
    {"BS_CENTER", BS_CENTER},
    {"BS_MULTILINE", BS_MULTILINE},
    {"BS_NOTIFY", BS_NOTIFY},
    {"SS_LEFT", SS_LEFT},
    {"SS_CENTER", SS_CENTER},
    {"SS_RIGHT", SS_RIGHT},
    {"SS_ICON", SS_ICON},
    {"SS_BLACKRECT", SS_BLACKRECT},
    {"SS_WHITERECT", SS_WHITERECT},
    {"SS_BITMAP", SS_BITMAP},
    {"SS_LEFTNOWORDWRAP", SS_LEFTNOWORDWRAP},
    {"SS_NOPREFIX", SS_NOPREFIX},
    {"SS_NOTIFY", SS_NOTIFY},
    {"SS_CENTERIMAGE", SS_CENTERIMAGE},
    {"ES_LEFT", ES_LEFT},
    {"ES_CENTER", ES_CENTER},
    {"ES_RIGHT", ES_RIGHT},
    {"ES_MULTILINE", ES_MULTILINE},
    {"ES_AUTOHSCROLL", ES_AUTOHSCROLL},
    {"ES_READONLY", ES_READONLY},
};

// Turns the XML tree of one module into the tables of a Module. The readers return false after
// reporting the trouble, and the caller then drops that resource or control while the rest of the
// module still loads.
class Parser {
public:
    // The text is held by reference to count lines in reports, so it must outlive the Parser; the
    // path is copied.
    Parser(const std::wstring& path, const std::string& text) : path_(path), text_(text) {}

    void Report(const pugi::xml_node& node, const std::string& what) const {
        if (quiet_) return;
        size_t offset = static_cast<size_t>(std::max<ptrdiff_t>(node.offset_debug(), 0));
        size_t line =
            1 + static_cast<size_t>(std::count(text_.begin(), text_.begin() + std::min(offset, text_.size()), '\n'));
        std::wstring msg = L"resources: " + path_ + L":" + std::to_wstring(line) + L": " + device::FromUtf8(what);
        OutputDebugStringW(msg.c_str());
    }

    // Accepts a whole number and nothing else, apart from blanks around it. Base 0 means "0x10" is
    // 16 and "010" is 8. Null, empty or overflowing input and trailing letters give false and
    // leave *out alone.
    static bool Number(const char* s, long long* out) {
        if (s == nullptr || *s == '\0') return false;
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(s, &end, 0);
        if (errno != 0 || end == s) return false;
        while (*end == ' ') ++end;
        if (*end != '\0') return false;
        *out = v;
        return true;
    }

    bool Id(const pugi::xml_node& n, const char* attr, UINT* id, bool required = true) const {
        pugi::xml_attribute a = n.attribute(attr);
        if (!a) {
            if (required) Report(n, std::string(n.name()) + " without " + attr);
            return false;
        }
        long long v;
        // Ids must fit 16 bits, because callers pass them as integer resource names, which IdOf
        // accepts only in that range.
        if (!Number(a.value(), &v) || v < 0 || v > 0xFFFF) {
            Report(n, std::string(n.name()) + ": bad " + attr + " '" + a.value() + "'");
            return false;
        }
        *id = static_cast<UINT>(v);
        return true;
    }

    // An absent attribute is no error and yields the fallback; one that is present but malformed
    // or out of range fails. The limits are those of a signed 16-bit value, the size FindResourceW
    // writes coordinates in.
    bool Int(const pugi::xml_node& n, const char* attr, int* out, int fallback) const {
        pugi::xml_attribute a = n.attribute(attr);
        if (!a) {
            *out = fallback;
            return true;
        }
        long long v;
        if (!Number(a.value(), &v) || v < -32768 || v > 32767) {
            Report(n, std::string(n.name()) + ": bad " + attr + " '" + a.value() + "'");
            return false;
        }
        *out = static_cast<int>(v);
        return true;
    }

    // Reads names and numbers joined by '|': "WS_CHILD | 0x10" gives 0x40000000 | 0x10 =
    // 0x40000010. A missing attribute reads as an empty string and gives 0 with success.
    bool Style(const pugi::xml_node& n, const char* attr, DWORD* out) const {
        *out = 0;
        const std::string s = n.attribute(attr).value();
        // With <= the loop also runs once for an empty string or after a trailing '|'. The empty
        // part is skipped, and from then lies past the end, which stops the loop.
        for (size_t from = 0; from <= s.size();) {
            size_t bar = s.find('|', from);
            if (bar == std::string::npos) bar = s.size();
            std::string part = s.substr(from, bar - from);
            from = bar + 1;
            // For a part of blanks only, find_first_not_of returns npos and this erases
            // everything; on the emptied string the next line computes npos + 1 = 0 and erases
            // nothing more.
            part.erase(0, part.find_first_not_of(" \t"));
            part.erase(part.find_last_not_of(" \t") + 1);
            if (part.empty()) continue;
            long long v;
            if (Number(part.c_str(), &v)) {
                *out |= static_cast<DWORD>(v);
                continue;
            }
            auto it = std::find_if(std::begin(kStyles), std::end(kStyles),
                                   [&](const Symbol& sym) { return part == sym.name; });
            if (it == std::end(kStyles)) {
                Report(n, std::string(n.name()) + ": unknown style '" + part + "'");
                return false;
            }
            *out |= it->value;
        }
        return true;
    }

    // Joins the text and CDATA children, since a string such as a<![CDATA[<b>]]> is held as two
    // nodes. Text inside child elements is not taken.
    static std::wstring Text(const pugi::xml_node& n) {
        std::string s;
        for (pugi::xml_node c : n.children())
            if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) s += c.value();
        return device::FromUtf8(s);
    }

    // Reads one menu level and calls itself for popups. Any bad entry fails the whole menu, up
    // through the outer levels, so Load does not keep a menu with entries missing.
    bool MenuItems(const pugi::xml_node& n, MenuNode* out, int depth) const {
        // Load starts at depth 0, so popups may nest eight deep; the limit bounds the recursion
        // whatever the file holds.
        if (depth > 8) {
            Report(n, "menu nested too deeply");
            return false;
        }
        for (pugi::xml_node c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            MenuNode item;
            std::string kind = c.name();
            std::string flags = c.attribute("flags").value();
            // Flags are found as substrings, so the words may be separated by blanks, commas or
            // '|' alike.
            if (flags.find("grayed") != std::string::npos) item.flags |= MF_GRAYED;
            if (flags.find("disabled") != std::string::npos) item.flags |= MF_DISABLED;
            if (flags.find("checked") != std::string::npos) item.flags |= MF_CHECKED;
            if (kind == "separator") {
                item.separator = true;
            } else if (kind == "item") {
                if (!Id(c, "id", &item.id)) return false;
                item.text = device::FromUtf8(c.attribute("text").value());
            } else if (kind == "popup") {
                item.popup = true;
                item.text = device::FromUtf8(c.attribute("text").value());
                if (!MenuItems(c, &item, depth + 1)) return false;
            } else {
                Report(c, "unknown menu entry <" + kind + ">");
                return false;
            }
            out->items.push_back(std::move(item));
        }
        return true;
    }

    // A bad attribute of the dialog itself rejects the dialog, while a bad control is reported and
    // left out. Controls keep their order in the file, which is also the order FindResourceW
    // writes them in.
    bool Dialog(const pugi::xml_node& n, DialogTemplate* d) const {
        if (!Id(n, "id", &d->id)) return false;
        if (!Int(n, "x", &d->x, 0) || !Int(n, "y", &d->y, 0) || !Int(n, "cx", &d->cx, 0) || !Int(n, "cy", &d->cy, 0) ||
            !Style(n, "style", &d->style) || !Style(n, "exstyle", &d->exStyle) || !Int(n, "size", &d->fontSize, 0))
            return false;
        d->caption = device::FromUtf8(n.attribute("caption").value());
        d->fontName = device::FromUtf8(n.attribute("font").value());
        for (pugi::xml_node c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            if (std::string(c.name()) != "control") {
                Report(c, std::string("unknown dialog entry <") + c.name() + ">");
                continue;
            }
            DialogItem item;
            if (!c.attribute("class") || *c.attribute("class").value() == '\0') {
                Report(c, "control without class");
                continue;
            }
            // The chain stops at the first bad attribute, so a control yields one report. A
            // control without an id gets -1, which becomes 0xFFFF in the 16-bit id field of the
            // binary template.
            if (!Int(c, "id", &item.id, -1) || !Int(c, "x", &item.x, 0) || !Int(c, "y", &item.y, 0) ||
                !Int(c, "cx", &item.cx, 0) || !Int(c, "cy", &item.cy, 0) || !Style(c, "style", &item.style) ||
                !Style(c, "exstyle", &item.exStyle))
                continue;  // the rest of the dialog still loads
            item.className = device::FromUtf8(c.attribute("class").value());
            item.text = device::FromUtf8(c.attribute("text").value());
            d->items.push_back(std::move(item));
        }
        return true;
    }

    // Records the size and file name as written, with 0 for a missing width or height; the image
    // file is not opened here.
    bool Image(const pugi::xml_node& n, ImageInfo* img) const {
        if (!Id(n, "id", &img->id)) return false;
        if (!Int(n, "width", &img->width, 0) || !Int(n, "height", &img->height, 0)) return false;
        img->file = device::FromUtf8(n.attribute("file").value());
        return true;
    }

    // Here one bad or unknown entry rejects the whole bar, unlike a dialog, which loads without
    // its bad controls.
    bool MenuBar(const pugi::xml_node& n, MenuBarTemplate* mb) const {
        if (!Id(n, "id", &mb->id)) return false;
        if (n.attribute("menu") && !Id(n, "menu", &mb->menu)) return false;
        for (pugi::xml_node c : n.children()) {
            if (c.type() != pugi::node_element) continue;
            if (std::string(c.name()) != "button") {
                Report(c, std::string("unknown menubar entry <") + c.name() + ">");
                return false;
            }
            device::res::MenuBarButton b;
            if (!Id(c, "command", &b.command)) return false;
            if (c.attribute("label") && !Id(c, "label", &b.labelString)) return false;
            // A button without a submenu gets -1, since 0 is a value the file can give.
            if (!Int(c, "submenu", &b.subMenu, -1)) return false;
            b.text = device::FromUtf8(c.attribute("text").value());
            mb->buttons.push_back(std::move(b));
        }
        return true;
    }

    // Stores a resource unless its id is taken already. emplace leaves the existing entry as it
    // was, so the first of two equal ids wins and the second is only reported.
    template <typename T>
    void Keep(std::map<UINT, T>& into, const pugi::xml_node& n, UINT id, T value) const {
        if (!into.emplace(id, std::move(value)).second)
            Report(n, std::string(n.name()) + " " + std::to_string(id) + " given twice; the first is kept");
    }

    // Goes through the direct children of the root once. Resources that fail to parse are not
    // stored, and loading itself does not fail.
    void Load(const pugi::xml_node& root, Module* m) const {
        for (pugi::xml_node n : root.children()) {
            if (n.type() != pugi::node_element) continue;
            std::string kind = n.name();
            UINT id = 0;
            if (kind == "string") {
                if (Id(n, "id", &id)) Keep(m->strings, n, id, Text(n));
            } else if (kind == "menu") {
                MenuNode menu;
                if (Id(n, "id", &id) && MenuItems(n, &menu, 0)) Keep(m->menus, n, id, std::move(menu));
            } else if (kind == "menubar") {
                MenuBarTemplate mb;
                if (MenuBar(n, &mb)) Keep(m->menuBars, n, mb.id, std::move(mb));
            } else if (kind == "dialog") {
                DialogTemplate d;
                if (Dialog(n, &d)) Keep(m->dialogs, n, d.id, std::move(d));
            } else if (kind == "icon") {
                ImageInfo img;
                if (Image(n, &img)) Keep(m->icons, n, img.id, std::move(img));
            } else if (kind == "bitmap") {
                ImageInfo img;
                if (Image(n, &img)) Keep(m->bitmaps, n, img.id, std::move(img));
            } else {
                Report(n, "unknown resource <" + kind + ">");
            }
        }
        // Menu-bar labels given by string id read the module's strings.
        for (auto& [id, mb] : m->menuBars)
            for (auto& b : mb.buttons)
                if (b.labelString != 0) {
                    // Done after the loop because a string may stand behind the menu bar in the
                    // file. A string that is found replaces the button's text attribute; otherwise
                    // the attribute stays, and FindMenuBar searches the other modules only if it
                    // is empty.
                    auto it = m->strings.find(b.labelString);
                    if (it != m->strings.end()) b.text = it->second;
                }
    }

    void Quiet() { quiet_ = true; }

private:
    std::wstring path_;
    const std::string& text_;
    bool quiet_ = false;
};

std::shared_ptr<Module> ParseText(const std::wstring& devicePath, const std::string& text, bool quiet);

// Reads and parses a module; null with the last error set when the file
// is missing or is not a resource module.
std::shared_ptr<Module> ReadModule(const std::wstring& devicePath) {
    std::string host;
    if (!device::MapPath(devicePath, &host)) return nullptr;
    // Read with plain calls: a stream's locale set-up costs more than
    // reading a module of a few kilobytes.
    int fd;
    do fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    std::string text;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    ::close(fd);
    auto m = ParseText(devicePath, text, false);
    if (m) m->host = host;
    return m;
}

// Parses a module's text; null with the last error set when it is none.
std::shared_ptr<Module> ParseText(const std::wstring& devicePath, const std::string& text, bool quiet) {
    // Lives only during this call; the Module holds its own converted strings and nothing that
    // points into the document.
    pugi::xml_document doc;
    // The text is taken as UTF-8 without guessing, so node offsets count the same bytes as text
    // and Parser::Report can turn them into lines.
    pugi::xml_parse_result r = doc.load_buffer(text.data(), text.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!r) {
        if (!quiet) {
            std::wstring msg = L"resources: " + devicePath + L": not a resource module (" +
                               device::FromUtf8(r.description()) + L" at byte " + std::to_wstring(r.offset) + L")";
            OutputDebugStringW(msg.c_str());
        }
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    pugi::xml_node root = doc.document_element();
    if (std::string(root.name()) != "resources") {
        if (!quiet)
            OutputDebugStringW((L"resources: " + devicePath + L": the root element is not <resources>").c_str());
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    auto m = std::make_shared<Module>();
    m->path = devicePath;
    Parser parser(devicePath, text);
    if (quiet) parser.Quiet();
    parser.Load(root, m.get());
    return m;
}

// Where a device path lies under the current root; "" when nowhere.
std::string HostKey(const std::wstring& devicePath) {
    std::string host;
    return device::MapPath(devicePath, &host) ? host : std::string();
}

// A module by path, loaded once; missing files are looked for again next time.
std::shared_ptr<Module> ModuleAtLocked(const std::wstring& path) {
    // The key depends on the current device root, so one device path leads to different modules
    // under different roots.
    std::string key = HostKey(path);
    if (key.empty()) return nullptr;
    auto it = ByPath().find(key);
    if (it != ByPath().end()) return it->second;
    // A missing module is normal here, for example when there is no localized one, so the error
    // ReadModule sets must not reach the program.
    DWORD saved = GetLastError();
    auto m = ReadModule(path);
    SetLastError(saved);
    if (m) ByPath()[m->host] = m;
    return m;
}

// A program's own two modules as found for its module file, device root
// and language: found once, since finding them maps two paths and every
// string, menu and dialog lookup asks. Kept only when both were there, so
// that a missing module is still looked for again next time.
struct FoundChain {
    // Compared along with the root and the language; all three must match for the chain to be used
    // again.
    std::wstring file;  // the handle's module file: a handle may be reused by another
    std::string root;
    std::wstring language;
    std::vector<std::shared_ptr<Module>> chain;
};
std::vector<FoundChain>& FoundChains() {
    static auto* v = new std::vector<FoundChain>();
    return *v;
}

// The modules a handle stands for, searched in order.
std::vector<std::shared_ptr<Module>> ChainLocked(HINSTANCE h) {
    // A handle from LoadModule means exactly that module, with no localized partner. Any other
    // value is taken as a program's module handle, whose resource files are found by the name of
    // its file.
    auto hit = Handles().find(reinterpret_cast<uintptr_t>(h));
    if (hit != Handles().end()) return {hit->second.module};
    WCHAR buf[MAX_PATH] = {0};
    DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(h), buf, MAX_PATH);
    // 0 means the call failed, and a result of MAX_PATH a name that was cut off, which would lead
    // to the wrong files.
    if (n == 0 || n >= MAX_PATH) return {};
    std::wstring file(buf, n);
    const std::string& root = device::Root();
    for (const FoundChain& f : FoundChains())
        if (f.file == file && f.root == root && f.language == g_language) return f.chain;
    // The extension is cut only if the last dot is behind the last backslash: \a\app.exe becomes
    // \a\app, while \a.b\app stays whole.
    size_t slash = file.find_last_of(L'\\');
    size_t dot = file.find_last_of(L'.');
    std::wstring base =
        (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) ? file.substr(0, dot) : file;
    std::vector<std::shared_ptr<Module>> chain;
    // The localized module goes first, so its entries win and ids it lacks fall through to the
    // plain module.
    if (auto lang = ModuleAtLocked(base + L"." + g_language + L".xml")) chain.push_back(lang);
    if (auto own = ModuleAtLocked(base + L".xml")) chain.push_back(own);
    if (chain.size() == 2) FoundChains().push_back({file, root, g_language, chain});
    return chain;
}

// Finds an id in the table that the member pointer selects, in the first module of the chain that
// has it. The pointer remains valid after the chain is gone, because the tables of handles and
// cached modules keep the module alive.
template <typename T>
const T* LookupLocked(HINSTANCE h, UINT id, std::map<UINT, T> Module::*table, std::shared_ptr<Module>* from = nullptr) {
    for (auto& m : ChainLocked(h)) {
        auto& t = (*m).*table;
        auto it = t.find(id);
        if (it != t.end()) {
            if (from != nullptr) *from = m;
            return &it->second;
        }
    }
    return nullptr;
}

// Turns an integer resource name into its id, so MAKEINTRESOURCE(151) gives 151. Null and real
// string pointers are refused, since modules name their resources by number.
bool IdOf(LPCWSTR name, UINT* id) {
    if (name == nullptr || !IS_INTRESOURCE(name)) return false;
    *id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name));
    return true;
}

}  // namespace

namespace device::res {

// Returns the existing handle with one more reference if the same host file is loaded, else reads
// the file and makes a new one. It does not look in the by-path cache, so a module that was fully
// freed is read afresh.
HINSTANCE LoadModule(const std::wstring& devicePath) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    std::string key = HostKey(devicePath);
    for (auto& [h, entry] : Handles())
        if (!key.empty() && entry.module->host == key) {
            ++entry.refs;
            return reinterpret_cast<HINSTANCE>(h);
        }
    auto m = ReadModule(devicePath);
    if (!m) return nullptr;
    // Counts upward without reusing values, so a freed handle does not come to mean another
    // module.
    g_nextHandle += 0x10;
    Handles()[g_nextHandle] = Handle{m, 1};
    return reinterpret_cast<HINSTANCE>(g_nextHandle);
}

BOOL FreeModule(HINSTANCE module) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    auto it = Handles().find(reinterpret_cast<uintptr_t>(module));
    if (it == Handles().end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (--it->second.refs == 0) {
        // Strings handed out by pointer must stay valid: the module data
        // moves to the by-path cache instead of being freed.
        auto kept = ByPath().emplace(it->second.module->host, it->second.module);
        // emplace stores nothing when the file is cached already. If that is another Module
        // object, read separately, this one must be kept elsewhere or the pointers into its
        // strings would dangle.
        if (!kept.second && kept.first->second != it->second.module) {
            static auto* retired = new std::vector<std::shared_ptr<Module>>();
            retired->push_back(it->second.module);
        }
        Handles().erase(it);
    }
    return TRUE;
}

std::wstring ModulePath(HINSTANCE module) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    auto it = Handles().find(reinterpret_cast<uintptr_t>(module));
    return it == Handles().end() ? std::wstring() : it->second.module->path;
}

// Nothing needs to be cleared: found chains are compared by language, and modules are cached by
// file. Later lookups use the new language, while strings and menus already handed out stay as
// they are.
void SetLanguage(const std::wstring& language) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    g_language = language;
}

// Copies the string while the lock is held. A null text only asks whether the string exists; the
// finders below treat a null out the same way.
bool FindString(HINSTANCE module, UINT id, std::wstring* text) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    const std::wstring* s = LookupLocked(module, id, &Module::strings);
    if (s == nullptr) return false;
    if (text != nullptr) *text = *s;
    return true;
}

bool FindDialog(HINSTANCE module, UINT id, DialogTemplate* out) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    const DialogTemplate* d = LookupLocked(module, id, &Module::dialogs);
    if (d == nullptr) return false;
    if (out != nullptr) *out = *d;
    return true;
}

bool FindMenuBar(HINSTANCE module, UINT id, MenuBarTemplate* out) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    std::shared_ptr<Module> from;
    const MenuBarTemplate* mb = LookupLocked(module, id, &Module::menuBars, &from);
    if (mb == nullptr) return false;
    // Labels are filled in on the caller's copy and not in the module, because which other modules
    // are searched depends on the handle and the language.
    if (out != nullptr) {
        *out = *mb;
        // A label missing from the bar's own module may be in the others.
        for (auto& b : out->buttons)
            if (b.labelString != 0 && b.text.empty())
                if (const std::wstring* s = LookupLocked(module, b.labelString, &Module::strings)) b.text = *s;
    }
    return true;
}

bool FindIcon(HINSTANCE module, UINT id, ImageInfo* out) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    const ImageInfo* i = LookupLocked(module, id, &Module::icons);
    if (i == nullptr) return false;
    if (out != nullptr) *out = *i;
    return true;
}

bool FindBitmap(HINSTANCE module, UINT id, ImageInfo* out) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    const ImageInfo* i = LookupLocked(module, id, &Module::bitmaps);
    if (i == nullptr) return false;
    if (out != nullptr) *out = *i;
    return true;
}

// Parses text without reports and without the lock, as it touches none of the shared tables.
// counts must not be null and is written only on success.
bool ParseModule(const std::string& text, ModuleCounts* counts) {
    auto m = ParseText(L"(text)", text, true);
    if (!m) return false;
    *counts = ModuleCounts{m->strings.size(), m->menus.size(), m->menuBars.size(),
                           m->dialogs.size(), m->icons.size(), m->bitmaps.size()};
    return true;
}

bool IconOf(HICON icon, ImageInfo* out) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    auto it = Icons().find(reinterpret_cast<uintptr_t>(icon));
    if (it == Icons().end()) return false;
    if (out != nullptr) *out = it->second.info;
    return true;
}

}  // namespace device::res

/***********************************************************************
 *           LoadStringW
 * See winuser.h. Lengths, the result among them, count UTF-16 units, as
 * on the platform; a character outside the basic plane is never cut in
 * half. With cchBufferMax 0 the result counts the WCHARs at the pointer.
 */
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
    // Held until the return, so the string cannot change or vanish while it is measured and
    // copied.
    std::lock_guard<std::mutex> lock(g_resMutex);
    const std::wstring* s = LookupLocked(hInstance, uID, &Module::strings);
    if (lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (cchBufferMax == 0) {
        // In this mode lpBuffer is really the address of a pointer, which is set to null or to the
        // module's own string. The caller must not write to or free that string.
        if (s == nullptr) {
            *reinterpret_cast<LPCWSTR*>(lpBuffer) = nullptr;
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return 0;
        }
        // The count describes the WCHARs at the pointer, which is what its
        // users copy: units would reach past the string.
        *reinterpret_cast<LPCWSTR*>(lpBuffer) = s->c_str();
        return static_cast<int>(s->size());
    }
    if (cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (s == nullptr) {
        lpBuffer[0] = L'\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    size_t units = 0, n = 0;
    // Counts whole characters until the next would not leave room for the terminator. With
    // cchBufferMax 4 the limit is 3 units: two letters take 2, and a character of two units would
    // make 4, so copying stops and 2 is returned.
    for (; n < s->size(); ++n) {
        size_t u = device::Utf16Length(s->substr(n, 1));
        if (units + u > static_cast<size_t>(cchBufferMax - 1)) break;
        units += u;
    }
    std::wmemcpy(lpBuffer, s->data(), n);
    lpBuffer[n] = L'\0';
    return static_cast<int>(units);
}

/***********************************************************************
 *           LoadMenuW
 * A new menu (the caller destroys it) from the menu resource with that id.
 */
HMENU LoadMenuW(HINSTANCE hInstance, LPCWSTR lpMenuName) {
    UINT id;
    MenuNode node;
    {
        std::lock_guard<std::mutex> lock(g_resMutex);
        const MenuNode* m = IdOf(lpMenuName, &id) ? LookupLocked(hInstance, id, &Module::menus) : nullptr;
        if (m == nullptr) {
            SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        // The node is copied so that the lock can be released before MenuFromNode runs, which then
        // works on data of its own.
        node = *m;
    }
    return user::MenuFromNode(node);
}

/***********************************************************************
 *           LoadIconW
 * The icon resource with that id; the same handle each time, which
 * DestroyIcon leaves alone.
 */
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName) {
    UINT id;
    std::lock_guard<std::mutex> lock(g_resMutex);
    std::shared_ptr<Module> from;
    // from receives the module that really held the icon, which may be the second of the chain;
    // its host file is half of the sharing key.
    const ImageInfo* img = IdOf(lpIconName, &id) ? LookupLocked(hInstance, id, &Module::icons, &from) : nullptr;
    if (img == nullptr) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    auto key = std::make_pair(from->host, id);
    auto it = SharedIcons().find(key);
    if (it != SharedIcons().end()) return reinterpret_cast<HICON>(it->second);
    g_nextIcon += 4;
    // Both tables are filled under one lock: Icons lets IconOf and DestroyIcon recognize the
    // handle, SharedIcons makes the next call return it again.
    Icons()[g_nextIcon] = Icon{*img, from->path};
    SharedIcons()[key] = g_nextIcon;
    return reinterpret_cast<HICON>(g_nextIcon);
}

/***********************************************************************
 *           DestroyIcon
 * Icons from LoadIconW are shared and stay; TRUE for any icon handle.
 */
BOOL DestroyIcon(HICON hIcon) {
    std::lock_guard<std::mutex> lock(g_resMutex);
    // Only checks that the handle is known. Removing the entry would leave SharedIcons giving out
    // a handle that IconOf no longer finds.
    if (Icons().count(reinterpret_cast<uintptr_t>(hIcon)) == 0) {
        SetLastError(ERROR_INVALID_ICON_HANDLE);
        return FALSE;
    }
    return TRUE;
}
