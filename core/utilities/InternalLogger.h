#pragma once

// The one implementation of quarn::Logger, over spdlog. Components that write fmt-style
// messages take getInternalLogger() and include <spdlog/logger.h> themselves, so that
// spdlog stays out of this header.

#include "core/utilities/Logger.h"
#include "quarn/tools/PropagateConst.h"
#include "quarn/tools/optional"

#include <cstddef>
#include <exception>
#include <memory>
#include <string>
#include <system_error>

namespace spdlog {
class logger;
}

namespace quarn::internal::log {

class Logger final : public quarn::Logger {
public:
    // Creates and registers the spdlog logger "quarn_logger" with a coloured standard-output
    // sink and spdlog's default pattern; the level comes from getDefaultLogLevel().
    Logger();
    ~Logger();

    spdlog::logger& getInternalLogger();
    spdlog::logger const& getInternalLogger() const;

    LogLevel getLevel() const override;
    void setLevel(LogLevel level) override;
    void logWrite(LogLevel level, char const* text) override;
    // A null callback throws std::invalid_argument and leaves the sinks as they are.
    void setSink(void (*callback)(char const* text, std::size_t length, void* userData), void* userData) override;

    // The level named by QUARN_LOG_LEVEL (off, error, warn, warning, info, debug, trace;
    // any case, no blanks); empty when unset or not a level name.
    static quarn::optional<LogLevel> getEnvironmentLogLevel();
    static LogLevel getBuildTargetDefaultLogLevel();
    static LogLevel getDefaultLogLevel();

private:
    struct Impl;
    quarn::propagate_const<std::unique_ptr<Impl>> Impl_;
};

// "No error" for a zero code, else "Error: <message> (code=<value>, category=<name>)".
std::string formatErrorCode(std::error_code ec);

// "No exception" for a null pointer; otherwise the exception's kind and text.
std::string formatException(std::exception_ptr const& exception);

}  // namespace quarn::internal::log
