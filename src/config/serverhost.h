// Which server texts of a site list can become stored entries.
#pragma once

#include <string>

// True when the text can be stored as an entry's IP: the settings read it
// back (63 UTF-16 code units at most) and it is a host name or an IPv4 or
// IPv6 address.
bool IsStorableServer(const std::wstring& host);
