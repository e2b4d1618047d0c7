// The thread that watches the device for the pages: the screen (the
// processes' datagrams, the end of the process in front, the screen's
// size), the tray and the debug log, all by events; it sleeps while
// nothing changes and watches nothing while no page is open.
#pragma once

#include <thread>

#include "web_hub.h"

namespace screenweb {

class DeviceWatch {
public:
    explicit DeviceWatch(Hub* hub);
    ~DeviceWatch();  // stops and joins
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    bool Start(std::string* error);
    // The number of pages changed, or the screen should be looked at again
    // (after an input that may not paint, such as a rotation).
    void Poke();
    void Stop();

private:
    void Loop();

    Hub* hub_;
    int wake_ = -1;  // eventfd
    std::thread thread_;
};

}  // namespace screenweb
