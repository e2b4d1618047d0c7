// Sending a request and reading its body on a connection's transfer.
#pragma once

#include <string>
#include <vector>

#include "inet_internal.h"

namespace inet {

struct SendArgs {
    std::vector<std::string> headers;  // "Name: value" lines
    std::string body;
};

enum class PumpResult { Progress, Closed, TimedOut };

// One round of curl's work; with wait, blocks until something happens,
// the phase's time-out runs out, or a close wakes it.
PumpResult Pump(Connection* c, Request* r, bool wait);
// Runs the request until its response headers are complete. Sets the last
// error and returns false on failure.
bool Send(Connection* c, Request* r, const SendArgs& args);
// Fills out with up to want body bytes; *got is 0 at the end of the body.
bool Read(Connection* c, Request* r, char* out, DWORD want, DWORD* got);

}  // namespace inet
