#include "winhttptransport.h"

#include <cstring>
#include <cwctype>
#include <new>
#include <string>

#include "networkconnection.h"

namespace {

const WCHAR kAgent[] = L"Ephemeris_Download";
constexpr DWORD kTimeoutMs = 10000;
constexpr DWORD kRequestFlags = INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_KEEP_CONNECTION;
constexpr DWORD kAcceptTypeMax = 255;
// The receive time-out restarts with every byte, so a server that trickles
// would hold the run for ever. Below 256 bytes a second over 15 s the
// transfer fails: a phone's slowest packet link (about 1 KB/s) is four
// times that, and a stall shorter than the 10 s time-out still leaves it
// above the floor.
constexpr DWORD kLowSpeedLimit = 256;
constexpr DWORD kLowSpeedTimeMs = 15000;

// A wide copy of 8-bit text in the system code page; null for null. The
// caller frees it with delete[].
WCHAR* NewWideCopy(const char* text) {
    if (text == nullptr) return nullptr;
    // The first call only measures. With -1 as the length the count includes the NUL, so "abc"
    // gives 4 units and the copy comes out terminated.
    int units = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (units <= 0) return nullptr;
    WCHAR* copy = new (std::nothrow) WCHAR[units];
    if (copy != nullptr && MultiByteToWideChar(CP_ACP, 0, text, -1, copy, units) != units) {
        delete[] copy;
        copy = nullptr;
    }
    return copy;
}

// Whether the response is an HTML page: a login page of a hotel's or an
// operator's network answers 200 for any address. The program never looks
// inside its files, but a page is neither of them.
bool IsHtmlPage(HINTERNET hRequest) {
    WCHAR small[128];
    DWORD size = sizeof(small);
    std::wstring type;
    if (HttpQueryInfoW(hRequest, HTTP_QUERY_CONTENT_TYPE, small, &size, nullptr)) {
        type = small;
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        std::wstring big(size / sizeof(WCHAR) + 1, L'\0');
        if (!HttpQueryInfoW(hRequest, HTTP_QUERY_CONTENT_TYPE, big.data(), &size, nullptr)) return false;
        type = big.c_str();
    } else {
        return false;  // no type: as any other
    }
    // The media type without its parameters, any case.
    type = type.substr(0, type.find(L';'));
    size_t first = type.find_first_not_of(L" \t");
    size_t last = type.find_last_not_of(L" \t");
    type = first == std::wstring::npos ? std::wstring() : type.substr(first, last - first + 1);
    for (auto& c : type) c = static_cast<WCHAR>(std::towlower(static_cast<wint_t>(c)));
    return type == L"text/html" || type == L"application/xhtml+xml";
}

void CloseOnce(std::atomic<HINTERNET>& member) {
    // The exchange reads and empties the member in one step, so two threads closing at once cannot
    // both get the handle; the second finds null.
    HINTERNET h = member.exchange(nullptr);
    if (h != nullptr) InternetCloseHandle(h);
}

}  // namespace

WinHTTPTransport::WinHTTPTransport(FetchInfo* pFetchInfo)
    : m_hInternet(nullptr),
      m_hConnect(nullptr),
      m_hRequest(nullptr),
      m_pfnStatus(nullptr),
      m_pszAcceptType(nullptr),
      m_pFetchInfo(pFetchInfo),
      m_nPort(0),
      m_dwStatusSelector(0),
      m_pStatusContext1(nullptr),
      m_pStatusContext2(nullptr),
      m_ppszAcceptTypes(nullptr) {}

WinHTTPTransport::~WinHTTPTransport() { delete[] m_pszAcceptType; }

int WinHTTPTransport::connectNetwork() { return g_netConnection.openConnection(m_pFetchInfo); }

int WinHTTPTransport::disconnectNetwork() {
    HRESULT hr = ConnMgrReleaseConnection(g_netConnection.m_hConnection, 0);
    // Cleared even when the release failed, so that the destructor of g_netConnection does not
    // release the same handle again.
    g_netConnection.m_hConnection = nullptr;
    return SUCCEEDED(hr) ? 0 : -1;
}

