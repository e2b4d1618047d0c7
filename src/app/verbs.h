// The command-line verbs the program is started with.
#pragma once

#include <windows.h>

enum class FixoraVerb {
    None,        // no verb, or a word that is none of these
    Remind,      // "remind": from the service's reminder
    RunAtTime,   // "AppRunAtTime": a run armed with the scheduler
    Ninety,      // "90"
    TimeChange,  // "AppRunAfterTimeChange"
    CheckAuto,   // "CheckAuto"
    Cradle,      // "cradle": from the service's cradle watch
};

// The first blank-separated argument that is not a switch (- or /),
// compared without regard to case.
FixoraVerb ParseVerb(LPCWSTR commandLine);
