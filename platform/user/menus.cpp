// Menus: handles of a per-process table, each a list of items that are
// commands, separators or sub-menus.
#include <algorithm>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>

#include "menu_internal.h"

namespace user {

namespace {

// An entry that opens a sub-menu keeps its handle in sub and leaves id at 0; for other entries sub
// is null. The handle is a plain reference, not ownership: it stays in the item after the sub-menu
// is destroyed, and lookups through Find then give nothing.
struct Item {
    UINT flags = 0;
    UINT_PTR id = 0;
    std::wstring text;
    HMENU sub = nullptr;
};

struct Menu {
    bool popup = false;
    std::vector<Item> items;
};

// Guards the table, the handle counter and the items of each menu. It is not recursive, so the
// exported functions and Take lock it once, and the helpers they call expect it to be held
// already.
std::mutex g_menuMutex;
// Allocated on first use and not deleted, so the table is not torn down with other statics at
// process exit.
std::map<uintptr_t, std::shared_ptr<Menu>>& Menus() {
    static auto* menus = new std::map<uintptr_t, std::shared_ptr<Menu>>();
    return *menus;
}
// The last handle given out. NewMenu steps it by 4 before use, so the first menu gets 0x6D000004,
// and a destroyed menu's number is not handed to the next one.
uintptr_t g_nextMenu = 0x6D000000;

// Returns a counted reference, so a caller can go on using the menu after its entry has left the
// table. An unknown or null handle gives null.
std::shared_ptr<Menu> Find(HMENU h) {
    auto it = Menus().find(reinterpret_cast<uintptr_t>(h));
    return it == Menus().end() ? nullptr : it->second;
}

HMENU NewMenu(bool popup) {
    auto m = std::make_shared<Menu>();
    m->popup = popup;
    g_nextMenu += 4;
    Menus()[g_nextMenu] = m;
    return reinterpret_cast<HMENU>(g_nextMenu);
}

void DestroyLocked(HMENU h) {
    auto m = Find(h);
    if (!m) return;
    // The entry goes before the sub-menus are visited, so a menu that is reached again through its
    // own items is no longer found and the recursion ends. The local reference keeps the items
    // valid for the loop.
    Menus().erase(reinterpret_cast<uintptr_t>(h));
    for (auto& it : m->items)
        if (it.sub != nullptr) DestroyLocked(it.sub);
}

// The item a command id or position names; searches sub-menus for ids.
Item* Locate(HMENU h, UINT which, UINT flags) {
    auto m = Find(h);
    if (!m) return nullptr;
    // A position counts within this menu only and never descends. The returned pointer leads into
    // the item vector, so it holds only while the lock is held and no item is added or removed.
    if (flags & MF_BYPOSITION) return which < m->items.size() ? &m->items[which] : nullptr;
    for (auto& it : m->items) {
        if (!(it.flags & MF_POPUP) && !(it.flags & MF_SEPARATOR) && it.id == which) return &it;
        // Depth first: a sub-menu is searched where it stands, before the entries after it. With a
        // popup containing command 5 followed by a direct command 5, the one inside the popup is
        // returned.
        if (it.sub != nullptr)
            if (Item* found = Locate(it.sub, which, flags)) return found;
    }
    return nullptr;
}

// Fills an item from the arguments shared by AppendMenuW and InsertMenuW. MF_BYPOSITION is dropped
// because it tells how to read the insert position and is no state of the item. A popup needs a
// live menu handle; on false the item may be half filled and the callers discard it.
bool MakeItem(UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem, Item* item) {
    item->flags = uFlags & ~static_cast<UINT>(MF_BYPOSITION);
    if (uFlags & MF_POPUP) {
        item->sub = reinterpret_cast<HMENU>(uIDNewItem);
        if (!Find(item->sub)) return false;
    } else {
        item->id = uIDNewItem;
    }
    if (!(uFlags & MF_SEPARATOR) && lpNewItem != nullptr) item->text = lpNewItem;
    return true;
}

HMENU Build(const MenuNode& node, bool popup) {
    HMENU h = NewMenu(popup);
    auto m = Find(h);
    for (const auto& c : node.items) {
        Item it;
        it.flags = c.flags;
        it.text = c.text;
        // The separator mark wins over popup: children of a node with both set are not built.
        if (c.separator) {
            it.flags |= MF_SEPARATOR;
        } else if (c.popup) {
            it.flags |= MF_POPUP;
            it.sub = Build(c, true);
        } else {
            it.id = c.id;
        }
        m->items.push_back(std::move(it));
    }
    return h;
}

// The reverse of Build, with the popup and separator bits turned back into their own fields. The
// root is depth 0, so levels 0 to 16 are listed; a popup below that appears without items, which
// also ends the walk when menus contain each other.
void Describe(HMENU h, MenuNode* out, int depth) {
    auto m = Find(h);
    if (!m || depth > 16) return;
    for (const auto& it : m->items) {
        MenuNode n;
        n.text = it.text;
        n.flags = it.flags & ~static_cast<UINT>(MF_POPUP | MF_SEPARATOR);
        n.separator = (it.flags & MF_SEPARATOR) != 0;
        n.popup = it.sub != nullptr;
        n.id = static_cast<UINT>(it.id);
        if (it.sub != nullptr) Describe(it.sub, &n, depth + 1);
        out->items.push_back(std::move(n));
    }
}

}  // namespace

HMENU MenuFromNode(const MenuNode& root) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    return Build(root, false);
}

