// FindResourceW, LoadResource, LockResource, SizeofResource and
// FreeResource: dialog templates of the XML modules in the platform's
// binary form.
#include <cstring>
#include <cwctype>
#include <deque>
#include <mutex>
#include <vector>

#include "device.h"
#include "device_res.h"
#include "winbase.h"
#include "winresource.h"
#include "winuser.h"

namespace {

// Each distinct template is built once and kept: the data handed out must
// outlive any later change of the module, as a mapped resource would.
struct Blob {
    std::vector<uint32_t> words;  // 4-byte aligned storage
    size_t bytes = 0;
};

std::mutex g_mutex;
std::deque<Blob>& Blobs() {
    static auto* d = new std::deque<Blob>();
    return *d;
}

// Handles of their own ranges, never addresses.
constexpr uintptr_t kResInfoBase = 0x7E600000;
constexpr uintptr_t kResDataBase = 0x7E700000;
constexpr uintptr_t kStep = 0x10;
constexpr size_t kMaxBlobs = 0x8000;

class Writer {
public:
    void Word(WORD w) {
        out_.push_back(uint8_t(w & 0xFF));
        out_.push_back(uint8_t(w >> 8));
    }
    void Dword(DWORD d) {
        Word(WORD(d & 0xFFFF));
        Word(WORD(d >> 16));
    }
    void Short(int v) { Word(WORD(int16_t(v))); }
    void Text(const std::wstring& s) {
        for (char16_t c : device::ToUtf16(s)) Word(WORD(c));
        Word(0);
    }
    void Ordinal(WORD n) {
        Word(0xFFFF);
        Word(n);
    }
    void Align4() {
        while (out_.size() % 4 != 0) out_.push_back(0);
    }
    std::vector<uint8_t>& bytes() { return out_; }

private:
    std::vector<uint8_t> out_;
};

std::wstring Upper(std::wstring s) {
    for (auto& c : s) c = wchar_t(std::towupper(wint_t(c)));
    return s;
}

WORD ClassAtom(const std::wstring& cls) {
    static const struct {
        const wchar_t* name;
        WORD atom;
    } kAtoms[] = {{L"BUTTON", 0x80},  {L"EDIT", 0x81},      {L"STATIC", 0x82},
                  {L"LISTBOX", 0x83}, {L"SCROLLBAR", 0x84}, {L"COMBOBOX", 0x85}};
    std::wstring u = Upper(cls);
    for (const auto& a : kAtoms)
        if (u == a.name) return a.atom;
    return 0;
}

// "#151" or "151" in an icon or bitmap static names a resource.
WORD ImageNumber(const device::res::DialogItem& item) {
    if (ClassAtom(item.className) != 0x82) return 0;
    DWORD type = item.style & 0x1F;
    if (type != SS_ICON && type != SS_BITMAP) return 0;
    std::wstring t = !item.text.empty() && item.text[0] == L'#' ? item.text.substr(1) : item.text;
    if (t.empty() || t.size() > 5) return 0;
    unsigned long n = 0;
    for (wchar_t c : t) {
        if (c < L'0' || c > L'9') return 0;
        n = n * 10 + unsigned(c - L'0');
    }
    return n > 0 && n <= 0xFFFF ? WORD(n) : 0;
}

std::vector<uint8_t> Build(const device::res::DialogTemplate& t) {
    Writer w;
    w.Dword(t.style);
    w.Dword(t.exStyle);
    w.Word(WORD(std::min<size_t>(t.items.size(), 0xFFFF)));
    w.Short(t.x);
    w.Short(t.y);
    w.Short(t.cx);
    w.Short(t.cy);
    w.Word(0);  // no menu
    w.Word(0);  // the default class
    w.Text(t.caption);
    if (t.style & DS_SETFONT) {
        w.Word(WORD(t.FontPoints()));
        w.Text(t.FontFace());
    }
    size_t n = 0;
    for (const auto& item : t.items) {
        if (n++ == 0xFFFF) break;
        w.Align4();
        w.Dword(item.style);
        w.Dword(item.exStyle);
        w.Short(item.x);
        w.Short(item.y);
        w.Short(item.cx);
        w.Short(item.cy);
        w.Word(WORD(item.id));
        if (WORD atom = ClassAtom(item.className))
            w.Ordinal(atom);
        else
            w.Text(item.className);
        if (WORD image = ImageNumber(item))
            w.Ordinal(image);
        else
            w.Text(item.text);
        w.Word(0);  // no creation data
    }
    return std::move(w.bytes());
}

// The index of a blob equal to bytes, added when new; -1 when full.
long Keep(std::vector<uint8_t>&& bytes) {
    auto& all = Blobs();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].bytes == bytes.size() && std::memcmp(all[i].words.data(), bytes.data(), bytes.size()) == 0)
            return long(i);
    if (all.size() >= kMaxBlobs) return -1;
    Blob b;
    b.bytes = bytes.size();
    b.words.assign((bytes.size() + 3) / 4, 0);
    std::memcpy(b.words.data(), bytes.data(), bytes.size());
    all.push_back(std::move(b));
    return long(all.size() - 1);
}

// The blob a handle of that range names, or null.
const Blob* Named(const void* handle, uintptr_t base) {
    uintptr_t v = reinterpret_cast<uintptr_t>(handle);
    if (v < base + kStep || (v - base) % kStep != 0) return nullptr;
    size_t i = (v - base) / kStep - 1;
    return i < Blobs().size() ? &Blobs()[i] : nullptr;
}

}  // namespace

/***********************************************************************
 *           FindResourceW
 * Dialog templates (RT_DIALOG) by number only: the modules have no named
 * resources. Other types fail with ERROR_RESOURCE_TYPE_NOT_FOUND.
 */
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
    if (lpType != RT_DIALOG) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (lpName == nullptr || !IS_INTRESOURCE(lpName)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    device::res::DialogTemplate t;
    if (!device::res::FindDialog(hModule, UINT(reinterpret_cast<ULONG_PTR>(lpName)), &t)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    std::vector<uint8_t> bytes = Build(t);
    std::lock_guard<std::mutex> lock(g_mutex);
    long i = Keep(std::move(bytes));
    if (i < 0) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return reinterpret_cast<HRSRC>(kResInfoBase + (uintptr_t(i) + 1) * kStep);
}

/***********************************************************************
 *           LoadResource
 */
HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (Named(hResInfo, kResInfoBase) == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<HGLOBAL>(reinterpret_cast<uintptr_t>(hResInfo) - kResInfoBase + kResDataBase);
}

/***********************************************************************
 *           LockResource
 * The data of a loaded resource; null for anything else.
 */
LPVOID LockResource(HGLOBAL hResData) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const Blob* b = Named(hResData, kResDataBase);
    if (b == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return const_cast<uint32_t*>(b->words.data());
}

/***********************************************************************
 *           SizeofResource
 * Bytes of the resource's data; 0 for a handle that names none.
 */
DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const Blob* b = Named(hResInfo, kResInfoBase);
    if (b == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return DWORD(b->bytes);
}

/***********************************************************************
 *           FreeResource
 * Resource data lives as long as the process; nothing to free.
 */
BOOL FreeResource(HGLOBAL) { return FALSE; }
