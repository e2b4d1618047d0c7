// Settings load and save, and single registry reads and writes, with the
// registry kept open; optionally with a second process writing meanwhile.
//   bench_settings [--with-writer] [benchmark flags]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <benchmark/benchmark.h>

#include "config/appsettings.h"
#include "config/settingsstore.h"
#include "registry_helpers.h"
#include "temp_device.h"

namespace {

// Times the settings store and plain registry calls on a temporary device. Main creates the
// device, optionally forks a writer that keeps changing one value of the same key, and then stores
// the defaults the benchmarks read. The order of device, fork and first registry use must stay. At
// the end the writer is killed and reaped before the device goes out of scope.
TempDevice* g_device = nullptr;
pid_t g_writer = 0;

// Creates the key with its values. The benchmarks below only open it, so this has to run before
// them.
void Prepare() {
    SettingsStore store;
    store.WriteDefaults();
    testreg::SetString(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", L"folder", L"\\Windows\\");
    testreg::SetDword(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", L"Bias", 60);
}

// A second process that keeps writing another value of the same key.
void StartWriter() {
    // The parent returns here, also when fork fails and gives -1. The child goes on into a loop
    // without an end and never returns to main, so only a signal stops it.
    g_writer = fork();
    if (g_writer != 0) return;
    HKEY key = nullptr;
    DWORD disp = 0;
    // The child may get here before Prepare has run, so it creates the key instead of only opening
    // it.
    RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", 0, nullptr, 0, 0, nullptr, &key, &disp);
    for (DWORD i = 0;; ++i) {
        RegSetValueExW(key, L"RemindTime", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof(i));
        RegFlushKey(key);
        usleep(1000);
    }
}

void BM_Load(benchmark::State& state) {
    SettingsStore store;
    for (auto _ : state) {
        bool ok = store.Load();
        benchmark::DoNotOptimize(ok);
        if (!ok) state.SkipWithError("Load failed");
    }
}
BENCHMARK(BM_Load);

void BM_SaveOptions(benchmark::State& state) {
    SettingsStore store;
    store.Load();
    for (auto _ : state) {
        // Flips between 0 and 1, so each save has a changed option.
        g_appSettings.remind ^= 1;
        store.SaveOptions();
    }
}
BENCHMARK(BM_SaveOptions);

void BM_ReadDword(benchmark::State& state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", 0, 0, &key);
    for (auto _ : state) {
        // Reset on every turn, because the query overwrites size with the length it returned.
        DWORD value = 0, type = 0, size = sizeof(value);
        LONG rc = RegQueryValueExW(key, L"ExpiredTime", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
        benchmark::DoNotOptimize(rc);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_ReadDword);

void BM_WriteDword(benchmark::State& state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", 0, 0, &key);
    DWORD value = 0;
    for (auto _ : state) {
        // A new number each time, so no write repeats the stored value.
        ++value;
        LONG rc = RegSetValueExW(key, L"NotifyID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        benchmark::DoNotOptimize(rc);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_WriteDword);

// The same write as in BM_WriteDword plus a flush; the difference between the two results is the
// cost of the flush.
void BM_WriteAndFlush(benchmark::State& state) {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software\\Vessik\\Fixora", 0, 0, &key);
    DWORD value = 0;
    for (auto _ : state) {
        ++value;
        RegSetValueExW(key, L"NotifyID", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        RegFlushKey(key);
    }
    RegCloseKey(key);
}
BENCHMARK(BM_WriteAndFlush);

}  // namespace

int main(int argc, char** argv) {
    bool withWriter = false;
    // Removes the program's own flag before the library parses the rest. With --with-writer and
    // one filter flag, the filter moves to argv[1] and argc drops from 3 to 2.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--with-writer") == 0)
            withWriter = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    TempDevice device;
    g_device = &device;
    // Fork first: a database connection must never cross a fork.
    if (withWriter) StartWriter();
    Prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Also keeps a failed fork's -1 away from kill, where it would address every process the user
    // may signal.
    if (g_writer > 0) {
        kill(g_writer, SIGKILL);
        waitpid(g_writer, nullptr, 0);
    }
    return 0;
}
