/*
 * Wraps a spdlog logger behind the program's own level type, translating levels in both
 * directions. A new logger writes to the coloured console at the level the environment names, or
 * at the built-in default; setting a sink later sends the formatted lines to a callback instead.
 * Two free functions turn error codes and exceptions into text, the second using the first for
 * system errors.
 */
#include "core/utilities/InternalLogger.h"

#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>
#include <spdlog/logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "core/utilities/StringUtils.h"

namespace quarn::internal::log {

namespace {

char const* const loggerName = "quarn_logger";
char const* const environmentVariable = "QUARN_LOG_LEVEL";

[[noreturn]] void throwInvalidLevel() { throw std::invalid_argument("Invalid log level specified"); }

spdlog::level::level_enum toSpdlogLevel(LogLevel level) {
    switch (level) {
        case LogLevel::off: return spdlog::level::off;
        case LogLevel::error: return spdlog::level::err;
        case LogLevel::warn: return spdlog::level::warn;
        case LogLevel::info: return spdlog::level::info;
        case LogLevel::debug: return spdlog::level::debug;
        case LogLevel::trace: return spdlog::level::trace;
    }
    // Reached only by a value that matches no case above, such as an integer cast to the
    // enumeration.
    throwInvalidLevel();
}

LogLevel fromSpdlogLevel(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return LogLevel::trace;
        case spdlog::level::debug: return LogLevel::debug;
        case spdlog::level::info: return LogLevel::info;
        case spdlog::level::warn: return LogLevel::warn;
        // Both spdlog levels fold into error, so a logger set to critical from outside reads back
        // as error.
        case spdlog::level::err:
        case spdlog::level::critical: return LogLevel::error;
        default: return LogLevel::off;  // off, n_levels and anything unknown
    }
}

// Hands every formatted line (spdlog's default pattern) to a function; the base sink's
// mutex makes the calls one at a time.
class FunctionSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FunctionSink(std::function<void(char const*, std::size_t)> function) : function_(std::move(function)) {}

protected:
    void sink_it_(spdlog::details::log_msg const& message) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(message, formatted);
        // The buffer has no terminating zero, so the function must go by the length; the text is
        // gone once this call returns.
        function_(formatted.data(), formatted.size());
    }
    void flush_() override {}

private:
    std::function<void(char const*, std::size_t)> function_;
};

}  // namespace

struct Logger::Impl {
    std::shared_ptr<spdlog::logger> logger;
};

Logger::Logger() : Impl_(std::make_unique<Impl>()) {
    // This also registers the logger by name with spdlog, which throws when that name is already
    // registered.
    Impl_->logger = spdlog::stdout_color_mt(loggerName, spdlog::color_mode::automatic);
    setLevel(getDefaultLogLevel());
}

Logger::~Logger() = default;

spdlog::logger& Logger::getInternalLogger() { return *Impl_->logger; }

spdlog::logger const& Logger::getInternalLogger() const { return *Impl_->logger; }

LogLevel Logger::getLevel() const { return fromSpdlogLevel(Impl_->logger->level()); }

void Logger::setLevel(LogLevel level) { Impl_->logger->set_level(toSpdlogLevel(level)); }

void Logger::logWrite(LogLevel level, char const* text) {
    // Rejected here because the conversion below accepts off as a valid level. All argument checks
    // run before the logger's level filter, so a bad argument throws even when the message would
    // be dropped.
    if (level == LogLevel::off) throw std::invalid_argument("Cannot write at LogLevel::off");
    auto const spdlogLevel = toSpdlogLevel(level);
    if (text == nullptr) throw std::invalid_argument("Cannot write a null text");
    Impl_->logger->log(spdlogLevel, spdlog::string_view_t(text));
}

void Logger::setSink(void (*callback)(char const* text, std::size_t length, void* userData), void* userData) {
    if (callback == nullptr) throw std::invalid_argument("Sink callback must not be null");
    // Only the two pointers are captured, so whatever userData points to must stay valid as long
    // as this sink can be called.
    auto sink = std::make_shared<FunctionSink>(
        [callback, userData](char const* text, std::size_t length) { callback(text, length, userData); });
    auto& sinks = Impl_->logger->sinks();
    // The new sink replaces the console rather than joining it. spdlog does not lock this list, so
    // no other thread may be logging meanwhile.
    sinks.clear();
    sinks.push_back(std::move(sink));
}

quarn::optional<LogLevel> Logger::getEnvironmentLogLevel() {
    char const* const value = std::getenv(environmentVariable);
    if (value == nullptr) return {};
    struct Name {
        char const* text;
        LogLevel level;
    };
    static Name const names[] = {{"off", LogLevel::off},     {"error", LogLevel::error}, {"warn", LogLevel::warn},
                                 {"warning", LogLevel::warn}, {"info", LogLevel::info},   {"debug", LogLevel::debug},
                                 {"trace", LogLevel::trace}};
    std::string const lowered = toLower(value);
    for (auto const& name : names)
        if (lowered == name.text) return name.level;
    // An unknown name counts the same as an unset variable: "Warning" gives warn, while "verbose"
    // falls back to the default, off.
    return {};
}

LogLevel Logger::getBuildTargetDefaultLogLevel() { return LogLevel::off; }

LogLevel Logger::getDefaultLogLevel() { return getEnvironmentLogLevel().value_or(getBuildTargetDefaultLogLevel()); }

std::string formatErrorCode(std::error_code ec) {
    if (ec.value() == 0) return "No error";
    return fmt::format("Error: {} (code={}, category={})", ec.message(), ec.value(), ec.category().name());
}

std::string formatException(std::exception_ptr const& exception) {
    // Rethrowing a null exception pointer is undefined, so it is answered first.
    if (!exception) return "No exception";
    try {
        std::rethrow_exception(exception);
    } catch (std::system_error const& e) {
        return fmt::format("std::system_error(What: {}, {})", e.what(), formatErrorCode(e.code()));
    } catch (std::runtime_error const& e) {
        return fmt::format("std::runtime_error(What: {})", e.what());
    } catch (std::logic_error const& e) {
        return fmt::format("std::logic_error(What: {})", e.what());
    } catch (...) {
        return "Unknown exception";
    }
}

}  // namespace quarn::internal::log
