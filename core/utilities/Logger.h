#pragma once

// The process logger of the core library: one logger for the whole process, handed out
// by getLogger(). This header is light on purpose (it is included almost everywhere);
// fmt-style writing goes through the concrete logger in "core/utilities/InternalLogger.h".

#include <cstddef>

namespace quarn {

enum class LogLevel : int { off = 0, error = 1, warn = 2, info = 3, debug = 4, trace = 5 };

class Logger {
public:
    virtual LogLevel getLevel() const = 0;
    // std::invalid_argument("Invalid log level specified") for a value outside off..trace.
    virtual void setLevel(LogLevel level) = 0;
    // Writes text verbatim at level (dropped below the logger's level).
    // std::invalid_argument("Cannot write at LogLevel::off") at off.
    virtual void logWrite(LogLevel level, char const* text) = 0;
    // Sends every line from now on to callback instead of standard output: the formatted
    // line, with its line ending and not zero-terminated, and its length in bytes.
    // Call it before other threads log.
    virtual void setSink(void (*callback)(char const* text, std::size_t length, void* userData), void* userData) = 0;

protected:
    Logger() = default;
    ~Logger() = default;  // the process logger lives until exit; nobody deletes it through this interface
    Logger(Logger const&) = delete;
    Logger& operator=(Logger const&) = delete;
};

// The process logger, made on the first call; the same object for every caller.
Logger* getLogger();

}  // namespace quarn
