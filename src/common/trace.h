// The diagnostic trace of both deliverables.
#pragma once

// "hh:mm:ss:(Fixora) message\n" on the platform's debug output.
void FixoraTrace(const char* message);
// "hh:mm:ss:(CORVEL) message\n" on the platform's debug output.
void CorvelTrace(const char* message);
