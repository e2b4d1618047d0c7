// Reading a response head: the status line and header lines as the
// server sent them. Pure functions of their text, so that a fuzzer can
// drive them.
#pragma once

#include <string>

#include "wintypes.h"

namespace inet {

// The code of a status line such as "HTTP/1.1 200 OK", and its text; 0
// when the line is no status line.
int StatusOfLine(const std::string& line, std::string* text);
bool StartsWithNoCase(const std::string& s, const char* prefix);
// Whether a header line asks for Basic authentication.
bool IsBasicChallenge(const std::string& line);
// The value of the first header of that name in a raw head (the status
// line first, lines ended by LF or CR LF), without surrounding blanks.
bool HeaderValue(const std::string& headers, const char* name, std::string* value);
// A header's text as HTTP_QUERY_FLAG_NUMBER reads it: decimal digits that
// fit a DWORD; false otherwise.
bool HeaderNumber(const std::string& text, DWORD* value);

}  // namespace inet
