#include "sntpclient.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <random>

#include "common/regread.h"
#include "net/networkconnection.h"
#include "regext.h"
#include "sntpreply.h"
#include "ws2tcpip.h"

namespace {

// The timeout, the server names and the resulting SNTPtime value all live under this key.
const WCHAR kSntpKey[] = L"SOFTWARE\\Vessik\\Fixora\\SNTP";
// Used for a slot whose server name is missing or does not resolve. The
// installation names the real servers; loopback never sends anything off
// the device.
const char kDefaultServer[] = "127.0.0.1";
constexpr DWORD kDefaultTimeOutMs = 1000;
// A value written by hand must never make the worker wait for hours.
constexpr DWORD kMaxTimeOutMs = 60000;
// Shorter than the longest wait for one server, so the closer has to cope with a thread that is
// still running.
constexpr DWORD kCloseWaitMs = 3000;
constexpr size_t kServerNameUnits = 260;
constexpr int kRequestBytes = 48;
// A longer datagram makes recv fail, so replies of 48 to 61 bytes get through to the checks.
constexpr int kReplyBytes = 61;
// 1900-01-01 to the GPS epoch 1980-01-06, in ms (29224 days).
constexpr ULONGLONG kGpsEpochMs = 2524953600000ull;

// Worker and closer each swap in their own mark and look at the one they replaced. The side that
// finds the other's mark came second and frees the client.
constexpr int kOwnRunning = 0;
constexpr int kOwnThreadDone = 1;
constexpr int kOwnHandedOver = 2;

ULONGLONG NowFileTime() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// Writes the most significant byte first, the byte order of NTP: 0x0102 ends up as 1 in p[6] and 2
// in p[7].
void Put64(unsigned char* p, ULONGLONG v) {
    for (int i = 7; i >= 0; --i) {
        p[i] = static_cast<unsigned char>(v & 0xFF);
        v >>= 8;
    }
}

DWORD Hi(ULONGLONG v) { return static_cast<DWORD>(v >> 32); }
DWORD Lo(ULONGLONG v) { return static_cast<DWORD>(v & 0xFFFFFFFFull); }

// Each thread seeds its generator once. Zero is drawn again because NTP takes a zero timestamp for
// one that is not set.
ULONGLONG RandomStamp() {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    ULONGLONG v;
    do {
        v = rng();
    } while (v == 0);
    return v;
}

}  // namespace

// Level 1 is for errors and 3 for details; anything above 3 is dropped. Messages are cut at 511
// characters.
void SNTPTrace(int nLevel, const char* pszFormat, ...) {
    if (nLevel > 3 || pszFormat == nullptr) return;
    SYSTEMTIME now;
    GetLocalTime(&now);
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "SNTPApp:%04d/%02d/%02d %02d:%02d:%02d ", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    char message[512];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(message, sizeof(message), pszFormat, args);
    va_end(args);
    // The date and the message as one line of the debug output.
    char line[sizeof(prefix) + sizeof(message) + 1];
    std::snprintf(line, sizeof(line), "%s%s\n", prefix, message);
    WCHAR wide[sizeof(line)];
    // The last argument counts wide characters, not bytes, hence sizeof(line) and not
    // sizeof(wide).
    if (MultiByteToWideChar(CP_ACP, 0, line, -1, wide, static_cast<int>(sizeof(line))) <= 0) return;
    OutputDebugStringW(wide);
}

// Atomic because a client's destructor can run on the worker thread.
std::atomic<int> CSNTPClient::s_nLiveClients{0};

int CSNTPClient::LiveClients() { return s_nLiveClients.load(); }

