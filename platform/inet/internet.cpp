// The HTTP client's exported calls.
#include <strings.h>

#include <atomic>
#include <cstring>
#include <cwchar>

#include "device.h"
#include "inet_internal.h"
#include "response_head.h"
#include "transfer.h"
#include "winbase.h"

using namespace inet;

namespace {

// Implements the exported calls as a layer that checks arguments, reports failures through
// SetLastError and leaves the transfer itself to Send and Read. Control runs down the handle tree:
// InternetOpenW loads libcurl and makes a root, InternetConnectW and HttpOpenRequestW build
// children that copy their parent's callback and time-outs, and HttpSendRequestW must have brought
// the response headers before HttpQueryInfoW or InternetReadFile can work. Sending and reading
// hold a CallScope, so one of them runs at a time on a connection. InternetCloseHandle takes a
// subtree out of the table, wakes blocked calls and then drops its references.
std::atomic<uint64_t> g_nextRequestId{1};

// "host:port" or "http=host:port https=..." -> the HTTP proxy.
std::string ProxyFromList(const std::string& list) {
    size_t start = 0;
    std::string first;
    while (start < list.size()) {
        size_t end = list.find_first_of(" ;", start);
        std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? list.size() : end + 1;
        if (item.empty()) continue;
        size_t eq = item.find('=');
        if (eq == std::string::npos) {
            if (first.empty()) first = item;
        } else if (item.compare(0, eq, "http") == 0) {
            // The comparison covers the whole key, so an https= entry does not match and is passed
            // over.
            return "http://" + item.substr(eq + 1);
        }
    }
    // An empty result tells InternetOpenW that the list names no usable proxy.
    return first.empty() ? std::string() : "http://" + first;
}

// Rewrites the bypass list with the commas libcurl expects: "a.com; <local> b.com" becomes
// "a.com,b.com". The <local> entry is dropped, and empty items from doubled separators leave no
// stray commas.
std::string NoProxyFromList(const std::string& list) {
    std::string out;
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find_first_of(" ;,", start);
        std::string item = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? list.size() : end + 1;
        if (item.empty() || item == "<local>") continue;
        if (!out.empty()) out += ",";
        out += item;
    }
    return out;
}

DWORD* TimeoutField(Object* o, DWORD option) {
    switch (option) {
        case INTERNET_OPTION_CONNECT_TIMEOUT: return &o->timeouts.connect;
        case INTERNET_OPTION_SEND_TIMEOUT:
        case INTERNET_OPTION_DATA_SEND_TIMEOUT: return &o->timeouts.send;
        case INTERNET_OPTION_RECEIVE_TIMEOUT:
        case INTERNET_OPTION_DATA_RECEIVE_TIMEOUT: return &o->timeouts.receive;
        case INTERNET_OPTION_LOW_SPEED_LIMIT: return &o->timeouts.lowSpeedLimit;
        case INTERNET_OPTION_LOW_SPEED_TIME: return &o->timeouts.lowSpeedTime;
        default: return nullptr;
    }
}

// Extra request headers: lines separated by CR LF, empty lines skipped.
bool SplitHeaders(LPCWSTR headers, DWORD length, std::vector<std::string>* out) {
    if (headers == nullptr) return true;
    // A length other than -1 is taken as given, in characters and without looking for a NUL.
    std::wstring text = length == static_cast<DWORD>(-1) ? std::wstring(headers) : std::wstring(headers, length);
    size_t start = 0;
    while (start <= text.size()) {
        // CR and LF each end a line, so the pair leaves an empty piece that is skipped: "A:
        // 1\r\nB: 2" splits into "A: 1", an empty piece and "B: 2".
        size_t end = text.find_first_of(L"\r\n", start);
        std::wstring line = text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        start = end == std::wstring::npos ? text.size() + 1 : end + 1;
        if (line.empty()) continue;
        // Refusing control characters also catches a NUL inside a counted text, at which
        // Narrow(line.c_str()) would cut the line short. Tab is let through.
        for (wchar_t c : line)
            if (c < 0x20 && c != L'\t') return false;
        // A line needs a name before its colon. On failure the lines already stored stay in out,
        // so the caller must drop the whole list.
        if (line.find(L':') == std::wstring::npos || line[0] == L':') return false;
        out->push_back(Narrow(line.c_str()));
    }
    return true;
}

}  // namespace

