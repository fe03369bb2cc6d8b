#pragma once
// Logging of the accessory device wrapper and the simulated accessory, separate from the
// process logger: every message goes to the one process-wide LogDispatcher, which formats it
// (printf rules) and hands it to each registered Logger. The packet library's messages reach the
// same dispatcher through TWPDeviceWrapper_twpLoggingHandlerFunction, which every device
// installs.
//
// Nothing is registered by default, so the wrapper is silent until an application adds a logger;
// the base Logger writes one line a message to standard output.
//
// Threads: any thread may dispatch. The dispatcher serialises the loggers, so no two logMessage
// calls run at once and a logger sees each thread's messages in order. Adding or removing a
// logger never waits for the loggers' calls, except that a removal returns only once a call of
// the logger it removes has ended (the logger may then be destroyed): a logger's call may wait
// for a thread that changes the other loggers, but not for one that removes it. A logger must not
// dispatch from inside logMessage, nor add or remove loggers there.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocol.h"

namespace TWPDeviceWrapper {

struct LogLevel {
    enum Value : int32_t { VOMIT = 0, DEBUG = 1, INFO = 2, WARN = 3, PANIC = 4 };
    // "VOMIT" … "PANIC"; the empty text for any other value.
    static const char* asString(Value level) noexcept;
};

// A log sink.
class Logger {
public:
    virtual ~Logger();
    // Writes "TWPDW %5s (%.8X)[%26s:%4d %30s]: %s\n" to standard output: the level's text, the
    // low 32 bits of the standard hash of the thread's identifier, the file, the line, the
    // function and the message.
    virtual void logMessage(LogLevel::Value level, const char* file, const char* function, int line,
                            std::thread::id thread, const char* message);
};

class LogDispatcher final {
public:
    // The one dispatcher of the process, made on first use.
    static LogDispatcher& getInstance();

    // Formats the message and calls every registered logger, in the order of their addresses,
    // with the calling thread's identifier.
    void dispatchLogMessage(LogLevel::Value level, const char* file, const char* function, int line,
                            const char* format, ...) __attribute__((format(printf, 6, 7)));

    // Registering a logger twice keeps one entry; removing an unknown one changes nothing. The
    // logger must outlive its registration.
    void addLogger(Logger* logger);
    void removeLogger(Logger* logger);

    LogDispatcher(const LogDispatcher&) = delete;
    LogDispatcher& operator=(const LogDispatcher&) = delete;

private:
    LogDispatcher() = default;

    // Held by a dispatch while it calls the loggers: the loggers' calls never overlap.
    std::mutex callMutex_;
    // Guards the set and the logger being called; never held during a call, so that adding or
    // removing a logger does not wait for another logger's call.
    std::mutex setMutex_;
    std::condition_variable callEnded_;
    std::set<Logger*> loggers_;           // guarded by setMutex_
    Logger* calling_ = nullptr;           // guarded by setMutex_: the logger whose call runs, if any
    std::atomic<size_t> loggerCount_{0};  // the set's size, so that messages nobody reads are not formatted
};

}  // namespace TWPDeviceWrapper

// The packet library's logging callback: dispatches the library's (already formatted) message at
// the library's level number, levels above 4 as PANIC (other numbers unchanged).
void TWPDeviceWrapper_twpLoggingHandlerFunction(TWProtocolLogLevel level, const char* file, const char* function,
                                                int32_t line, const char* message) noexcept;

// Logs through the dispatcher under the name of the calling source file, which each source that
// uses it defines as TWPDW_SOURCE_FILE (and undefines at its end).
#define TWPDW_LOG(level, ...)                                                                                  \
    ::TWPDeviceWrapper::LogDispatcher::getInstance().dispatchLogMessage(::TWPDeviceWrapper::LogLevel::level, \
                                                                        TWPDW_SOURCE_FILE, __func__, __LINE__, __VA_ARGS__)