CSNTPClient::CSNTPClient()
    : m_hCallerWnd(nullptr),
      m_pfnCallback(nullptr),
      m_pCallbackData(nullptr),
      m_socket(INVALID_SOCKET),
      m_pNetConnection(nullptr),
      m_connInfo(),
      m_hThread(nullptr),
      m_dwGettingTimeOut(kDefaultTimeOutMs),
      m_qwRequestStamp(0),
      m_nOwnership(kOwnRunning) {
    s_nLiveClients.fetch_add(1);
    SNTPTrace(2, "CSNTPClient Start!");
    // A slot keeps the loopback address until initOneIpAddr resolves a name for it.
    for (DWORD& addr : m_dwServerAddr) addr = inet_addr(kDefaultServer);
}

// Does not free m_pNetConnection: whoever deletes a client must delete that first.
CSNTPClient::~CSNTPClient() { s_nLiveClients.fetch_sub(1); }

CSNTPClient* CreateSNTPClient() { return new (std::nothrow) CSNTPClient(); }

// After TRUE the worker calls back once; after FALSE this call brings no callback. A client can be
// started again once its former thread has ended.
BOOL StartGetSNTPtime(CSNTPClient* pInstance, SNTPCallerInfo* pSNTPCallerInfo) {
    if (pInstance == nullptr || pSNTPCallerInfo == nullptr) {
        SNTPTrace(1, "StartGetSNTPtime pInstance==0 || pSNTPCallerInfo==0");
        return FALSE;
    }
    if (pInstance->m_hThread != nullptr) {
        // A wait of zero only asks whether the old thread has ended. The test must come before
        // InitAllInfo, which replaces the connection object a running worker would still use.
        if (WaitForSingleObject(pInstance->m_hThread, 0) != WAIT_OBJECT_0) {
            SNTPTrace(1, "Can't start to get SNTP time:thread not closing:%x %d",
                      static_cast<unsigned>(reinterpret_cast<UINT_PTR>(pInstance->m_hThread)),
                      static_cast<int>(GetLastError()));
            return FALSE;
        }
        CloseHandle(pInstance->m_hThread);
        pInstance->m_hThread = nullptr;
    }
    if (!pInstance->InitAllInfo(pSNTPCallerInfo)) return FALSE;
    // A finished run leaves kOwnThreadDone behind. Without this reset, a closer that times out
    // would take the new thread for ended and free the client under it.
    pInstance->m_nOwnership = kOwnRunning;
    pInstance->m_hThread = CreateThread(nullptr, 0, CSNTPClient::SNTPThreadProc, pInstance, 0, nullptr);
    return pInstance->m_hThread != nullptr ? TRUE : FALSE;
}

BOOL CSNTPClient::InitAllInfo(SNTPCallerInfo* pSNTPCallerInfo) {
    if (pSNTPCallerInfo == nullptr || pSNTPCallerInfo->hWnd == nullptr || pSNTPCallerInfo->Callbackfun == nullptr) {
        SNTPTrace(1, "Error pSNTPCallerInfo==0 || pSNTPCallerInfo's hWnd==0 || pszCallerREG==0 || Callbackfun==0");
        return FALSE;
    }
    delete m_pNetConnection;
    m_pNetConnection = new (std::nothrow) NetworkConnection();
    if (m_pNetConnection == nullptr) return FALSE;
    m_socket = INVALID_SOCKET;
    std::memset(&m_connInfo, 0, sizeof(m_connInfo));
    m_hThread = nullptr;
    m_hCallerWnd = pSNTPCallerInfo->hWnd;
    m_pfnCallback = pSNTPCallerInfo->Callbackfun;
    m_pCallbackData = pSNTPCallerInfo->pCallbackData;
    HKEY hKey = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSntpKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, &disposition) !=
        ERROR_SUCCESS) {
        SNTPTrace(1, "InitAllInfo Error Opening key");
        return FALSE;
    }
    DWORD value = 0;
    if (ReadRegDword(hKey, L"GettingTimeOut", &value)) {
        m_dwGettingTimeOut = value;
        if (value > kMaxTimeOutMs) {
            SNTPTrace(1, "GettingTimeOut %u is over %u ms: %u used", static_cast<unsigned>(value),
                      static_cast<unsigned>(kMaxTimeOutMs), static_cast<unsigned>(kMaxTimeOutMs));
            m_dwGettingTimeOut = kMaxTimeOutMs;
        }
    } else {
        m_dwGettingTimeOut = kDefaultTimeOutMs;
        SNTPTrace(1, "Error reading getting TimeOut");
    }
    RegCloseKey(hKey);
    return TRUE;
}

