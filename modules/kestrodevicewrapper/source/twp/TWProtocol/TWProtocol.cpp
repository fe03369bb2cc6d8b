/*
 * Stores the process-wide logging callback and supplies the helpers that report through it:
 * formatted messages, failed checks, failed allocations and repaired strings. Finished text goes
 * straight to the callback, while TWProtocol_variadicLoggingFunction first builds the text and
 * skips that work as long as the silent default is stored. A failed check or allocation is only
 * reported, and the caller sees the 0 or null and decides how to go on. The callback pointer is
 * the one piece of shared state, and it is atomic so that it can be replaced while other threads
 * log.
 */
#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocol.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/detail/TWProtocolInternal.h"

#define TWP_SOURCE_FILE "TWProtocol"

namespace twp_detail {

// The one process-wide callback. Each device implementation sets it while other threads may be
// logging, hence atomic.
std::atomic<TWProtocolLoggingCallback> storedLoggingCallback{&TWProtocol_defaultLogCallback};

// The message is passed on as it is, so a percent sign in it needs no escaping.
void logPlain(TWProtocolLogLevel level, const char* file, const char* function, int32_t line,
              const char* message) noexcept {
    twp_detail::storedLoggingCallback.load(std::memory_order_acquire)(level, file, function, line, message);
}

void* allocate(size_t bytes, const char* file, const char* function, int32_t line) noexcept {
    // malloc(0) may return null, which callers would take for a failure; asking for one byte keeps
    // null for real failures.
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr && loggingIsActive()) {
        TWProtocol_variadicLoggingFunction(4, file, function, line, "Allocation of %zu bytes failed", bytes);
    }
    return memory;
}

void* allocateZeroed(size_t bytes, const char* file, const char* function, int32_t line) noexcept {
    void* memory = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (memory == nullptr && loggingIsActive()) {
        TWProtocol_variadicLoggingFunction(4, file, function, line, "Allocation of %zu bytes failed", bytes);
    }
    return memory;
}

}  // namespace twp_detail

void TWProtocol_setLoggingCallback(TWProtocolLoggingCallback callback) noexcept {
    if (!TWP_CHECK(callback != NULL)) return;
    // The release store pairs with the acquire loads, so a thread that sees the new callback also
    // sees what was set up before it was stored.
    twp_detail::storedLoggingCallback.store(callback, std::memory_order_release);
}

void TWProtocol_defaultLogCallback(TWProtocolLogLevel, const char*, const char*, int32_t, const char*) noexcept {}

void TWProtocol_variadicLoggingFunction(TWProtocolLogLevel level, const char* file, const char* function,
                                        int32_t line, const char* format, ...) noexcept {
    // Loaded once, so that the comparison and the later calls use the same callback even if
    // another thread replaces it meanwhile.
    const TWProtocolLoggingCallback callback = twp_detail::storedLoggingCallback.load(std::memory_order_acquire);
    if (callback == &TWProtocol_defaultLogCallback) return;
    char small[256];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf returns the length of the whole text without its NUL, even when it was cut: 255
    // characters fit in the small buffer, 256 need 257 bytes from the heap.
    const int length = std::vsnprintf(small, sizeof small, format, arguments);
    va_end(arguments);
    if (length < 0) return;
    if (static_cast<size_t>(length) < sizeof small) {
        callback(level, file, function, line, small);
        return;
    }
    char* message = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
    if (message == nullptr) {
        callback(4, file, function, line, "Couldn't allocate string for logging callback");
        return;
    }
    // The first pass used up the argument list, so it has to be started again.
    va_start(arguments, format);
    std::vsnprintf(message, static_cast<size_t>(length) + 1, format, arguments);
    va_end(arguments);
    callback(level, file, function, line, message);
    std::free(message);
}

int32_t TWProtocolAssert(int32_t condition, const char* expressionText, const char* file, int32_t line,
                         const char* function) noexcept {
    if (condition) return 1;
    TWP_LOGF(4, "ASSERTION FAILED: %s on line %d of %s in %s", expressionText, line, file, function);
    return 0;
}

void TWProtocol_setErrorMode(...) noexcept {}

void TWProtocol_logTrackedMemory(...) noexcept {}

uint64_t TWProtocol_getTrackedMemoryUsageInBytes() noexcept { return 0; }

char* TWProtocolAllocAndCopyString(const char* string) noexcept {
    if (!TWP_CHECK(string != NULL)) return nullptr;
    const size_t length = std::strlen(string);
    char* copy = static_cast<char*>(TWP_ALLOCATE(length + 1));
    if (copy != nullptr) std::memcpy(copy, string, length + 1);
    return copy;
}

void TWProtocolEnsureStringIsNULLTerminated(char* string, size_t length) noexcept {
    if (!TWP_CHECK(string != NULL) || !TWP_CHECK(length >= 1)) return;
    const unsigned char last = static_cast<unsigned char>(string[length - 1]);
    if (last != 0) {
        TWP_LOGF(4, "WARNING: expected NULL terminator at end of string, but found %d (%c) instead! Replacing...",
                 last, last);
        // The last character gives way to the NUL: the four bytes "abcd" with length 4 become
        // "abc".
        string[length - 1] = '\0';
    }
}

#undef TWP_SOURCE_FILE
