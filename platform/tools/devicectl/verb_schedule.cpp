// devicectl schedule: the runs armed with the scheduler, earliest first.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "device.h"
#include "schedulerstore.h"
#include "verb.h"

namespace devicectl {
namespace {

int Run(const std::vector<std::string>& args);

const Verb kScheduleVerb = {
    "schedule",
    "the armed scheduler runs",
    "schedule\n"
    "  Lists each armed run as PROGRAM, a tab and its device local time (YYYY-MM-DD hh:mm:ss).",
    Run,
};

int Run(const std::vector<std::string>& args) {
    if (!args.empty()) return Usage(kScheduleVerb);
    struct stat st;
    // Reading must not leave a registry behind in a folder that is no device.
    if (stat(device::RegistryFile().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return Fail(NotADevice());
    std::vector<device::ArmedRun> runs;
    LONG error = device::ListArmedRuns(&runs);
    if (error != ERROR_SUCCESS) return Fail("cannot read the scheduler store: " + StoreProblem(error));
    for (const auto& run : runs) {
        const SYSTEMTIME& t = run.localTime;
        std::printf("%s\t%04u-%02u-%02u %02u:%02u:%02u\n", device::ToUtf8(run.program).c_str(), t.wYear, t.wMonth,
                    t.wDay, t.wHour, t.wMinute, t.wSecond);
    }
    return kOk;
}

const VerbRegistration kRegistration(kScheduleVerb);

}  // namespace
}  // namespace devicectl