// Calls back once on each path, on this thread and before ownership is settled, so the client
// still exists during the callback. Failures report 0 with a zero time.
DWORD CSNTPClient::SNTPThreadProc(LPVOID pParam) {
    auto* self = static_cast<CSNTPClient*>(pParam);
    // The exchange goes over whatever connection there is: the data
    // connection is not brought up from here.
    self->m_connInfo.hWnd = self->m_hCallerWnd;
    self->m_connInfo.bCradled = TRUE;
    DWORD isCradled = 0;
    // A value that cannot be read counts as not cradled. When cradled, the run reports failure
    // without opening a connection.
    if (FAILED(RegistryGetDWORD(SN_CRADLEPRESENT_ROOT, SN_CRADLEPRESENT_PATH, SN_CRADLEPRESENT_VALUE, &isCradled)))
        isCradled = 0;
    if (isCradled != 0) {
        self->m_pfnCallback(0, 0, 0, self->m_pCallbackData);
    } else if (self->m_pNetConnection->openConnection(&self->m_connInfo) != 0) {
        self->m_pfnCallback(0, 0, 0, self->m_pCallbackData);
    } else {
        ULONGLONG time = 0;
        int result = self->GetSNTPTime(&time);
        self->m_pfnCallback(result, Lo(time), Hi(time), self->m_pCallbackData);
    }
    // If the closer stopped waiting for us, the client is ours to free.
    if (self->m_nOwnership.exchange(kOwnThreadDone) == kOwnHandedOver) {
        // Only this branch may still touch self; otherwise the closer may have freed it by now.
        delete self->m_pNetConnection;
        delete self;
    }
    return 0;
}

