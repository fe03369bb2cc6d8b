#pragma once
// Support of the accessory packet library: the one process-wide logging callback, the
// precondition check that reports and lets the caller decide, and small string helpers.
//
// The packet library is a set of plain functions over records that the caller owns. Results
// are signed 32-bit values (-1 or a negative status for failure); no exception leaves it.
// Memory that crosses its interface (strings, pair arrays, records) is allocated with malloc
// and released with free.

#include <cstddef>
#include <cstdint>

// Levels of the messages: 0 byte-level tracing, 1 packet construction steps, 2 notable events
// such as link changes, 3 warnings (refused requests, mismatches), 4 errors and failed checks.
typedef int32_t TWProtocolLogLevel;

// Called as callback(level, source file name, function name, line, message). The message is
// complete, without a trailing newline, and valid only during the call. The callback may be
// called from any thread that runs library code and must not throw.
typedef void (*TWProtocolLoggingCallback)(TWProtocolLogLevel level, const char* file, const char* function,
                                          int32_t line, const char* message);

// Stores the callback for the whole process, replacing the previous one; null is refused.
// Safe to call while other threads log.
void TWProtocol_setLoggingCallback(TWProtocolLoggingCallback callback) noexcept;

// The initial callback: does nothing, so the library is silent until an owner sets one.
void TWProtocol_defaultLogCallback(TWProtocolLogLevel level, const char* file, const char* function,
                                   int32_t line, const char* message) noexcept;

// Formats the message (printf rules) and hands it to the stored callback.
void TWProtocol_variadicLoggingFunction(TWProtocolLogLevel level, const char* file, const char* function,
                                        int32_t line, const char* format, ...) noexcept
    __attribute__((format(printf, 5, 6)));

// When the condition is 0, reports at level 4 "ASSERTION FAILED: <expression> on line <line>
// of <file> in <function>" (under the file TWProtocol and the function TWProtocolAssert). It
// never stops the program; it returns the condition as 0 or 1 so that an operation that cannot
// go on without what was checked can stop with its failure result.
int32_t TWProtocolAssert(int32_t condition, const char* expressionText, const char* file, int32_t line,
                         const char* function) noexcept;

// Memory tracking is not kept: these take any arguments and do nothing, and the usage is 0.
void TWProtocol_setErrorMode(...) noexcept;
void TWProtocol_logTrackedMemory(...) noexcept;
uint64_t TWProtocol_getTrackedMemoryUsageInBytes() noexcept;

// A newly allocated copy of a NUL-terminated string (free it with free), or null when the
// string is null or memory is short.
char* TWProtocolAllocAndCopyString(const char* string) noexcept;

// Makes the byte at length - 1 a NUL, reporting at level 4 when it was not one.
void TWProtocolEnsureStringIsNULLTerminated(char* string, size_t length) noexcept;