int WinHTTPTransport::connectHTTPServer(const char* pszServer, int nPort, const char* pszProxy, const char* pszUser,
                                        const char* pszPassword) {
    WCHAR* proxy = NewWideCopy(pszProxy);
    HINTERNET hInternet = proxy != nullptr ? InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PROXY, proxy, nullptr, 0)
                                           : InternetOpenW(kAgent, INTERNET_OPEN_TYPE_PRECONFIG, L"", nullptr, 0);
    delete[] proxy;
    m_hInternet = hInternet;
    if (hInternet == nullptr) return -1;
    DWORD timeout = kTimeoutMs;
    InternetSetOptionW(hInternet, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
    InternetSetOptionW(hInternet, INTERNET_OPTION_DATA_SEND_TIMEOUT, &timeout, sizeof(timeout));
    InternetSetOptionW(hInternet, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
    DWORD lowSpeed = kLowSpeedLimit;
    DWORD lowSpeedTime = kLowSpeedTimeMs;
    InternetSetOptionW(hInternet, INTERNET_OPTION_LOW_SPEED_LIMIT, &lowSpeed, sizeof(lowSpeed));
    InternetSetOptionW(hInternet, INTERNET_OPTION_LOW_SPEED_TIME, &lowSpeedTime, sizeof(lowSpeedTime));
    m_nPort = nPort;
    InternetSetStatusCallbackW(hInternet, InternetStatusHook);
    // A port that does not fit the wire's 16 bits would name another port.
    if (nPort < 0 || nPort > 0xFFFF) return -1;
    // The client refuses a server that is no host name or address.
    WCHAR* server = NewWideCopy(pszServer);
    WCHAR* user = NewWideCopy(pszUser);
    WCHAR* password = NewWideCopy(pszPassword);
    HINTERNET hConnect = server == nullptr
                             ? nullptr
                             : InternetConnectW(hInternet, server, static_cast<INTERNET_PORT>(nPort), user, password,
                                                INTERNET_SERVICE_HTTP, 0, reinterpret_cast<DWORD_PTR>(this));
    if (password != nullptr) {
        std::memset(password, 0, std::wcslen(password) * sizeof(WCHAR));
        delete[] password;
    }
    delete[] user;
    delete[] server;
    m_hConnect = hConnect;
    return hConnect != nullptr ? 0 : -1;
}

int WinHTTPTransport::closeHTTPConnection() {
    // Children go before their parents: request, server connection, session. Members already empty
    // are skipped, so a repeated call does no harm.
    CloseOnce(m_hRequest);
    CloseOnce(m_hConnect);
    CloseOnce(m_hInternet);
    return 0;
}

int WinHTTPTransport::sendHTMLMethod(const char* pszMethod, const char* pszObjectName, const char* pszHeaders,
                                     DWORD dwHeadersLength, LPVOID lpOptional, DWORD dwOptionalLength) {
    WCHAR acceptType[kAcceptTypeMax + 1];
    LPCWSTR acceptTypes[2] = {acceptType, nullptr};
    m_ppszAcceptTypes = nullptr;
    // The copy holds at most 255 bytes, so it always fits 255 units.
    if (m_pszAcceptType != nullptr &&
        MultiByteToWideChar(CP_ACP, 0, m_pszAcceptType, -1, acceptType, kAcceptTypeMax + 1) > 0) {
        acceptType[kAcceptTypeMax] = L'\0';
        m_ppszAcceptTypes = acceptTypes;
    }
    // Only the newest request is kept; an older one left by a failed send
    // is closed here rather than forgotten.
    CloseOnce(m_hRequest);
    // The client refuses an object name with white space or a control
    // character, so such a path never reaches the wire.
    WCHAR* object = NewWideCopy(pszObjectName);
    HINTERNET hConnect = m_hConnect.load();
    HINTERNET hRequest = (object == nullptr || hConnect == nullptr)
                             ? nullptr
                             : HttpOpenRequestW(hConnect, nullptr, object, L"HTTP/1.1", nullptr, m_ppszAcceptTypes,
                                                kRequestFlags, reinterpret_cast<DWORD_PTR>(this));
    delete[] object;
    m_ppszAcceptTypes = nullptr;
    m_hRequest = hRequest;
    if (hRequest == nullptr) return -1;

    WCHAR* headers = NewWideCopy(pszHeaders);
    DWORD headersLength = 0;
    if (headers != nullptr)
        headersLength =
            dwHeadersLength == static_cast<DWORD>(-1) ? dwHeadersLength : static_cast<DWORD>(std::wcslen(headers));
    BOOL sent =
        HttpSendRequestW(hRequest, headers != nullptr ? headers : L"", headersLength, lpOptional, dwOptionalLength);
    delete[] headers;
    if (!sent) return -1;
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!HttpQueryInfoW(hRequest, HTTP_QUERY_FLAG_NUMBER | HTTP_QUERY_STATUS_CODE, &status, &size, nullptr)) return -1;
    if (status != 200) return -1;
    // An HTML page fails as a server that failed does.
    return IsHtmlPage(hRequest) ? -1 : 0;
}

