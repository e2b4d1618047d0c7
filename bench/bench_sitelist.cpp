// Reading a site list and rebuilding the server entries from it, on a
// typical document and on a 1 MB one with many servers.
//   bench_sitelist [benchmark flags]
#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "config/appsettings.h"
#include "config/regionselect.h"
#include "config/settingsstore.h"
#include "config/sitelist.h"
#include "device.h"
#include "registry_helpers.h"
#include "temp_device.h"

namespace {

const wchar_t* kTypicalPath = L"\\Temp\\TYPICAL.INI";
const wchar_t* kLargePath = L"\\Temp\\LARGE.INI";

// Three regions with two servers each, as the download server publishes.
std::string TypicalDocument() {
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<SITE_LIST>
  <DATE YEAR="2007" MONTH="3" DAY="27"/>
  <REGION NAME="NA" PRIORITY="NA EU AS" COUNTRYLIST="US CA MX">
    <LIST><SERVER>na1.example</SERVER><SERVER>na2.example</SERVER></LIST>
  </REGION>
  <REGION NAME="EU" PRIORITY="EU NA AS" COUNTRYLIST="DE FR GB IT ES NL">
    <LIST><SERVER>eu1.example</SERVER><SERVER>eu2.example</SERVER></LIST>
  </REGION>
  <REGION NAME="AS" PRIORITY="AS EU NA" COUNTRYLIST="TW JP KR CN">
    <LIST><SERVER>as1.example</SERVER><SERVER>as2.example</SERVER></LIST>
  </REGION>
</SITE_LIST>
)";
}

// Ten regions, each trying all ten, with servers until the document
// nearly reaches 1 MiB, the most the program reads: every server ends up
// stored.
std::string LargeDocument() {
    std::string priority;
    for (int r = 0; r < 10; ++r) priority += (r ? " R" : "R") + std::to_string(r);
    std::string doc = "<?xml version=\"1.0\"?>\n<SITE_LIST>\n<DATE YEAR=\"2007\" MONTH=\"3\" DAY=\"27\"/>\n";
    const size_t perRegion = ((1u << 20) - 8192) / 10;
    for (int r = 0; r < 10; ++r) {
        doc += "<REGION NAME=\"R" + std::to_string(r) + "\" PRIORITY=\"" + priority + "\" COUNTRYLIST=\"C" +
               std::to_string(r) + (r == 0 ? " US" : "") + "\">\n<LIST>\n";
        size_t start = doc.size();
        for (int s = 0; doc.size() - start < perRegion; ++s) {
            doc += "<SERVER>s" + std::to_string(s) + ".r" + std::to_string(r) + ".example</SERVER>\n";
        }
        doc += "</LIST>\n</REGION>\n";
    }
    return doc + "</SITE_LIST>\n";
}

void WriteDocument(const char* name, const std::string& text) {
    std::ofstream(device::FsDir() + "/Temp/" + name, std::ios::binary) << text;
}

void Prepare() {
    WriteDocument("TYPICAL.INI", TypicalDocument());
    WriteDocument("LARGE.INI", LargeDocument());
    SettingsStore store;
    store.WriteDefaults();
    testreg::SetString(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"folder", L"");
    store.Load();
}

void BM_Parse(benchmark::State& state, const wchar_t* path) {
    size_t servers = 0;
    for (auto _ : state) {
        SiteList* list = new SiteList;
        if (list->Parse(path) != 0) state.SkipWithError("document rejected");
        servers = 0;
        for (const SiteRegion& r : list->regions) servers += r.servers.size();
        delete list;
    }
    state.counters["servers"] = static_cast<double>(servers);
}

// Each round starts from an older stored date, so every call rebuilds:
// parse, delete the old entries, write the new ones.
void BM_ApplyRebuild(benchmark::State& state, const wchar_t* path) {
    for (auto _ : state) {
        state.PauseTiming();
        testreg::SetString(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"INIDate", L"19990101");
        state.ResumeTiming();
        ApplySiteList(path);
    }
    if (testreg::GetString(HKEY_LOCAL_MACHINE, FIXORA_SETTINGS_KEY, L"INIDate") != L"20070327") {
        state.SkipWithError("no rebuild");
    }
}

// The usual case after the first update: same date and region, nothing
// is written.
void BM_ApplyUnchanged(benchmark::State& state, const wchar_t* path) {
    ApplySiteList(path);
    for (auto _ : state) ApplySiteList(path);
}

BENCHMARK_CAPTURE(BM_Parse, typical, kTypicalPath)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Parse, large_1MB, kLargePath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApplyUnchanged, typical, kTypicalPath)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ApplyUnchanged, large_1MB, kLargePath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApplyRebuild, typical, kTypicalPath)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ApplyRebuild, large_1MB, kLargePath)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

long ResidentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// What a parse of the large document leaves resident once it is done.
void ReportResident() {
    long before = ResidentKiB();
    for (int i = 0; i < 3; ++i) {
        SiteList* list = new SiteList;
        list->Parse(kLargePath);
        delete list;
    }
    std::printf("resident: %.1f MiB before three parses of the 1 MiB document, %.1f MiB after\n", before / 1024.0,
                ResidentKiB() / 1024.0);
}

int main(int argc, char** argv) {
    TempDevice device;
    Prepare();
    ReportResident();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
