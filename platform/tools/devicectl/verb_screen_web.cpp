// devicectl screen web: the device in a browser page, until interrupted.
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "screen_web.h"
#include "verb.h"

namespace devicectl {

// Called by the screen verb for "screen web [--listen ADDR:PORT]".
int ScreenWeb(const std::vector<std::string>& args, int (*usage)()) {
    screenweb::Listen where;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--listen" && i + 1 < args.size()) {
            if (!screenweb::ParseListen(args[++i], &where)) return usage();
        } else if (args[i].rfind("--listen=", 0) == 0) {
            if (!screenweb::ParseListen(args[i].substr(9), &where)) return usage();
        } else {
            return usage();
        }
    }
    struct stat st;
    if (stat(device::RegistryFile().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Fail(NotADevice());
    // The signals are taken by one thread of ours, before any other starts.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    signal(SIGPIPE, SIG_IGN);
    screenweb::Server server;
    std::string error;
    if (!server.Bind(where, &error)) return Fail(error);
    std::printf("%s\n", server.Address().c_str());
    std::fflush(stdout);
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stop, &sig);
        server.Stop();
    });
    bool ok = server.Run();
    // Run also ends without a signal when listening fails: end the waiter.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return ok ? kOk : Fail("cannot serve on " + where.host + ":" + std::to_string(server.port()));
}

}  // namespace devicectl