bool DescribeMenu(HMENU h, MenuNode* out) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    if (!Find(h)) return false;
    *out = MenuNode{};
    // Describe only appends, so the output has to be emptied first. An unknown handle returns
    // earlier and leaves it as it was.
    Describe(h, out, 0);
    return true;
}

}  // namespace user

using namespace user;

namespace {

// Returns FALSE so that BOOL functions can set the error and return in one step.
BOOL BadMenu() {
    SetLastError(ERROR_INVALID_MENU_HANDLE);
    return FALSE;
}

}  // namespace

/***********************************************************************
 *           CreateMenu
 */
HMENU CreateMenu() {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    return NewMenu(false);
}

/***********************************************************************
 *           CreatePopupMenu
 */
HMENU CreatePopupMenu() {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    return NewMenu(true);
}

/***********************************************************************
 *           DestroyMenu
 * Destroys the menu and its sub-menus.
 */
BOOL DestroyMenu(HMENU hMenu) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    if (!Find(hMenu)) return BadMenu();
    DestroyLocked(hMenu);
    return TRUE;
}

/***********************************************************************
 *           IsMenu
 */
BOOL IsMenu(HMENU hMenu) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    return Find(hMenu) ? TRUE : FALSE;
}

/***********************************************************************
 *           AppendMenuW
 */
BOOL AppendMenuW(HMENU hMenu, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    auto m = Find(hMenu);
    if (!m) return BadMenu();
    Item it;
    if (!MakeItem(uFlags, uIDNewItem, lpNewItem, &it)) return BadMenu();
    m->items.push_back(std::move(it));
    return TRUE;
}

/***********************************************************************
 *           InsertMenuW
 * Inserts before the item named by position or command; at the end when
 * that item is not there.
 */
BOOL InsertMenuW(HMENU hMenu, UINT uPosition, UINT uFlags, UINT_PTR uIDNewItem, LPCWSTR lpNewItem) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    auto m = Find(hMenu);
    if (!m) return BadMenu();
    Item it;
    if (!MakeItem(uFlags, uIDNewItem, lpNewItem, &it)) return BadMenu();
    size_t pos = m->items.size();
    if (uFlags & MF_BYPOSITION) {
        // A position past the end appends: 7 in a menu of three items becomes 3.
        pos = std::min<size_t>(uPosition, m->items.size());
    } else {
        // Only this menu's own items are compared; unlike Locate, the search does not enter
        // sub-menus.
        for (size_t i = 0; i < m->items.size(); ++i)
            if (m->items[i].id == uPosition && !(m->items[i].flags & MF_POPUP)) {
                pos = i;
                break;
            }
    }
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(pos), std::move(it));
    return TRUE;
}

namespace {

BOOL Take(HMENU hMenu, UINT uPosition, UINT uFlags, bool destroy) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    auto m = Find(hMenu);
    if (!m) return BadMenu();
    for (size_t i = 0; i < m->items.size(); ++i) {
        bool hit = (uFlags & MF_BYPOSITION) ? i == uPosition
                                            : (m->items[i].id == uPosition && !(m->items[i].flags & MF_POPUP));
        if (!hit) continue;
        // Must precede the erase, which drops the only copy of the handle held here.
        if (destroy && m->items[i].sub != nullptr) DestroyLocked(m->items[i].sub);
        m->items.erase(m->items.begin() + static_cast<std::ptrdiff_t>(i));
        return TRUE;
    }
    SetLastError(ERROR_NOT_FOUND);
    return FALSE;
}

}  // namespace

/***********************************************************************
 *           RemoveMenu
 * Removes the item; a sub-menu it opened stays alive.
 */
BOOL RemoveMenu(HMENU hMenu, UINT uPosition, UINT uFlags) { return Take(hMenu, uPosition, uFlags, false); }

/***********************************************************************
 *           DeleteMenu
 * Removes the item and destroys the sub-menu it opened.
 */
