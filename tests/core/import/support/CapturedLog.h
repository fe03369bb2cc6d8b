#pragma once

// The lines that the process logger writes while the object lives, at every level.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/utilities/Logger.h"

namespace quarn::import::testing {

class CapturedLog {
public:
    CapturedLog() : previousLevel_(getLogger()->getLevel()) {
        getLogger()->setSink(&CapturedLog::collect, this);
        getLogger()->setLevel(LogLevel::trace);
    }
    ~CapturedLog() {
        getLogger()->setSink(&CapturedLog::discard, nullptr);
        getLogger()->setLevel(previousLevel_);
    }
    CapturedLog(CapturedLog const&) = delete;
    CapturedLog& operator=(CapturedLog const&) = delete;

    std::vector<std::string> lines() const {
        std::scoped_lock lock(mutex_);
        return lines_;
    }
    bool contains(std::string const& text) const {
        auto const all = lines();
        return std::any_of(all.begin(), all.end(),
                           [&](std::string const& line) { return line.find(text) != std::string::npos; });
    }

private:
    static void collect(char const* text, std::size_t length, void* self) {
        auto& log = *static_cast<CapturedLog*>(self);
        std::scoped_lock lock(log.mutex_);
        log.lines_.emplace_back(text, length);
    }
    static void discard(char const*, std::size_t, void*) {}

    LogLevel previousLevel_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace quarn::import::testing
