// Resource modules: the XML files that hold a program's or a library's
// strings, menus, menu bars, dialog templates, icons and bitmaps, and the
// access the framework, the shell and the drawing layer need beyond the
// platform calls. Not platform calls; the system's code never includes
// this header.
//
// A module is one device file:
//
//   <resources>
//     <string id="57344">Fixora</string>
//     <menu id="128">
//       <popup text="Menu">
//         <item id="32771" text="Options"/>
//         <separator/>
//         <item id="32772" text="About" flags="grayed"/>
//       </popup>
//     </menu>
//     <menubar id="128" menu="128">
//       <button command="57600" label="301"/>      label: a string id
//       <button command="402" label="302" submenu="0"/>
//     </menubar>
//     <dialog id="131" x="0" y="0" cx="160" cy="180" style="WS_POPUP|DS_SETFONT"
//             caption="Options" font="Tahoma" size="8">
//       <control id="1001" class="BUTTON" text="Remind me" x="8" y="8" cx="140" cy="12"
//                style="BS_AUTOCHECKBOX|WS_TABSTOP|WS_VISIBLE"/>
//     </dialog>
//     <icon id="101" file="\Windows\Corvel16.bmp" width="16" height="16"/>
//     <bitmap id="200" file="\Windows\Bg_P2.bmp"/>
//   </resources>
//
// Ids are decimal or 0x-hexadecimal; styles are numbers or the winuser.h
// names joined with "|". Dialog geometry is in dialog units; a control's
// style is taken as written (the framework adds WS_CHILD). An entry that
// is missing something or malformed is left out and reported on the debug
// output; the rest of the module loads.
//
// The resources of a program or library file \Dir\Name.ext are found in
// its language module \Dir\Name.LLLL.xml (LLLL: the device language,
// "0409") and then in its own module \Dir\Name.xml.
#pragma once

#include <string>
#include <vector>

#include "winuser.h"

namespace device::res {

struct DialogItem {
    int id = 0;
    std::wstring className;
    std::wstring text;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
    UINT id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    std::wstring caption;
    std::wstring fontName;  // empty, or 0 points: the device's dialog font
    int fontSize = 0;
    std::vector<DialogItem> items;

    // The font the dialog is made with: the template's, else the device's
    // dialog font, "Tahoma" 8 points.
    int FontPoints() const { return fontSize > 0 ? fontSize : 8; }
    std::wstring FontFace() const { return fontName.empty() ? L"Tahoma" : fontName; }
};

struct MenuBarButton {
    UINT command = 0;
    UINT labelString = 0;  // 0: the text is given directly
    std::wstring text;     // the label, looked up when labelString is set
    int subMenu = -1;      // the menu's sub-menu the button opens; -1: a plain button
};

struct MenuBarTemplate {
    UINT id = 0;
    UINT menu = 0;  // 0: none
    std::vector<MenuBarButton> buttons;
};

struct ImageInfo {
    UINT id = 0;
    std::wstring file;  // device path; empty when the module names none
    int width = 0;
    int height = 0;
};

// Loads a module by device path; null (with GetLastError) when the file is
// missing or is no resource module at all. The same path gives the same
// handle while loaded.
HINSTANCE LoadModule(const std::wstring& devicePath);
BOOL FreeModule(HINSTANCE module);
// The device path of a module handle from LoadModule; empty otherwise.
std::wstring ModulePath(HINSTANCE module);

// The language part of language module names ("0409").
void SetLanguage(const std::wstring& language);

// Lookups follow the same rules as LoadStringW.
bool FindString(HINSTANCE module, UINT id, std::wstring* text);
bool FindDialog(HINSTANCE module, UINT id, DialogTemplate* out);
bool FindMenuBar(HINSTANCE module, UINT id, MenuBarTemplate* out);
bool FindIcon(HINSTANCE module, UINT id, ImageInfo* out);
bool FindBitmap(HINSTANCE module, UINT id, ImageInfo* out);

// What an icon handle from LoadIconW stands for.
bool IconOf(HICON icon, ImageInfo* out);

// Reads a module's text as LoadModule does, keeping nothing and reporting
// nothing: how many resources of each kind load. False when the text is
// no resource module.
struct ModuleCounts {
    size_t strings = 0, menus = 0, menuBars = 0, dialogs = 0, icons = 0, bitmaps = 0;
};
bool ParseModule(const std::string& text, ModuleCounts* counts);

}  // namespace device::res