// Returns 1 with the time in pTime, or 0 with it left at zero. Each slot gets at most one request,
// and the first good reply ends the loop. Anything else moves on to the next slot, so the call can
// last several timeouts.
int CSNTPClient::GetSNTPTime(ULONGLONG* pTime) {
    *pTime = 0;
    WSADATA wsaData;
    int err = WSAStartup(0x0202, &wsaData);
    if (err != 0) {
        SNTPTrace(1, "Startup error #%i.", err);
        return 0;
    }
    SNTPTrace(3, "Started up %s", wsaData.szDescription);
    int result = 0;
    m_socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_socket == INVALID_SOCKET) {
        SNTPTrace(1, "Socket creation error #%i.", WSAGetLastError());
    } else {
        SNTPTrace(3, "Socket %i created.", static_cast<int>(m_socket));
        WSAEVENT hEvent = WSACreateEvent();
        for (DWORD n = 1; n <= m_wMaxServerNum; ++n) {
            SNTPTrace(2, "try %d server", static_cast<int>(n));
            // The result is not needed: on failure the slot keeps its former address. Names are
            // looked up anew in each run, so a changed one takes effect without a new client.
            initOneIpAddr(n - 1);
            sockaddr_in server;
            std::memset(&server, 0, sizeof(server));
            server.sin_family = AF_INET;
            server.sin_port = htons(123);
            server.sin_addr.s_addr = m_dwServerAddr[n - 1];
            // Connecting a UDP socket sends nothing; it sets the peer for send and keeps out
            // datagrams from other addresses. Connecting again moves the same socket on to the
            // next server.
            if (connect(m_socket, reinterpret_cast<sockaddr*>(&server), sizeof(server)) == SOCKET_ERROR) {
                SNTPTrace(1, "Connect error #%i.", WSAGetLastError());
                result = 0;
                continue;
            }
            SNTPTrace(2, "Connecting to %8x", static_cast<unsigned>(m_dwServerAddr[n - 1]));
            WSAEventSelect(m_socket, hEvent, FD_READ);
            AllRelatedTime times;
            std::memset(&times, 0, sizeof(times));
            // Taken after the name lookup and just before sending, so that a slow lookup does not
            // enter the measured times.
            times.ClientTxdReqTime = NowFileTime();
            if (!SendSNTPRequest()) {
                SNTPTrace(1, "Send SNTP REQUEST error.");
                continue;
            }
            DWORD wait = WSAWaitForMultipleEvents(1, &hEvent, FALSE, m_dwGettingTimeOut, FALSE);
            if (wait == WSA_WAIT_TIMEOUT) {
                SNTPTrace(1, "WSAWaitForMultipleEvents timeout");
                continue;
            }
            if (wait == WSA_WAIT_FAILED) {
                SNTPTrace(1, "WSAWaitForMultipleEvents error %x", static_cast<unsigned>(WSAGetLastError()));
                continue;
            }
            if (wait != WSA_WAIT_EVENT_0) continue;
            WSANETWORKEVENTS events;
            // This also resets the event; left signalled, it would end the wait for the next
            // server at once.
            if (WSAEnumNetworkEvents(m_socket, hEvent, &events) == SOCKET_ERROR) {
                SNTPTrace(1, "WSAEnumNetworkEvents error %x", static_cast<unsigned>(WSAGetLastError()));
                continue;
            }
            SNTPTrace(3, "WSAEnumNetworkEvents lNetworkEvents=%x", static_cast<unsigned>(events.lNetworkEvents));
            if (events.lNetworkEvents == FD_READ) {
                if (events.iErrorCode[FD_READ_BIT] != 0) {
                    SNTPTrace(1, "WSAEnumNetworkEvents iErrorCode=%x",
                              static_cast<unsigned>(events.iErrorCode[FD_READ_BIT]));
                    continue;
                }
                // One datagram is read per server. If it is rejected, the loop moves on and does
                // not wait for another from the same one.
                result = ReadSNTPResponse(&times, pTime);
                if (result == 1) break;
            } else {
                SNTPTrace(1, "unexpectation event %x", static_cast<unsigned>(events.lNetworkEvents));
            }
        }
        if (hEvent != WSA_INVALID_EVENT) WSACloseEvent(hEvent);
    }
    if (m_socket != INVALID_SOCKET) closesocket(m_socket);
    m_socket = INVALID_SOCKET;
    WSACleanup();
    return result;
}

// Returns 1 with the slot's address filled in, in network byte order as sin_addr needs it, or 0
// with the slot unchanged.
BOOL CSNTPClient::initOneIpAddr(DWORD dwIndex) {
    HKEY hKey = nullptr;
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSntpKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hKey, &disposition) !=
        ERROR_SUCCESS) {
        SNTPTrace(1, "Error Opening key in initOneIpAddr");
        return 0;
    }
    if (dwIndex > m_wMaxServerNum - 1) {
        SNTPTrace(1, "Error dwIndex > m_wMaxServerNum");
        RegCloseKey(hKey);
        return 0;
    }
    WCHAR valueName[] = L"Server1";
    // Slot 0 reads Server1 and slot 2 reads Server3. One character is replaced, so the naming
    // holds for indices 0 to 8.
    valueName[6] = static_cast<WCHAR>(L'1' + dwIndex);
    WCHAR name[kServerNameUnits] = {0};
    DWORD type = 0;
    // Registry sizes count UTF-16 bytes.
    DWORD size = static_cast<DWORD>(kServerNameUnits * 2);
    LONG rc = RegQueryValueExW(hKey, valueName, nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
    RegCloseKey(hKey);
    if (rc != ERROR_SUCCESS || type != REG_SZ) return 0;
    // A registry string can be stored without its terminator, so the last place is forced to zero
    // before the conversion looks for the end.
    name[kServerNameUnits - 1] = L'\0';
    char host[kServerNameUnits];
    if (WideCharToMultiByte(CP_ACP, 0, name, -1, host, sizeof(host), nullptr, nullptr) <= 0) return 0;
    ADDRINFOA hints;
    std::memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    PADDRINFOA result = nullptr;
    // This can block while the resolver works; GettingTimeOut does not limit it.
    int err = getaddrinfo(host, "123", &hints, &result);
    if (err != 0 || result == nullptr) {
        SNTPTrace(2, "getaddrinfo() failed%d=%x", static_cast<int>(dwIndex), static_cast<unsigned>(err));
        return 0;
    }
    // The hints ask for AF_INET only, which makes the cast to sockaddr_in valid. The first address
    // found is used.
    m_dwServerAddr[dwIndex] = reinterpret_cast<sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
    SNTPTrace(2, "host ip%d=%x", static_cast<int>(dwIndex), static_cast<unsigned>(m_dwServerAddr[dwIndex]));
    freeaddrinfo(result);
    return 1;
}

