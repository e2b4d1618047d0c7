// Wakes the host when something that moves the next armed time may have
// changed: a registry write (the scheduler store lives in registry.db) or
// the device clock's settings. Built on inotify, so an idle device costs
// the host nothing.
#pragma once

#include <string>

namespace devicehost {

class ChangeWatch {
public:
    explicit ChangeWatch(const std::string& root);
    ~ChangeWatch();
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // The descriptor to poll for reading; -1 when inotify is unavailable.
    int Fd() const { return fd_; }
    // Reads the pending events; true when one of them concerns a watched
    // file (events of other files in the root, such as the debug output,
    // are dropped).
    bool Drain();

private:
    void WatchFiles();
    int fd_ = -1;
    int dirWatch_ = -1;
    int dbWatch_ = -1;
    int walWatch_ = -1;
    std::string root_;
};

}  // namespace devicehost
