// A packet as the message port receives it from another process: split
// into a frame, checked against the window's class, its pointed-to data
// rebuilt by the marshaller, read by a window procedure, and the answer
// of a send marshalled back and taken apart by the sender.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "user_internal.h"

namespace {

const wchar_t* const kClasses[] = {L"FixoraFrame", L"msctls_progress32", L"BUTTON", L"CorvelWinclass"};

// Touches what a procedure would read through the rebuilt parameters.
LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp) {
    size_t seen = 0;
    switch (msg) {
        case WM_NOTIFY:
            if (lp != 0) {
                const auto* hdr = reinterpret_cast<const NMHDR*>(lp);
                seen += hdr->code + hdr->idFrom;
                if (static_cast<int>(hdr->code) == -1000) {
                    // A link choice carries its link: the record's last field.
                    LPCWSTR link;
                    std::memcpy(&link, reinterpret_cast<const uint8_t*>(lp) + 40, sizeof link);
                    if (link == nullptr) std::abort();
                    seen += std::wcslen(link);
                }
            }
            break;
        case WM_SETTEXT:
        case WM_SETTINGCHANGE:
            if (lp != 0) seen += std::wcslen(reinterpret_cast<LPCWSTR>(lp));
            break;
        case WM_GETTEXT:
            if (lp != 0 && wp > 0) {
                auto* buf = reinterpret_cast<LPWSTR>(lp);
                size_t n = wp - 1;
                for (size_t i = 0; i < n; ++i) buf[i] = L'x';
                buf[n] = L'\0';
                return static_cast<LRESULT>(n);
            }
            break;
        case WM_COPYDATA:
            if (lp != 0) {
                const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
                const auto* bytes = static_cast<const uint8_t*>(cds->lpData);
                for (DWORD i = 0; i < cds->cbData; ++i) seen += bytes[i];
            }
            break;
        default: break;
    }
    return static_cast<LRESULT>(seen & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const wchar_t* cls = kClasses[data[0] % 4];
    user::FrameHeader h;
    const uint8_t* payload = nullptr;
    if (!user::DecodeFrame(data + 1, size - 1, &h, &payload)) return 0;
    if ((h.flags & user::kFrameInternal) != 0) return 0;  // handles and numbers only
    WPARAM wp = static_cast<WPARAM>(h.wParam);
    LPARAM lp = static_cast<LPARAM>(h.lParam);
    if (!user::MayCross(h.msg, wp, lp, cls)) return 0;
    void* ctx = nullptr;
    bool ok = true;
    std::shared_ptr<void> block = user::MarshalIn(h.msg, &wp, &lp, payload, h.payloadLen, &ctx, &ok);
    if (!ok) return 0;
    // Whatever a marshalled message points to lies in the block.
    bool marshalled = h.msg == WM_NOTIFY || h.msg == WM_SETTEXT || h.msg == WM_SETTINGCHANGE || h.msg == WM_GETTEXT ||
                      h.msg == WM_COPYDATA;
    if (!marshalled) return 0;
    LRESULT result = Handle(h.msg, wp, lp);
    std::vector<uint8_t> reply = user::MarshalReply(h.msg, wp, result, ctx);
    if (reply.size() > user::kMaxPayload) std::abort();
    // The sender's side: its buffer as it asked for it.
    std::vector<WCHAR> mine(64);
    user::UnmarshalReply(h.msg, mine.size(), reinterpret_cast<LPARAM>(mine.data()), result, reply.data(), reply.size());
    if (mine.back() != 0 && h.msg == WM_GETTEXT) std::abort();
    return 0;
}
