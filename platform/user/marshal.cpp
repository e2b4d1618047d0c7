// What pointer parameters carry across processes: the pointed-to data is
// copied into the frame and rebuilt in a block that the receiving side
// keeps until the message has been handled.
#include <algorithm>
#include <cstring>
#include <cwchar>

#include "user_internal.h"

namespace user {

namespace {

// The shell's notification record (NMSHN in aygshell.h), which WM_NOTIFY
// carries for a notification's choices; the shell checks that the layouts
// agree.
constexpr int kShellFirst = -1000;  // SHNN_LINKSEL
constexpr int kShellLast = -1003;
struct ShellNotify {
    NMHDR hdr;
    LPARAM lParam;
    DWORD dwReturn;
    union {
        LPCWSTR pszLink;
        BOOL fTimeout;
        POINT pt;
    };
};
static_assert(sizeof(ShellNotify) == 48 && offsetof(ShellNotify, pszLink) == 40, "aygshell.h asserts the same layout");

bool IsShellCode(int code) { return code <= kShellFirst && code >= kShellLast; }

class Writer {
public:
    template <typename T>
    void Put(const T& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        data.insert(data.end(), p, p + sizeof v);
    }
    void PutBytes(const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        data.insert(data.end(), b, b + n);
    }
    void PutText(LPCWSTR s, size_t maxChars) {
        size_t n = s != nullptr ? std::min(std::wcslen(s), maxChars) : 0;
        Put(static_cast<uint32_t>(n));
        PutBytes(s, n * sizeof(WCHAR));
    }
    std::vector<uint8_t> data;
};

class Reader {
public:
    Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
    template <typename T>
    bool Get(T* v) {
        if (n_ - off_ < sizeof *v || off_ > n_) return false;
        std::memcpy(v, p_ + off_, sizeof *v);
        off_ += sizeof *v;
        return true;
    }
    bool GetText(std::wstring* s) {
        uint32_t n;
        if (!Get(&n) || (n_ - off_) / sizeof(WCHAR) < n) return false;
        s->assign(n, L'\0');
        std::memcpy(s->data(), p_ + off_, n * sizeof(WCHAR));
        off_ += n * sizeof(WCHAR);
        return true;
    }
    bool GetBytes(std::vector<uint8_t>* out, size_t n) {
        if (n_ - off_ < n) return false;
        out->assign(p_ + off_, p_ + off_ + n);
        off_ += n;
        return true;
    }

private:
    const uint8_t* p_;
    size_t n_;
    size_t off_ = 0;
};

constexpr size_t kMaxText = (kMaxPayload - 64) / sizeof(WCHAR);

struct NotifyBlock {
    ShellNotify rec{};
    std::wstring link;
};

struct TextBlock {
    std::wstring text;
};

struct CopyBlock {
    COPYDATASTRUCT cds{};
    std::vector<uint8_t> bytes;
};

struct BufferBlock {
    std::vector<WCHAR> buf;
};

// How a system message's parameters cross.
enum class Params {
    Values,      // numbers and handles (handles are checked where used)
    Marshalled,  // MarshalOut and MarshalIn rebuild what they point to
    Pointer,     // lParam points at a record nobody rebuilds: crosses only null
    Never,       // the window manager's own: a process never sends them to another
    Unknown,     // may hold a pointer in either parameter: crosses only without
};

Params ParamsOf(UINT msg) {
    switch (msg) {
        case WM_NOTIFY:
        case WM_SETTEXT:
        case WM_SETTINGCHANGE:
        case WM_GETTEXT:
        case WM_COPYDATA:
        case WM_TIMER: return Params::Marshalled;
        case WM_CREATE:
        case 0x0081:  // WM_NCCREATE
        case WM_DESTROY:
        case WM_NCDESTROY:
            // Creation reads a CREATESTRUCT even when none is given; a destroy
            // from outside would free the window's object while it lives.
            return Params::Never;
        case 0x0024:  // WM_GETMINMAXINFO
        case WM_DRAWITEM:
        case WM_MEASUREITEM:
        case WM_DELETEITEM:
        case 0x0039:  // WM_COMPAREITEM
        case WM_WINDOWPOSCHANGING:
        case WM_WINDOWPOSCHANGED:
        case WM_HELP:
        case WM_STYLECHANGED:
        case 0x007C:  // WM_STYLECHANGING
        case 0x0083:  // WM_NCCALCSIZE
        case WM_GETDLGCODE:
        case WM_INITDIALOG: return Params::Pointer;
        case WM_NULL:
        case WM_MOVE:
        case WM_SIZE:
        case WM_ACTIVATE:
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
        case WM_ENABLE:
        case WM_SETREDRAW:
        case WM_GETTEXTLENGTH:
        case WM_PAINT:
        case WM_CLOSE:
        case WM_QUIT:
        case WM_ERASEBKGND:
        case WM_SYSCOLORCHANGE:
        case WM_SHOWWINDOW:
        case WM_ACTIVATEAPP:
        case WM_CANCELMODE:
        case WM_SETCURSOR:
        case WM_MOUSEACTIVATE:
        case WM_SETFONT:
        case WM_GETFONT:
        case WM_CONTEXTMENU:
        case WM_GETICON:
        case WM_SETICON:
        case WM_COMMAND:
        case WM_SYSCOMMAND:
        case WM_HSCROLL:
        case WM_VSCROLL:
        case WM_INITMENUPOPUP:
        case WM_MENUSELECT:
        case WM_ENTERIDLE:
        case WM_CAPTURECHANGED:
        case BM_GETCHECK:
        case BM_SETCHECK:
        case BM_GETSTATE:
        case BM_SETSTATE:
        case BM_SETSTYLE:
        case BM_CLICK:
        case 0x0170:  // STM_SETICON: icons, bitmaps and fonts are handles
        case 0x0171:  // STM_GETICON
        case 0x0172:  // STM_SETIMAGE
        case 0x0173:  // STM_GETIMAGE
            return Params::Values;
        default:
            // 0x03E0 to 0x03FF: the device layer's own requests (the screen's,
            // activation), which carry numbers only.
            if ((msg >= WM_KEYFIRST && msg <= WM_KEYLAST) || (msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST) ||
                (msg >= WM_CTLCOLORMSGBOX && msg <= WM_CTLCOLORSTATIC) || (msg >= 0x03E0 && msg <= 0x03FF))
                return Params::Values;
            return Params::Unknown;
    }
}

// Control messages above WM_USER that take a pointer, by the class that
// reads them; to any other class the same number is an application's own.
struct ControlPointer {
    const wchar_t* className;
    UINT msg;
};
constexpr ControlPointer kControlPointers[] = {
    {L"msctls_progress32", WM_USER + 7},  // PBM_GETRANGE fills a PBRANGE
};

}  // namespace

bool MayCross(UINT msg, WPARAM wp, LPARAM lp, const std::wstring& className) {
    if (msg >= WM_USER) {
        for (const auto& c : kControlPointers)
            if (msg == c.msg && lp != 0 && wcscasecmp(className.c_str(), c.className) == 0) return false;
        return true;
    }
    switch (ParamsOf(msg)) {
        case Params::Values:
        case Params::Marshalled: return true;
        case Params::Never: return false;
        case Params::Pointer: return lp == 0;
        case Params::Unknown: return wp == 0 && lp == 0;
    }
    return false;
}

bool DecodeFrame(const uint8_t* data, size_t n, FrameHeader* h, const uint8_t** payload) {
    if (n < sizeof(FrameHeader)) return false;
    std::memcpy(h, data, sizeof *h);
    if (h->payloadLen > kMaxPayload || sizeof(FrameHeader) + h->payloadLen != n) return false;
    *payload = data + sizeof(FrameHeader);
    return true;
}

Marshalled MarshalOut(UINT msg, WPARAM wp, LPARAM lp, bool send) {
    Marshalled m;
    Writer w;
    switch (msg) {
        case WM_NOTIFY: {
            if (lp == 0) break;
            const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
            w.Put(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hdr->hwndFrom)));
            w.Put(static_cast<uint64_t>(hdr->idFrom));
            w.Put(static_cast<int32_t>(hdr->code));
            int code = static_cast<int>(hdr->code);
            if (IsShellCode(code)) {
                const auto* rec = reinterpret_cast<const ShellNotify*>(lp);
                w.Put(static_cast<int64_t>(rec->lParam));
                w.Put(static_cast<uint32_t>(rec->dwReturn));
                if (code == kShellFirst)
                    w.PutText(rec->pszLink, kMaxText);
                else
                    w.Put(rec->pt);
            }
            break;
        }
        case WM_SETTEXT:
        case WM_SETTINGCHANGE:
            if (lp != 0) w.PutText(reinterpret_cast<LPCWSTR>(lp), kMaxText);
            break;
        case WM_GETTEXT:
            if (!send) {
                m.ok = false;
                m.error = ERROR_MESSAGE_SYNC_ONLY;
            }
            break;
        case WM_COPYDATA: {
            if (!send) {
                m.ok = false;
                m.error = ERROR_MESSAGE_SYNC_ONLY;
                break;
            }
            if (lp == 0) break;
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
            if (cds->cbData > kMaxPayload - 64) {
                m.ok = false;
                m.error = ERROR_INVALID_PARAMETER;
                break;
            }
            w.Put(static_cast<uint64_t>(cds->dwData));
            w.Put(static_cast<uint32_t>(cds->cbData));
            w.PutBytes(cds->lpData, cds->cbData);
            break;
        }
        case WM_TIMER:
            // A callback address means nothing in another process.
            m.replaceLParam = true;
            m.lParam = 0;
            break;
        default: break;
    }
    m.data = std::move(w.data);
    return m;
}

