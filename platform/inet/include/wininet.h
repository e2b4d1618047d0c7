// The HTTP client: WinINet-shaped calls over libcurl, synchronous only.
//
// Handles form a tree: a root from InternetOpenW, connections under it,
// requests under a connection. Closing a handle closes its children too.
// Status callbacks run on the thread that makes the blocking call, inside
// that call, and only for handles whose context value is not zero.
#pragma once

#include "wintypes.h"

typedef void* HINTERNET;
typedef HINTERNET* LPHINTERNET;
typedef WORD INTERNET_PORT;

// --- InternetOpenW access types ---
#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

// --- InternetConnectW ---
#define INTERNET_SERVICE_HTTP 3
#define INTERNET_INVALID_PORT_NUMBER 0
#define INTERNET_DEFAULT_HTTP_PORT 80

// --- Options (milliseconds, DWORD buffers) ---
#define INTERNET_OPTION_CONNECT_TIMEOUT 2
#define INTERNET_OPTION_SEND_TIMEOUT 5
#define INTERNET_OPTION_RECEIVE_TIMEOUT 6
#define INTERNET_OPTION_DATA_SEND_TIMEOUT 7
#define INTERNET_OPTION_DATA_RECEIVE_TIMEOUT 8
// Device extensions, not on the platform: a floor on a response's progress.
// Each receive time-out restarts with every byte, so a peer that trickles
// would hold a call for ever. With both set, receiving the response (head
// and body) fails with ERROR_INTERNET_TIMEOUT once fewer than LIMIT bytes a
// second came, on average, over a span of TIME ms. 0 for either: no floor.
#define INTERNET_OPTION_LOW_SPEED_LIMIT 0x10001  // bytes a second
#define INTERNET_OPTION_LOW_SPEED_TIME 0x10002   // ms

// --- Request flags ---
#define INTERNET_FLAG_RELOAD 0x80000000u
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000u
#define INTERNET_FLAG_KEEP_CONNECTION 0x00400000u
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000u
#define INTERNET_FLAG_PRAGMA_NOCACHE 0x00000100u

// --- Status codes given to the status callback ---
#define INTERNET_STATUS_RESOLVING_NAME 10
#define INTERNET_STATUS_NAME_RESOLVED 11
#define INTERNET_STATUS_CONNECTING_TO_SERVER 20
#define INTERNET_STATUS_CONNECTED_TO_SERVER 21
#define INTERNET_STATUS_SENDING_REQUEST 30
#define INTERNET_STATUS_REQUEST_SENT 31
#define INTERNET_STATUS_RECEIVING_RESPONSE 40
#define INTERNET_STATUS_RESPONSE_RECEIVED 41
#define INTERNET_STATUS_CLOSING_CONNECTION 50
#define INTERNET_STATUS_CONNECTION_CLOSED 51

// Status information by code: 20 and 21 a wide string with the server's
// address; 31 and 41 a DWORD byte count; the others none.
typedef void (*INTERNET_STATUS_CALLBACK)(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwInternetStatus,
                                         LPVOID lpvStatusInformation, DWORD dwStatusInformationLength);
typedef INTERNET_STATUS_CALLBACK* LPINTERNET_STATUS_CALLBACK;
#define INTERNET_INVALID_STATUS_CALLBACK ((INTERNET_STATUS_CALLBACK)(LONG_PTR)-1)

// --- HttpQueryInfoW levels ---
#define HTTP_QUERY_CONTENT_TYPE 1
#define HTTP_QUERY_CONTENT_LENGTH 5
#define HTTP_QUERY_STATUS_CODE 19
#define HTTP_QUERY_STATUS_TEXT 20
#define HTTP_QUERY_RAW_HEADERS_CRLF 22
#define HTTP_QUERY_FLAG_NUMBER 0x20000000u
#define HTTP_QUERY_MODIFIER_FLAGS_MASK 0xF0000000u
#define HTTP_QUERY_HEADER_MASK 0x0000FFFFu