/***********************************************************************
 *           InternetOpenW
 * The root handle. Only synchronous use; the preconfigured access type
 * connects directly, as the device has no system proxy settings.
 */
HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                        DWORD dwFlags) {
    if (dwFlags != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto root = std::make_shared<Root>();
    root->agent = Narrow(lpszAgent);
    switch (dwAccessType) {
        case INTERNET_OPEN_TYPE_PRECONFIG:
        case INTERNET_OPEN_TYPE_DIRECT: break;
        case INTERNET_OPEN_TYPE_PROXY:
            root->proxy = ProxyFromList(Narrow(lpszProxy));
            if (root->proxy.empty()) {
                SetLastError(ERROR_INVALID_PARAMETER);
                return nullptr;
            }
            root->noProxy = NoProxyFromList(Narrow(lpszProxyBypass));
            break;
        default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
    }
    // The first open loads libcurl; a start that never downloads does not.
    if (LoadCurl() == nullptr) {
        SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    HINTERNET h = Register(root);
    if (h == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

/***********************************************************************
 *           InternetSetOptionW
 * The connect, send and receive time-outs, in ms (a DWORD). Handles
 * created later under this one inherit the values. Differs from the
 * platform: also the device's floor on a response's progress
 * (INTERNET_OPTION_LOW_SPEED_LIMIT and _TIME).
 */
BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
    // Lookup is used without a kind check because roots, connections and requests all carry
    // time-outs.
    std::shared_ptr<Object> o = Lookup(hInternet);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD* field = TimeoutField(o.get(), dwOption);
    if (field == nullptr) {
        SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
    }
    if (lpBuffer == nullptr || dwBufferLength != sizeof(DWORD)) {
        SetLastError(ERROR_INTERNET_BAD_OPTION_LENGTH);
        return FALSE;
    }
    *field = *static_cast<DWORD*>(lpBuffer);
    return TRUE;
}

/***********************************************************************
 *           InternetQueryOptionW
 * Reads back a time-out, or the floor on progress.
 */
BOOL InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, LPDWORD lpdwBufferLength) {
    std::shared_ptr<Object> o = Lookup(hInternet);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD* field = TimeoutField(o.get(), dwOption);
    if (field == nullptr) {
        SetLastError(ERROR_INTERNET_INVALID_OPTION);
        return FALSE;
    }
    if (lpdwBufferLength == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null or too small buffer works as a size query: the call fails but leaves the needed size
    // in the length.
    if (lpBuffer == nullptr || *lpdwBufferLength < sizeof(DWORD)) {
        *lpdwBufferLength = sizeof(DWORD);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *static_cast<DWORD*>(lpBuffer) = *field;
    *lpdwBufferLength = sizeof(DWORD);
    return TRUE;
}

/***********************************************************************
 *           InternetSetStatusCallbackW
 * Installs a handle's status callback; returns the one it replaces.
 */
INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET hInternet,
                                                    INTERNET_STATUS_CALLBACK lpfnInternetCallback) {
    std::shared_ptr<Object> o = Lookup(hInternet);
    if (!o) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INTERNET_INVALID_STATUS_CALLBACK;
    }
    INTERNET_STATUS_CALLBACK previous = o->callback;
    o->callback = lpfnInternetCallback;
    return previous;
}

/***********************************************************************
 *           InternetConnectW
 * A connection handle for an HTTP server. Nothing goes on the network
 * until the first request is sent.
 */
HINTERNET InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort, LPCWSTR lpszUserName,
                           LPCWSTR lpszPassword, DWORD dwService, DWORD dwFlags, DWORD_PTR dwContext) {
    auto root = LookupAs<Root>(hInternet, Kind::Root);
    if (!root) return nullptr;
    if (dwService != INTERNET_SERVICE_HTTP) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    std::string host;
    if (lpszServerName == nullptr || !HostForUrl(lpszServerName, &host)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    INTERNET_PORT port = nServerPort == INTERNET_INVALID_PORT_NUMBER ? INTERNET_DEFAULT_HTTP_PORT : nServerPort;
    auto conn = std::make_shared<Connection>();
    if (conn->easy == nullptr || conn->multi == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    conn->parent = root;
    conn->callback = root->callback;
    conn->timeouts = root->timeouts;
    conn->context = dwContext;
    conn->urlBase = "http://" + host + ":" + std::to_string(port);
    conn->user = Narrow(lpszUserName);
    conn->password = Narrow(lpszPassword);
    conn->agent = root->agent;
    conn->proxy = root->proxy;
    conn->noProxy = root->noProxy;
    HINTERNET h = Register(conn);
    if (h == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

/***********************************************************************
 *           HttpOpenRequestW
 * A GET request for an object on the connection's server.
 */
HINTERNET HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName, LPCWSTR lpszVersion,
                           LPCWSTR lpszReferrer, LPCWSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext) {
    auto conn = LookupAs<Connection>(hConnect, Kind::Connection);
    if (!conn) return nullptr;
    // The match is exact, so "get" is refused; a null or empty verb counts as GET.
    if (lpszVerb != nullptr && *lpszVerb != L'\0' && std::wcscmp(lpszVerb, L"GET") != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto req = std::make_shared<Request>();
    if (lpszVersion == nullptr || *lpszVersion == L'\0' || std::wcscmp(lpszVersion, L"HTTP/1.1") == 0) {
        req->httpVersion = CURL_HTTP_VERSION_1_1;
    } else if (std::wcscmp(lpszVersion, L"HTTP/1.0") == 0) {
        req->httpVersion = CURL_HTTP_VERSION_1_0;
    } else {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A null name asks for the server's root path, while an empty string goes to EncodeObjectName
    // as it is.
    if (!EncodeObjectName(lpszObjectName == nullptr ? L"/" : lpszObjectName, &req->target)) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    if (lplpszAcceptTypes != nullptr) {
        // The array carries no count: a null pointer must end it, or the loop runs past its last
        // entry.
        for (LPCWSTR* p = lplpszAcceptTypes; *p != nullptr; ++p) {
            // CR and LF are among the refused characters, so an entry stays on one line. Unlike in
            // SplitHeaders, tab is refused as well.
            for (const wchar_t* q = *p; *q; ++q)
                if (*q < 0x20 || *q == 0x7F) {
                    SetLastError(ERROR_INVALID_PARAMETER);
                    return nullptr;
                }
            if (**p != L'\0') req->acceptTypes.push_back(Narrow(*p));
        }
    }
    req->parent = conn;
    req->callback = conn->callback;
    req->timeouts = conn->timeouts;
    req->context = dwContext;
    req->flags = dwFlags;
    // Ids start at 1 because requestId 0 in Transfer means none. The counter is atomic, as
    // requests may be opened on several threads at once.
    req->id = g_nextRequestId++;
    HINTERNET h = Register(req);
    if (h == nullptr) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return h;
}

/***********************************************************************
 *           HttpSendRequestW
 * Sends the request and waits for the response headers.
 */
BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength) {
    auto req = LookupAs<Request>(hRequest, Kind::Request);
    if (!req) return FALSE;
    SendArgs args;
    // Headers are checked before the connection is taken, so a malformed one fails at once instead
    // of waiting for a running call.
    if (!SplitHeaders(lpszHeaders, dwHeadersLength, &args.headers)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpOptional != nullptr && dwOptionalLength > 0)
        args.body.assign(static_cast<const char*>(lpOptional), dwOptionalLength);
    std::shared_ptr<Connection> conn = std::static_pointer_cast<Connection>(req->parent);
    // Blocks while another call uses the connection. Being declared after req and conn, the scope
    // ends before they are released, which matters because the connection's sink is a raw pointer
    // to the request.
    CallScope scope(conn, req.get());
    // The handle may have been closed while this thread waited for the connection, when WakeAll
    // could not reach it, so the flag is tested before any work starts.
    if (req->IsClosed()) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return FALSE;
    }
    return Send(conn.get(), req.get(), args) ? TRUE : FALSE;
}

namespace {

BOOL CopyString(const std::string& text, LPVOID buffer, LPDWORD length) {
    std::wstring wide = device::FromUtf8(text);
    // The required size counts bytes and includes the terminator, but the size reported on success
    // leaves it out: "200" needs 4 * sizeof(WCHAR) and reports 3 * sizeof(WCHAR).
    DWORD need = static_cast<DWORD>((wide.size() + 1) * sizeof(WCHAR));
    // The length pointer is used unchecked; HttpQueryInfoW has already refused a null one.
    if (buffer == nullptr || *length < need) {
        *length = need;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::wmemcpy(static_cast<WCHAR*>(buffer), wide.c_str(), wide.size() + 1);
    *length = need - sizeof(WCHAR);
    return TRUE;
}

}  // namespace

/***********************************************************************
 *           HttpQueryInfoW
 * A field of the response: as a DWORD with HTTP_QUERY_FLAG_NUMBER, else
 * as a wide string.
 */
BOOL HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD lpdwIndex) {
    auto req = LookupAs<Request>(hRequest, Kind::Request);
    if (!req) return FALSE;
    if (lpdwBufferLength == nullptr || (lpdwIndex != nullptr && *lpdwIndex != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!req->sent) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    DWORD level = dwInfoLevel & HTTP_QUERY_HEADER_MASK;
    DWORD modifiers = dwInfoLevel & HTTP_QUERY_MODIFIER_FLAGS_MASK;
    if ((modifiers & ~HTTP_QUERY_FLAG_NUMBER) != 0) {
        SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
        return FALSE;
    }
    std::string text;
    switch (level) {
        case HTTP_QUERY_STATUS_CODE: text = std::to_string(req->status); break;
        case HTTP_QUERY_STATUS_TEXT: text = req->statusText; break;
        case HTTP_QUERY_CONTENT_TYPE:
            if (!HeaderValue(req->headers, "Content-Type", &text)) {
                SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
                return FALSE;
            }
            break;
        case HTTP_QUERY_CONTENT_LENGTH:
            if (!HeaderValue(req->headers, "Content-Length", &text)) {
                SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
                return FALSE;
            }
            break;
        case HTTP_QUERY_RAW_HEADERS_CRLF: text = req->headers; break;
        default: SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST); return FALSE;
    }
    if (modifiers & HTTP_QUERY_FLAG_NUMBER) {
        DWORD v = 0;
        if (!HeaderNumber(text, &v)) {
            SetLastError(ERROR_HTTP_INVALID_QUERY_REQUEST);
            return FALSE;
        }
        if (lpBuffer == nullptr || *lpdwBufferLength < sizeof(DWORD)) {
            *lpdwBufferLength = sizeof(DWORD);
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        *static_cast<DWORD*>(lpBuffer) = v;
        *lpdwBufferLength = sizeof(DWORD);
        return TRUE;
    }
    return CopyString(text, lpBuffer, lpdwBufferLength);
}

/***********************************************************************
 *           InternetReadFile
 * The next bytes of the response body, filling the caller's buffer
 * unless the body ends first.
 */
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead) {
    // A null buffer is accepted only for a read of zero bytes.
    if (lpdwNumberOfBytesRead == nullptr || (lpBuffer == nullptr && dwNumberOfBytesToRead > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpdwNumberOfBytesRead = 0;
    // The count is already zero here, so a bad handle does not leave the caller with a stale
    // value.
    auto req = LookupAs<Request>(hFile, Kind::Request);
    if (!req) return FALSE;
    std::shared_ptr<Connection> conn = std::static_pointer_cast<Connection>(req->parent);
    CallScope scope(conn, req.get());
    // Tested under the scope, as a send on another thread may still be changing the request. A
    // request without a response reports the wrong state even when it is closed too.
    if (!req->sent) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_STATE);
        return FALSE;
    }
    if (req->IsClosed()) {
        SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return FALSE;
    }
    return Read(conn.get(), req.get(), static_cast<char*>(lpBuffer), dwNumberOfBytesToRead, lpdwNumberOfBytesRead)
               ? TRUE
               : FALSE;
}

/***********************************************************************
 *           InternetCloseHandle
 * Closes a handle and everything under it. A call blocked on one of them,
 * on any thread, fails promptly; the objects go away when it has.
 */
BOOL InternetCloseHandle(HINTERNET hInternet) {
    // Unregister marks the objects closed before WakeAll runs; woken earlier, a blocked call would
    // see nothing new and could go back to waiting. An empty result covers null, stale and already
    // closed handles.
    std::vector<std::shared_ptr<Object>> removed = Unregister(hInternet);
    if (removed.empty()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    WakeAll();
    // Dropping the references can report a status to a callback, which may itself close another
    // handle on this thread. Only the outermost call clears the flag, so a nested one does not
    // switch it off while the outer clear() is still going on.
    bool outer = !InClose();
    SetInClose(true);
    // A parent outlives its children (they hold it), so a connection's
    // closing is reported after its requests are gone.
    removed.clear();
    if (outer) SetInClose(false);
    return TRUE;
}
