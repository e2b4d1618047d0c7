// The pages' shared state and the events of their streams.
#include "web_hub.h"

#include <chrono>
#include <cstdio>

namespace screenweb {

std::string JsonString(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += char(c);
                }
        }
    }
    return out + "\"";
}

void Hub::SetFrame(std::shared_ptr<const Frame> f) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        frame_ = std::move(f);
        ++frameSeq_;
    }
    cv_.notify_all();
}

std::shared_ptr<const Frame> Hub::LatestFrame(uint64_t* seq) const {
    std::lock_guard<std::mutex> g(mutex_);
    if (seq) *seq = frameSeq_;
    return frame_;
}

void Hub::SetTray(std::string json) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        if (json == tray_ && traySeq_ != 0) return;
        tray_ = std::move(json);
        ++traySeq_;
    }
    cv_.notify_all();
}

void Hub::AddLogLines(std::vector<std::string> lines) {
    if (lines.empty()) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        for (auto& l : lines) {
            log_.push_back(std::move(l));
            if (log_.size() > kLogLines) log_.pop_front();
            ++logSeq_;
        }
    }
    cv_.notify_all();
}

bool Hub::NewerLocked(const Cursor& c) const {
    return stopped_ || c.frame != frameSeq_ || c.tray != traySeq_ || c.log != logSeq_;
}

std::string Hub::Next(Cursor* c, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return NewerLocked(*c); });
    if (stopped_) return {};
    std::string out;
    if (c->frame != frameSeq_ && frame_) {
        out += "event: screen\ndata: {\"seq\":" + std::to_string(frameSeq_) +
               ",\"width\":" + std::to_string(frame_->width) + ",\"height\":" + std::to_string(frame_->height) +
               "}\n\n";
    }
    c->frame = frameSeq_;
    if (c->tray != traySeq_) out += "event: tray\ndata: " + tray_ + "\n\n";
    c->tray = traySeq_;
    if (c->log != logSeq_) {
        uint64_t first = logSeq_ - log_.size();
        uint64_t from = c->log < first ? first : c->log;
        out += "event: log\ndata: [";
        for (uint64_t i = from; i < logSeq_; ++i) {
            if (i != from) out += ',';
            out += JsonString(log_[size_t(i - first)]);
        }
        out += "]\n\n";
    }
    c->log = logSeq_;
    return out;
}

void Hub::Stop() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        stopped_ = true;
    }
    cv_.notify_all();
}

bool Hub::Stopped() const {
    std::lock_guard<std::mutex> g(mutex_);
    return stopped_;
}

int Hub::AddPage() {
    std::lock_guard<std::mutex> g(mutex_);
    return ++pages_;
}

int Hub::RemovePage() {
    std::lock_guard<std::mutex> g(mutex_);
    return --pages_;
}

int Hub::Pages() const {
    std::lock_guard<std::mutex> g(mutex_);
    return pages_;
}

}  // namespace screenweb
