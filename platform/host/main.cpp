// devicehost: the device's services host and scheduler, one per device.
//
//   devicehost [--root DIR] [--ready-fd N]
//
// Loads the registered services, starts armed programs when their time
// comes, and on SIGTERM (or SIGINT) unloads the services in order and
// ends. With --ready-fd it writes "ready\n" to that descriptor once the
// services are loaded, or "error <why>\n" before it gives up, and closes it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "changewatch.h"
#include "device.h"
#include "hostlock.h"
#include "scheduler.h"
#include "serviceshost.h"

namespace {

// A fallback re-check, should a change ever slip past the watch (a clock
// zone whose rules change under it, say).
constexpr int kMaxIdleMs = 10 * 60 * 1000;

int g_readyFd = -1;

void Report(const std::string& line) {
    if (g_readyFd < 0) return;
    std::string text = line + "\n";
    ssize_t ignored = write(g_readyFd, text.data(), text.size());
    (void)ignored;
    close(g_readyFd);
    g_readyFd = -1;
}

int Fail(const std::string& why) {
    std::fprintf(stderr, "devicehost: %s\n", why.c_str());
    Report("error " + why);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--root" && i + 1 < argc) {
            device::SetRoot(argv[++i]);
        } else if (a == "--ready-fd" && i + 1 < argc) {
            g_readyFd = std::atoi(argv[++i]);
            // Programs the host starts must not hold the pipe: the tool
            // that waits on it would see no end when the host dies.
            if (g_readyFd >= 0) fcntl(g_readyFd, F_SETFD, FD_CLOEXEC);
        } else {
            std::fprintf(stderr, "usage: devicehost [--root DIR] [--ready-fd N]\n");
            return 2;
        }
    }

    std::error_code ec;
    if (!std::filesystem::exists(device::RegistryFile(), ec)) return Fail("not a device: " + device::Root());
    std::string error;
    if (!device::EnsureLayout(&error)) return Fail(error);

    int lock = hostlock::Acquire();
    if (lock < 0) {
        if (errno != EWOULDBLOCK) return Fail("cannot take " + hostlock::LockFile() + ": " + std::strerror(errno));
        pid_t other = hostlock::RunningPid();
        return Fail("a host already runs on this device" +
                    (other > 0 ? " (pid " + std::to_string(other) + ")" : std::string()));
    }

    // Blocked before any thread exists, so that every thread of the
    // services inherits the mask and only the loop below sees the signals.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    int sigFd = signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sigFd < 0) return Fail(std::string("signalfd: ") + std::strerror(errno));

    devicehost::ChangeWatch watch(device::Root());
    devicehost::HostTrace(L"started (pid " + std::to_wstring(getpid()) + L")");

    devicehost::ServicesHost services;
    LONG regError = ERROR_SUCCESS;
    auto registrations = devicehost::ReadRegistrations(&regError);
    // A host that loads nothing says why, once.
    if (regError == ERROR_FILE_NOT_FOUND)
        devicehost::HostTrace(L"no service is registered under HKLM\\Services");
    else if (regError != ERROR_SUCCESS)
        devicehost::HostTrace(L"cannot read the service registrations (error " + std::to_wstring(regError) +
                              L"); no service loaded");
    services.Start(registrations);
    devicehost::Scheduler scheduler;
    // Runs that fell due while no host ran start now.
    scheduler.RunDue();
    Report("ready");

    bool stopping = false;
    while (!stopping) {
        pollfd fds[2] = {{sigFd, POLLIN, 0}, {watch.Fd(), POLLIN, 0}};
        int timeout = scheduler.MsUntilNext(kMaxIdleMs);
        int n = timeout == 0 ? 0 : poll(fds, watch.Fd() >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR) break;
        if (n > 0 && (fds[0].revents & POLLIN)) {
            signalfd_siginfo info;
            while (read(sigFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                if (info.ssi_signo == SIGHUP) continue;  // no terminal to lose
                stopping = true;
            }
            if (stopping) break;
        }
        if (n > 0 && (fds[1].revents & POLLIN)) {
            if (!watch.Drain()) continue;
            // The rename may come before the save is counted: the file is
            // read again now, not when the copy would next be checked.
            device::LoadClockSettings();
        }
        scheduler.RunDue();
    }

    devicehost::HostTrace(L"stopping");
    services.Stop();
    devicehost::HostTrace(L"stopped");
    close(sigFd);
    close(lock);
    return 0;
}