BOOL CSNTPClient::SendSNTPRequest() {
    unsigned char request[kRequestBytes];
    std::memset(request, 0, sizeof(request));
    request[0] = 0x23;  // leap indicator 0, version 4, mode 3 (client)
    // A fresh transmit timestamp that the reply has to echo, so that no
    // stray or forged datagram passes for the answer.
    m_qwRequestStamp = RandomStamp();
    // Bytes 40 to 47 are the transmit timestamp, which a server copies into the originate field of
    // its reply. As it is random, the real sending time is kept in ClientTxdReqTime.
    Put64(request + 40, m_qwRequestStamp);
    return send(m_socket, reinterpret_cast<const char*>(request), kRequestBytes, 0) != SOCKET_ERROR ? TRUE : FALSE;
}

int CSNTPClient::ReadSNTPResponse(AllRelatedTime* pTimes, ULONGLONG* pTime) {
    unsigned char reply[kReplyBytes];
    int n = recv(m_socket, reinterpret_cast<char*>(reply), kReplyBytes, 0);
    if (n == SOCKET_ERROR || n < kRequestBytes) {
        SNTPTrace(1, "FD_READ error #%i.", WSAGetLastError());
        return 0;
    }
    pTimes->ClientRxResTime = NowFileTime();
    SNTPReplyTime t;
    const char* fault = ComputeSNTPReplyTime(reply, static_cast<size_t>(n), m_qwRequestStamp, pTimes->ClientTxdReqTime,
                                             pTimes->ClientRxResTime, &t);
    if (t.computed) {
        pTimes->ServerRxReqTime = t.ServerRxReqTime;
        pTimes->ServerTxResTime = t.ServerTxResTime;
        SNTPTrace(3, "ServerRxReqTime=%x %x ServerTxResTime=%x %x ClientTxdReqTime=%x %x ClientRxResTime=%x %x",
                  Hi(pTimes->ServerRxReqTime), Lo(pTimes->ServerRxReqTime), Hi(pTimes->ServerTxResTime),
                  Lo(pTimes->ServerTxResTime), Hi(pTimes->ClientTxdReqTime), Lo(pTimes->ClientTxdReqTime),
                  Hi(pTimes->ClientRxResTime), Lo(pTimes->ClientRxResTime));
        SNTPTrace(3, "ClientTimeDiffer hi=%x lo=%x", Hi(t.differ), Lo(t.differ));
        SNTPTrace(3, "ServerRxReqTMms hi=%x lo=%x", Hi(t.rxMs), Lo(t.rxMs));
        SNTPTrace(3, "ServerTxResTMms hi=%x lo=%x", Hi(t.txMs), Lo(t.txMs));
        SNTPTrace(3, "TimeOffset hi=%x lo=%x", Hi(t.offset), Lo(t.offset));
    }
    if (fault != nullptr) {
        SNTPTrace(1, "SNTP reply rejected: %s", fault);
        return 0;
    }
    *pTime = t.actual;
    SNTPTrace(3, "ActualTimems hi=%x lo=%x", Hi(t.actual), Lo(t.actual));
    return 1;
}