BOOL DeleteMenu(HMENU hMenu, UINT uPosition, UINT uFlags) { return Take(hMenu, uPosition, uFlags, true); }

/***********************************************************************
 *           GetMenuItemCount
 */
int GetMenuItemCount(HMENU hMenu) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    auto m = Find(hMenu);
    if (!m) {
        BadMenu();
        return -1;
    }
    return static_cast<int>(m->items.size());
}

/***********************************************************************
 *           GetMenuItemID
 */
UINT GetMenuItemID(HMENU hMenu, int nPos) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    auto m = Find(hMenu);
    if (!m || nPos < 0 || static_cast<size_t>(nPos) >= m->items.size()) return static_cast<UINT>(-1);
    const Item& it = m->items[static_cast<size_t>(nPos)];
    // A sub-menu entry has no command id and gives the same -1 as a bad menu or position.
    if (it.sub != nullptr) return static_cast<UINT>(-1);
    // A separator reports 0 even if it was added with an id.
    if (it.flags & MF_SEPARATOR) return 0;
    return static_cast<UINT>(it.id);
}

/***********************************************************************
 *           GetSubMenu
 */
HMENU GetSubMenu(HMENU hMenu, int nPos) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    auto m = Find(hMenu);
    if (!m || nPos < 0 || static_cast<size_t>(nPos) >= m->items.size()) return nullptr;
    return m->items[static_cast<size_t>(nPos)].sub;
}

/***********************************************************************
 *           GetMenuStringW
 */
int GetMenuStringW(HMENU hMenu, UINT uIDItem, LPWSTR lpString, int cchMax, UINT flags) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    // Cleared before the lookup, so a missing item leaves an empty string in the buffer.
    if (lpString != nullptr && cchMax > 0) lpString[0] = L'\0';
    Item* it = Locate(hMenu, uIDItem, flags);
    if (it == nullptr) return 0;
    if (lpString == nullptr || cchMax <= 0) return static_cast<int>(it->text.size());
    // One place is kept for the terminator: "Options" with cchMax 5 is cut to "Opti" and 4 is
    // returned.
    size_t n = std::min(it->text.size(), static_cast<size_t>(cchMax - 1));
    std::wmemcpy(lpString, it->text.data(), n);
    lpString[n] = L'\0';
    return static_cast<int>(n);
}

/***********************************************************************
 *           GetMenuState
 * The item's MF_* flags; for a sub-menu its item count in the high byte.
 * -1 when the item is not there.
 */
UINT GetMenuState(HMENU hMenu, UINT uId, UINT uFlags) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    Item* it = Locate(hMenu, uId, uFlags);
    if (it == nullptr) return static_cast<UINT>(-1);
    UINT state = it->flags;
    if (it->sub != nullptr) {
        auto sub = Find(it->sub);
        // A sub-menu of three items adds 0x300 to the flags; one that has been destroyed counts as
        // 0.
        state |= MF_POPUP | (static_cast<UINT>(sub ? sub->items.size() : 0) << 8);
    }
    return state;
}

/***********************************************************************
 *           CheckMenuItem
 * Returns the previous check state, -1 when the item is not there.
 */
DWORD CheckMenuItem(HMENU hMenu, UINT uIDCheckItem, UINT uCheck) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    // uCheck serves twice: MF_BYPOSITION selects how the item is found, and MF_CHECKED is the new
    // state, its absence clearing the mark.
    Item* it = Locate(hMenu, uIDCheckItem, uCheck);
    if (it == nullptr) return static_cast<DWORD>(-1);
    DWORD old = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~static_cast<UINT>(MF_CHECKED)) | (uCheck & MF_CHECKED);
    return old;
}

/***********************************************************************
 *           EnableMenuItem
 * Returns the previous state (MF_GRAYED, MF_DISABLED), -1 when not there.
 */
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable) {
    std::lock_guard<std::mutex> lock(g_menuMutex);
    Item* it = Locate(hMenu, uIDEnableItem, uEnable);
    if (it == nullptr) return -1;
    UINT mask = MF_GRAYED | MF_DISABLED;
    BOOL old = static_cast<BOOL>(it->flags & mask);
    // Only these two bits are replaced. Going from MF_GRAYED to MF_DISABLED returns MF_GRAYED, and
    // passing neither enables the item.
    it->flags = (it->flags & ~mask) | (uEnable & mask);
    return old;
}

namespace device::user {

// The leading :: is needed: inside device::user, a plain user:: would name this namespace and the
// function would call itself.
bool DescribeMenu(HMENU menu, MenuNode* out) { return ::user::DescribeMenu(menu, out); }
HMENU MenuFromNode(const MenuNode& root) { return ::user::MenuFromNode(root); }

}  // namespace device::user
