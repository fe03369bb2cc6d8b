#pragma once

// Captures the process logger's lines, so that tests check exact log lines. The capture is
// one process-wide object (the logger keeps calling it until exit); take() hands over the
// lines written since the last call.

#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/utilities/Logger.h"

namespace quarn::filterChain::test {

struct LogLine {
    std::string level;    // "error", "warning", ...
    std::string message;  // the text after the level, without the line end

    bool operator==(LogLine const& other) const { return level == other.level && message == other.message; }
};

inline std::ostream& operator<<(std::ostream& os, LogLine const& line) {
    return os << line.level << ": " << line.message;
}

class LogCapture {
public:
    static LogCapture& instance() {
        static LogCapture capture;
        return capture;
    }

    // The lines written since the last call.
    std::vector<LogLine> take() {
        std::scoped_lock lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    LogCapture() {
        getLogger()->setLevel(LogLevel::trace);
        getLogger()->setSink(&LogCapture::receive, this);
    }

    // spdlog's default pattern: "[time] [logger] [level] message\n".
    static void receive(char const* text, std::size_t length, void* userData) {
        std::string line(text, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        LogLine parsed;
        std::size_t const levelStart = line.find("] [", line.find("] [") + 1);
        if (levelStart != std::string::npos) {
            std::size_t const levelEnd = line.find("] ", levelStart + 3);
            parsed.level = line.substr(levelStart + 3, levelEnd - levelStart - 3);
            parsed.message = line.substr(levelEnd + 2);
        } else {
            parsed.message = line;
        }
        auto* self = static_cast<LogCapture*>(userData);
        std::scoped_lock lock(self->mutex_);
        self->lines_.push_back(std::move(parsed));
    }

    std::mutex mutex_;
    std::vector<LogLine> lines_;
};

// The lines logged while f runs.
template <typename F>
std::vector<LogLine> linesLoggedBy(F&& f) {
    auto& capture = LogCapture::instance();
    capture.take();
    f();
    return capture.take();
}

inline LogLine error(std::string message) { return {"error", std::move(message)}; }
inline LogLine warning(std::string message) { return {"warning", std::move(message)}; }

}  // namespace quarn::filterChain::test