void WinHTTPTransport::setAcceptType(const char* pszAcceptType, DWORD dwLength) {
    // A text over 255 bytes is ignored and the earlier accept type stays, as it does when memory
    // runs out. The bound is what lets sendHTMLMethod use a fixed buffer.
    if (pszAcceptType == nullptr || dwLength > kAcceptTypeMax) return;
    char* copy = new (std::nothrow) char[dwLength + 1];
    if (copy == nullptr) return;
    std::memcpy(copy, pszAcceptType, dwLength + 1);
    copy[dwLength] = '\0';
    delete[] m_pszAcceptType;
    m_pszAcceptType = copy;
}

int WinHTTPTransport::getHTTPResponse(HINTERNET* phRequest) {
    if (phRequest == nullptr) return -1;
    *phRequest = m_hRequest.load();
    return 0;
}

void WinHTTPTransport::setStatusCallback(DWORD dwSelector, HTTPStatusCallback pfnCallback, void* pContext1,
                                         void* pContext2) {
    // The hook reads the callback and its contexts without a lock, so they should be set before
    // the first connect.
    m_dwStatusSelector = dwSelector;
    m_pfnStatus = pfnCallback;
    m_pStatusContext1 = pContext1;
    m_pStatusContext2 = pContext2;
}

BOOL WinHTTPTransport::takeRequestHandle(HINTERNET hRequest) {
    HINTERNET expected = hRequest;
    // TRUE only when the member still held this very handle; it is now empty and closing falls to
    // the caller. FALSE means it was closed, taken or replaced already, and the caller must leave
    // it alone. The local copy is needed because a failed exchange overwrites it.
    return hRequest != nullptr && m_hRequest.compare_exchange_strong(expected, nullptr) ? TRUE : FALSE;
}

void WinHTTPTransport::InternetStatusHook(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                          LPVOID lpvStatusInformation, DWORD dwStatusInformationLength) {
    switch (dwInternetStatus) {
        case INTERNET_STATUS_CONNECTING_TO_SERVER:
        case INTERNET_STATUS_CONNECTED_TO_SERVER:
        case INTERNET_STATUS_REQUEST_SENT:
        case INTERNET_STATUS_RECEIVING_RESPONSE:
        case INTERNET_STATUS_CLOSING_CONNECTION:
        case INTERNET_STATUS_CONNECTION_CLOSED: break;
        default: return;
    }
    auto* transport = reinterpret_cast<WinHTTPTransport*>(dwContext);
    if (transport == nullptr || transport->m_pfnStatus == nullptr) return;
    transport->m_pfnStatus(dwInternetStatus, transport->m_pStatusContext1, transport->m_pStatusContext2, transport);
}
