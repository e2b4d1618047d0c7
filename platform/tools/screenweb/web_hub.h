// What the pages are shown, shared between the thread that watches the
// device and the server's threads: the latest screen, the tray and the
// last lines of the debug log, each with a number that grows with every
// change. A page's stream takes the latest of each, never a queue, so a
// slow page costs no memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace screenweb {

struct Frame {
    int width = 0, height = 0;
    std::string rgba;  // width * height * 4 bytes, rows top-down
};

// Where one page's stream stands.
struct Cursor {
    uint64_t frame = 0, tray = 0, log = 0;
};

class Hub {
public:
    static constexpr size_t kLogLines = 300;

    void SetFrame(std::shared_ptr<const Frame> f);
    std::shared_ptr<const Frame> LatestFrame(uint64_t* seq) const;
    void SetTray(std::string json);
    void AddLogLines(std::vector<std::string> lines);

    // Waits until something is newer than the cursor, the hub stops or the
    // time passes; then the stream's next events, and moves the cursor.
    // Empty when nothing came.
    std::string Next(Cursor* cursor, int timeoutMs);
    void Stop();
    bool Stopped() const;

    // Pages with an open stream; a change is told to whoever waits on
    // pagesChanged (the watching thread).
    int AddPage();
    int RemovePage();
    int Pages() const;

private:
    bool NewerLocked(const Cursor& c) const;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stopped_ = false;
    int pages_ = 0;
    uint64_t frameSeq_ = 0, traySeq_ = 0, logSeq_ = 0;  // logSeq_: lines ever added
    std::shared_ptr<const Frame> frame_;
    std::string tray_ = "[]";
    std::deque<std::string> log_;
};

// A text as a JSON string literal, quotes included.
std::string JsonString(const std::string& utf8);

}  // namespace screenweb
