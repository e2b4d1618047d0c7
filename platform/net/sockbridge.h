// The host side of the socket layer, in plain types, so that the Winsock
// declarations and the host's socket headers never meet in one file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sockbridge {

// Every call returns -1 with *err set to a Winsock error code on failure.
int Socket(int af, int type, int protocol, int* err);
// addr is in the device's layout (family 23 for IPv6).
int Connect(int fd, const void* addr, int len, int* err);
int Send(int fd, const char* buf, int len, int flags, int* err);
int Recv(int fd, char* buf, int len, int flags, int* err);
int Close(int fd, int* err);

// Event objects: ids from a table of the bridge.
uintptr_t CreateEvent();
bool CloseEvent(uintptr_t id);
bool SetEvent(uintptr_t id);
bool ResetEvent(uintptr_t id);
int EventSelect(int fd, uintptr_t id, long events, int* err);
// WSA_WAIT_EVENT_0 + index, 258 on time-out, 0xFFFFFFFF on failure.
uint32_t WaitForEvents(const uintptr_t* ids, uint32_t count, bool all, uint32_t timeoutMs, int* err);
int EnumNetworkEvents(int fd, uintptr_t id, long* events, int* codes, int* err);
// Forgets what a closed socket was tied to.
void ForgetSocket(int fd);

struct ResolvedAddress {
    int family;  // device value
    int socktype;
    int protocol;
    std::vector<unsigned char> addr;  // device layout
    std::string canonName;
};
// 0, or a Winsock error code.
int Resolve(const char* node, const char* service, int flags, int family, int socktype, int protocol,
            std::vector<ResolvedAddress>* out);

uint16_t HostToNet16(uint16_t v);
uint32_t HostToNet32(uint32_t v);
uint16_t NetToHost16(uint16_t v);
uint32_t NetToHost32(uint32_t v);
// Network order, or 0xFFFFFFFF.
uint32_t ParseIPv4(const char* text);

}  // namespace sockbridge