std::shared_ptr<void> MarshalIn(UINT msg, WPARAM* wp, LPARAM* lp, const uint8_t* data, size_t len, void** replyCtx,
                                bool* ok) {
    Reader r(data, len);
    *ok = true;
    auto fail = [&]() -> std::shared_ptr<void> {
        *ok = false;
        *lp = 0;
        return nullptr;
    };
    switch (msg) {
        case WM_NOTIFY: {
            if (len == 0) {
                *lp = 0;
                return nullptr;
            }
            auto b = std::make_shared<NotifyBlock>();
            uint64_t from, id;
            int32_t code;
            if (!r.Get(&from) || !r.Get(&id) || !r.Get(&code)) return fail();
            b->rec.hdr.hwndFrom = ToHwnd(from);
            b->rec.hdr.idFrom = static_cast<UINT_PTR>(id);
            b->rec.hdr.code = static_cast<UINT>(code);
            if (IsShellCode(code)) {
                // The shell's handlers read the whole record, and the link of a
                // link choice: a record cut short is no record.
                int64_t lparam;
                uint32_t ret;
                if (!r.Get(&lparam) || !r.Get(&ret)) return fail();
                b->rec.lParam = static_cast<LPARAM>(lparam);
                b->rec.dwReturn = ret;
                if (code == kShellFirst) {
                    if (!r.GetText(&b->link)) return fail();
                    b->rec.pszLink = b->link.c_str();
                } else if (!r.Get(&b->rec.pt)) {
                    return fail();
                }
            }
            *lp = reinterpret_cast<LPARAM>(&b->rec);
            return b;
        }
        case WM_SETTEXT:
        case WM_SETTINGCHANGE: {
            if (len == 0) {
                *lp = 0;
                return nullptr;
            }
            auto b = std::make_shared<TextBlock>();
            if (!r.GetText(&b->text)) return fail();
            *lp = reinterpret_cast<LPARAM>(b->text.c_str());
            return b;
        }
        case WM_GETTEXT: {
            auto b = std::make_shared<BufferBlock>();
            size_t n = std::min<size_t>(*wp, kMaxText);
            *wp = n;
            b->buf.assign(n + 1, L'\0');
            *lp = reinterpret_cast<LPARAM>(b->buf.data());
            *replyCtx = b.get();
            return b;
        }
        case WM_COPYDATA: {
            if (len == 0) {
                *lp = 0;
                return nullptr;
            }
            auto b = std::make_shared<CopyBlock>();
            uint64_t dw;
            uint32_t cb;
            if (!r.Get(&dw) || !r.Get(&cb) || !r.GetBytes(&b->bytes, cb)) return fail();
            b->cds.dwData = static_cast<ULONG_PTR>(dw);
            b->cds.cbData = cb;
            b->cds.lpData = b->bytes.data();
            *lp = reinterpret_cast<LPARAM>(&b->cds);
            return b;
        }
        case WM_TIMER:
            // A callback address means nothing here; DispatchMessageW would
            // only call one armed in this process, but none comes from outside.
            *lp = 0;
            return nullptr;
        default: return nullptr;
    }
}

std::vector<uint8_t> MarshalReply(UINT msg, WPARAM wp, LRESULT result, void* replyCtx) {
    std::vector<uint8_t> out;
    if (msg != WM_GETTEXT || replyCtx == nullptr) return out;
    auto* b = static_cast<BufferBlock*>(replyCtx);
    size_t n = std::min<size_t>(result > 0 ? static_cast<size_t>(result) : 0, b->buf.size() - 1);
    n = std::min(n, std::wcslen(b->buf.data()));
    const auto* p = reinterpret_cast<const uint8_t*>(b->buf.data());
    out.assign(p, p + n * sizeof(WCHAR));
    return out;
}

void UnmarshalReply(UINT msg, WPARAM wp, LPARAM lp, LRESULT result, const uint8_t* data, size_t len) {
    if (msg != WM_GETTEXT || lp == 0 || wp == 0) return;
    auto* buf = reinterpret_cast<LPWSTR>(lp);
    size_t n = std::min(len / sizeof(WCHAR), static_cast<size_t>(wp - 1));
    if (n > 0) std::memcpy(buf, data, n * sizeof(WCHAR));  // an empty reply may have no data at all
    buf[n] = L'\0';
}

}  // namespace user
