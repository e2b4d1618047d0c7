// Command-line verbs.
#include "verbs.h"

#include <cwctype>
#include <string>

namespace {

// ParseVerb cuts one word from the command line and SameWord matches it against the table, whose
// first hit gives the verb.
struct VerbName {
    const wchar_t* text;
    FixoraVerb verb;
};

// In the order they are tested.
const VerbName kVerbs[] = {
    {L"remind", FixoraVerb::Remind},       {L"AppRunAtTime", FixoraVerb::RunAtTime},
    {L"90", FixoraVerb::Ninety},           {L"AppRunAfterTimeChange", FixoraVerb::TimeChange},
    {L"CheckAuto", FixoraVerb::CheckAuto}, {L"cradle", FixoraVerb::Cradle},
};

bool SameWord(const std::wstring& a, const wchar_t* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != L'\0'; ++i)
        if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i]))) return false;
    // Both must end together, so "9" or "900" does not match "90".
    return i == a.size() && b[i] == L'\0';
}

bool Blank(wchar_t c) { return c == L' ' || c == L'\t'; }

}  // namespace

FixoraVerb ParseVerb(LPCWSTR commandLine) {
    if (commandLine == nullptr) return FixoraVerb::None;
    std::wstring verb;
    for (const wchar_t* p = commandLine; *p != L'\0';) {
        while (Blank(*p)) ++p;
        const wchar_t* start = p;
        while (*p != L'\0' && !Blank(*p)) ++p;
        if (p == start) break;
        // p already stands past the switch, so "/x cradle" goes on to "cradle".
        if (*start == L'-' || *start == L'/') continue;
        verb.assign(start, p);
        break;
    }
    if (verb.empty()) return FixoraVerb::None;
    for (const auto& v : kVerbs)
        if (SameWord(verb, v.text)) return v.verb;
    // An unknown word is not skipped like a switch: "foo cradle" gives None, since "cradle" is
    // never read.
    return FixoraVerb::None;
}