// Changes the value in place, and only when it returns TRUE: 2524953601500 becomes 1500. The
// client is merely tested for null.
BOOL SNTPtime2GPSUTCtime(CSNTPClient* pInstance, ULONGLONG* pGPSUTCtime) {
    if (pInstance == nullptr || pGPSUTCtime == nullptr) {
        SNTPTrace(1, "SNTPtime2GPSUTCtime pInstance==0 || pGPSUTCtime==0");
        return FALSE;
    }
    // A smaller value would wrap around in the unsigned subtraction.
    if (*pGPSUTCtime < kGpsEpochMs) return FALSE;
    *pGPSUTCtime -= kGpsEpochMs;
    return TRUE;
}

// The pointer is dead after this call, whichever side frees the client. If the worker is still
// running, its callback can come after the return, so the callback data must outlive the worker.
void CloseSNTPClient(CSNTPClient* pInstance) {
    if (pInstance == nullptr) {
        SNTPTrace(1, "CloseSNTPClient pInstance==0");
        return;
    }
    HANDLE hThread = pInstance->m_hThread;
    if (hThread != nullptr) {
        if (WaitForSingleObject(hThread, kCloseWaitMs) != WAIT_OBJECT_0) {
            SNTPTrace(1, "thread not closing:%x %d", static_cast<unsigned>(reinterpret_cast<UINT_PTR>(hThread)),
                      static_cast<int>(GetLastError()));
            // The thread may still use the client: it frees it when it ends,
            // unless it has ended in the meantime. Once handed over, the
            // client is not touched here again.
            if (pInstance->m_nOwnership.exchange(kOwnHandedOver) == kOwnRunning) {
                // Closing the handle does not stop the thread. If the exchange found
                // kOwnThreadDone instead, the worker is through with the client and it is freed
                // below.
                CloseHandle(hThread);
                return;
            }
        }
        CloseHandle(hThread);
        pInstance->m_hThread = nullptr;
    }
    delete pInstance->m_pNetConnection;
    delete pInstance;
}

// Runs on the worker thread and signals one of the two events, so the waiter gets an answer on
// failure too. Only a null context ends without a signal.
void SNTPResultCallback(int nResult, DWORD dwTimeLow, DWORD dwTimeHigh, void* pCallbackData) {
    auto* wait = static_cast<SNTPWaitContext*>(pCallbackData);
    if (wait == nullptr) return;
    HKEY hKey = nullptr;
    // The key is opened only for a good result, so hKey stays null otherwise and the close below
    // is skipped.
    if (nResult == 1 && RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSntpKey, 0, KEY_ALL_ACCESS, &hKey) == ERROR_SUCCESS) {
        ULONGLONG time = (static_cast<ULONGLONG>(dwTimeHigh) << 32) | dwTimeLow;
        if (SNTPtime2GPSUTCtime(wait->pClient, &time)) {
            BYTE bytes[8];
            // Stored lowest byte first whatever the processor: 1500, or 0x05DC, starts with DC 05.
            for (int i = 0; i < 8; ++i) bytes[i] = static_cast<BYTE>((time >> (8 * i)) & 0xFF);
            if (RegSetValueExW(hKey, L"SNTPtime", 0, REG_BINARY, bytes, sizeof(bytes)) == ERROR_SUCCESS) {
                RegFlushKey(hKey);
                RegCloseKey(hKey);
                // Signalled last, so that the waiter finds the value stored. The context is not
                // touched afterwards, as the waiter may then release it.
                SetEvent(wait->hSuccess);
                return;
            }
        }
    }
    if (hKey != nullptr) RegCloseKey(hKey);
    SetEvent(wait->hFailure);
}
