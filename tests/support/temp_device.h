// A fresh device in a temporary folder for one test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "device.h"

// Makes a uniquely named folder the device root and lays the device out in it, then deletes the
// folder on destruction. The root is shared by the whole process, so the instance built last
// decides where device paths lead. Copying is barred because two owners would remove the same
// folder.
class TempDevice {
public:
    TempDevice() {
        char tmpl[] = "/tmp/fixora-test-XXXXXX";
        const char* dir = mkdtemp(tmpl);
        if (dir == nullptr) throw std::runtime_error("mkdtemp failed");
        root_ = dir;
        device::SetRoot(root_);
        std::string error;
        if (!device::EnsureLayout(&error)) throw std::runtime_error("device layout: " + error);
    }
    ~TempDevice() {
        // With an error code, a failed removal does not throw out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    TempDevice(const TempDevice&) = delete;
    TempDevice& operator=(const TempDevice&) = delete;

    const std::string& root() const { return root_; }
    std::string DebugLog() const;

private:
    std::string root_;
};

// The log as it was written: a log that grew past its bound moved to
// debug.log.old once, so that comes first.
inline std::string TempDevice::DebugLog() const {
    std::string text;
    for (const std::string& path : {device::DebugLogFile() + ".old", device::DebugLogFile()}) {
        if (FILE* f = std::fopen(path.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
            std::fclose(f);
        }
    }
    return text;
}
