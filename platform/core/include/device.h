// The device itself: its root folder, path mapping, clock settings and
// string conversions shared by the platform areas and the tools. These are
// not platform calls; the system's code takes only a few helpers from here
// (string conversions, typed entry points, the DWORD read), where the
// platform leaves every caller to write its own.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "wintypes.h"

namespace device {

// The device root: set by a tool's --root, else DEVICE_ROOT, else a default
// under the user's data folder. SetRoot must come before any platform call.
void SetRoot(const std::string& root);
const std::string& Root();
// Moves on each SetRoot, so that what was cached for a root can tell.
uint64_t RootGeneration();

std::string RegistryFile();  // <root>/registry.db
std::string FsDir();         // <root>/fs
std::string RunDir();        // <root>/run
std::string DebugLogFile();  // <root>/debug.log

// Creates the root's folders (fs, fs/Windows, fs/Temp, run) when missing.
bool EnsureLayout(std::string* error);

// Removes the temporary files that file copies killed midway left in the
// host folder and the folders beneath it; a copy under way keeps its own.
// How many were removed.
int RemoveCopyLeftovers(const std::string& hostDir);

// Maps a device path ("\Windows\Fixora.exe") to the host path under fs/,
// matching each existing component without regard to case. Fails with
// ERROR_BAD_PATHNAME (set as the last error) for "..", drive letters, host
// paths and empty names.
bool MapPath(const std::wstring& devicePath, std::string* hostPath);
// The reverse, for a host path under fs/; false when it lies outside.
bool UnmapPath(const std::string& hostPath, std::wstring* devicePath);

// Clock: device UTC = host UTC + offset at the host instant `sinceNs`;
// from then on the device clock, timers, Sleep and timed waits run `scale`
// times faster than real time. Local time comes from an IANA zone.
struct ClockSettings {
    double offsetSeconds = 0;
    std::string timeZone = "UTC";
    double scale = 1.0;
    // Host Unix time in ns at which offsetSeconds held; 0 for "at the save".
    int64_t sinceNs = 0;
};
// The settings as the file holds them now. Clock readings use a copy that
// a save renews at once and an edit by other means within 100 ms.
ClockSettings LoadClockSettings();
// Fails (with a reason) for an unknown zone or a scale that is not > 0.
// Settings as loaded keep the device clock's reading across the save, so a
// new scale or zone never makes it jump; with sinceNs 0 the device clock
// reads host UTC + offsetSeconds from the save on.
bool SaveClockSettings(const ClockSettings& settings, std::string* error);
// Device UTC minus host UTC, in seconds, at a host instant (Unix ns).
double ClockOffsetAt(const ClockSettings& settings, int64_t hostNs);

// An IANA zone name that has a readable zone file on this host.
bool ValidTimeZone(const std::string& name);
// Seconds east of UTC of a zone at a UTC instant (Unix seconds), with its
// daylight flag and abbreviation; an unreadable zone counts as UTC.
int32_t ZoneOffset(const std::string& zone, int64_t unixSeconds, bool* dst = nullptr, std::string* abbrev = nullptr);

// Real milliseconds to wait for a span of device milliseconds (INFINITE stays).
DWORD ScaleWait(DWORD deviceMs);
double TimeScale();

// Tests fix the device's UTC clock; null lets it run again.
void FixClock(const SYSTEMTIME* utc);

// Command lines as the platform splits them: words apart by blanks, a
// quoted part may hold blanks, backslashes escape only before a quote.
std::vector<std::wstring> SplitCommandLine(const std::wstring& line);
// The reverse: a line that SplitCommandLine turns back into these words.
std::wstring JoinCommandLine(const std::vector<std::wstring>& args);
// This program's command line (without its name): exactly what
// CreateProcessW was given, or the arguments it was started with.
std::wstring CommandLine();

// UTF-8 and UTF-16 at the platform's boundaries (WCHAR is 32-bit here).
std::string ToUtf8(const std::wstring& s);
std::wstring FromUtf8(const std::string& s);
std::u16string ToUtf16(const std::wstring& s);
std::wstring FromUtf16(const std::u16string& s);
// UTF-16 code units that s takes (surrogate pairs count two).
size_t Utf16Length(const std::wstring& s);

// A REG_DWORD value of exactly four bytes. A missing value, another type
// or another size fails and leaves *value as it was; a string of four
// UTF-16 bytes comes back as two WCHARs and is read into room for them,
// so it cannot overrun the DWORD.
bool ReadRegDword(HKEY key, const wchar_t* name, DWORD* value);

// An entry point as the type its caller declares (a function pointer, or
// a pointer to an exported variable), from GetProcAddressW's FARPROC or
// from HostSymbol. Unlike function types convert only through the generic
// one without a warning, and dlsym's object pointer only by a cast.
template <class F, class P>
F EntryAs(P address) {
    static_assert(std::is_pointer_v<F> && std::is_pointer_v<P>, "entry points are pointers");
    if constexpr (std::is_function_v<std::remove_pointer_t<P>>)
        return reinterpret_cast<F>(reinterpret_cast<void (*)()>(address));
    else
        return reinterpret_cast<F>(address);
}

// A host library (libcurl, libxml2, SDL2) loaded on first use and kept for
// the rest of the process: such libraries keep global state and do not
// unload cleanly. Null with *failure "cannot load <what>: <why>".
void* OpenHostLibrary(const char* file, const char* what, std::string* failure);
// The library's symbol of that name, or null.
void* HostSymbol(void* library, const char* name);
// Sets *slot to the library's entry point of that name; false when missing.
template <class F>
bool ResolveEntry(void* library, const char* name, F* slot) {
    *slot = EntryAs<F>(HostSymbol(library, name));
    return *slot != nullptr;
}

}  // namespace device
