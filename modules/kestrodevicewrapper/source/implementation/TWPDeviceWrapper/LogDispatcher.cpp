#include "modules/kestrodevicewrapper/source/implementation/TWPDeviceWrapper/LogDispatcher.h"

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace TWPDeviceWrapper {

const char* LogLevel::asString(Value level) noexcept {
    switch (level) {
        case VOMIT:
            return "VOMIT";
        case DEBUG:
            return "DEBUG";
        case INFO:
            return "INFO";
        case WARN:
            return "WARN";
        case PANIC:
            return "PANIC";
    }
    return "";
}

Logger::~Logger() = default;

void Logger::logMessage(LogLevel::Value level, const char* file, const char* function, int line, std::thread::id thread,
                        const char* message) {
    const auto threadHash = static_cast<uint32_t>(std::hash<std::thread::id>{}(thread));
    std::printf("TWPDW %5s (%.8X)[%26s:%4d %30s]: %s\n", LogLevel::asString(level), threadHash, file, line, function,
                message);
}

LogDispatcher& LogDispatcher::getInstance() {
    static LogDispatcher dispatcher;
    return dispatcher;
}

void LogDispatcher::dispatchLogMessage(LogLevel::Value level, const char* file, const char* function, int line,
                                       const char* format, ...) {
    if (loggerCount_.load(std::memory_order_acquire) == 0) return;
    // Formatted outside the lock: measured first, then written into exactly that much room.
    std::string message;
    va_list arguments;
    va_start(arguments, format);
    va_list measuring;
    va_copy(measuring, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, measuring);
    va_end(measuring);
    if (length > 0) {
        message.resize(static_cast<size_t>(length));
        std::vsnprintf(message.data(), message.size() + 1, format, arguments);
    }
    va_end(arguments);
    const std::thread::id thread = std::this_thread::get_id();
    std::scoped_lock serialised(callMutex_);
    // The set may change during the pass: it walks a copy and calls only loggers still
    // registered when their turn comes.
    std::vector<Logger*> registered;
    {
        std::scoped_lock lock(setMutex_);
        registered.assign(loggers_.begin(), loggers_.end());
    }
    for (Logger* logger : registered) {
        {
            std::scoped_lock lock(setMutex_);
            if (loggers_.count(logger) == 0) continue;
            calling_ = logger;
        }
        // Cleared however the call ends, so that a waiting removal is never left waiting.
        struct CallUnderWay {
            LogDispatcher& self;
            ~CallUnderWay() {
                std::scoped_lock lock(self.setMutex_);
                self.calling_ = nullptr;
                self.callEnded_.notify_all();
            }
        } const underWay{*this};
        logger->logMessage(level, file, function, line, thread, message.c_str());
    }
}

void LogDispatcher::addLogger(Logger* logger) {
    if (logger == nullptr) return;
    std::scoped_lock lock(setMutex_);
    loggers_.insert(logger);
    loggerCount_.store(loggers_.size(), std::memory_order_release);
}

void LogDispatcher::removeLogger(Logger* logger) {
    std::unique_lock lock(setMutex_);
    loggers_.erase(logger);
    loggerCount_.store(loggers_.size(), std::memory_order_release);
    // A call of this logger already under way ends before the removal returns.
    callEnded_.wait(lock, [&] { return calling_ != logger || logger == nullptr; });
}

}  // namespace TWPDeviceWrapper

void TWPDeviceWrapper_twpLoggingHandlerFunction(TWProtocolLogLevel level, const char* file, const char* function,
                                                int32_t line, const char* message) noexcept {
    using TWPDeviceWrapper::LogLevel;
    // Levels above PANIC become PANIC; any other level number is passed on as it is.
    const auto clamped = static_cast<LogLevel::Value>(level > LogLevel::PANIC ? LogLevel::PANIC : level);
    try {
        TWPDeviceWrapper::LogDispatcher::getInstance().dispatchLogMessage(clamped, file, function, line, "%s",
                                                                          message != nullptr ? message : "");
    } catch (...) {
        // A logger that throws must not take the packet library with it.
    }
}
