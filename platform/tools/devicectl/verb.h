// How devicectl's verbs plug in: each verb file defines one Verb and a
// static VerbRegistration for it.
#pragma once

#include <string>
#include <vector>

namespace devicectl {

// Exit statuses every verb keeps to.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct Verb {
    const char* name;
    const char* summary;  // one line for the overview
    const char* usage;    // the verb's own --help text
    // args excludes the verb itself; --root was already taken.
    int (*run)(const std::vector<std::string>& args);
};

struct VerbRegistration {
    explicit VerbRegistration(const Verb& verb);
};

const std::vector<Verb>& Verbs();

// One line on standard error, then kFailed.
int Fail(const std::string& why);
// What is wrong with the device's registry file, for a registry call that
// failed with `error`: a folder in its place, a file that is no registry,
// one that may not be written, and so on.
std::string StoreProblem(long error);
// Why a folder whose registry.db is missing or no file is not a device.
std::string NotADevice();

// Why this user cannot work with the device (its registry, its runtime
// folder with the window table, its debug output), or empty when it can.
// A device made by another user is read as empty otherwise: no window in
// front, a program that starts and gives up at once.
std::string AccessProblem();

// The verb's usage on standard error, then kUsage.
int Usage(const Verb& verb);
bool WantsHelp(const std::vector<std::string>& args);

// A text in double quotes, with quotes, backslashes, tabs and line ends
// escaped, so that it cannot break up a line of tab-separated fields.
std::string Quote(const std::wstring& text);

}  // namespace devicectl