// --- Error codes (GetLastError) ---
#define INTERNET_ERROR_BASE 12000
#define ERROR_INTERNET_TIMEOUT 12002L
#define ERROR_INTERNET_EXTENDED_ERROR 12003L
#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_NAME_NOT_RESOLVED 12007L
#define ERROR_INTERNET_INVALID_OPTION 12009L
#define ERROR_INTERNET_BAD_OPTION_LENGTH 12010L
#define ERROR_INTERNET_SHUTDOWN 12012L
#define ERROR_INTERNET_OPERATION_CANCELLED 12017L
#define ERROR_INTERNET_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_INTERNET_INCORRECT_HANDLE_STATE 12019L
#define ERROR_INTERNET_CANNOT_CONNECT 12029L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_HTTP_HEADER_NOT_FOUND 12150L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_HTTP_INVALID_QUERY_REQUEST 12154L

// Opens the root handle. Access type 0 (preconfigured) and 1 connect
// directly: the device has no system proxy settings. Type 3 uses lpszProxy,
// "host:port" or "http=host:port"; lpszProxyBypass is a list of host names
// separated by blanks or semicolons. Only synchronous use (flags 0).
HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                        DWORD dwFlags);

// Sets one of the time-outs above on any handle; handles created under it
// later take its values. 0 and INFINITE mean no limit. The defaults are
// 60000 ms to connect and 30000 ms to send and to receive.
BOOL InternetSetOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength);
BOOL InternetQueryOptionW(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, LPDWORD lpdwBufferLength);

// Installs the status callback of a handle and returns the previous one
// (INTERNET_INVALID_STATUS_CALLBACK for a bad handle). Children take their
// parent's callback when they are created.
INTERNET_STATUS_CALLBACK InternetSetStatusCallbackW(HINTERNET hInternet, INTERNET_STATUS_CALLBACK lpfnInternetCallback);

// A connection handle for one HTTP server; no network traffic yet. The
// server must be a host name or an IPv4 or IPv6 address, else the call
// fails with ERROR_INTERNET_INVALID_URL. With a user name the account is sent
// with HTTP Basic authentication once the server asks for it, and from then
// on with every request of this handle. All requests of one connection handle
// share one TCP connection while the server keeps it open.
HINTERNET InternetConnectW(HINTERNET hInternet, LPCWSTR lpszServerName, INTERNET_PORT nServerPort, LPCWSTR lpszUserName,
                           LPCWSTR lpszPassword, DWORD dwService, DWORD dwFlags, DWORD_PTR dwContext);

// A request handle. The verb must be null or "GET"; the version null,
// "HTTP/1.0" or "HTTP/1.1". An object name with white space or a control
// character fails with ERROR_INTERNET_INVALID_URL; other characters outside
// URL syntax are percent-encoded as UTF-8. Redirects are not followed.
HINTERNET HttpOpenRequestW(HINTERNET hConnect, LPCWSTR lpszVerb, LPCWSTR lpszObjectName, LPCWSTR lpszVersion,
                           LPCWSTR lpszReferrer, LPCWSTR* lplpszAcceptTypes, DWORD dwFlags, DWORD_PTR dwContext);

// Sends the request and returns once the response headers have arrived.
// Extra headers are lines separated by CR LF (length -1: up to the NUL).
// Optional data goes out as the request body. A new request on the
// connection abandons the body of the previous one.
BOOL HttpSendRequestW(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID lpOptional,
                      DWORD dwOptionalLength);

// Status code, status text, content type, content length and the raw
// headers; with HTTP_QUERY_FLAG_NUMBER a DWORD, else a wide string whose
// buffer length counts bytes of WCHAR. Index must be null or 0.
BOOL HttpQueryInfoW(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer, LPDWORD lpdwBufferLength,
                    LPDWORD lpdwIndex);

// Fills the caller's buffer from the response body; fewer bytes only at
// the end of the body, and 0 bytes with TRUE once it is complete. A body
// cut short (a close before its declared length) fails with
// ERROR_INTERNET_CONNECTION_ABORTED after its last byte was handed out.
// Memory use does not grow with the body's size.
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead);

// Closes a handle and its children. Safe from any thread: a call blocked
// on the handle, or on one of its children, fails with
// ERROR_INTERNET_OPERATION_CANCELLED within 200 ms.
BOOL InternetCloseHandle(HINTERNET hInternet);
