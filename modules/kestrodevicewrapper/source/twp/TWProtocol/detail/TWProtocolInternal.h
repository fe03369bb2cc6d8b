#pragma once
// Shared inside the packet library: logging and precondition macros that name the reporting
// source file, checked allocation, and little-endian header words.
//
// Each library source defines TWP_SOURCE_FILE (its own name, as reports carry it) before it
// uses these macros, and undefines it at its end.

#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "modules/kestrodevicewrapper/source/twp/TWProtocol/TWProtocol.h"

namespace twp_detail {

// The stored logging callback (defined in TWProtocol.cpp).
extern std::atomic<TWProtocolLoggingCallback> storedLoggingCallback;

// True when a callback other than the do-nothing default is stored, so that messages nobody
// receives are not formatted.
inline bool loggingIsActive() noexcept {
    return storedLoggingCallback.load(std::memory_order_acquire) != &TWProtocol_defaultLogCallback;
}

// Hands an already complete message to the stored callback.
void logPlain(TWProtocolLogLevel level, const char* file, const char* function, int32_t line,
              const char* message) noexcept;

// malloc / calloc that report a failure at level 4 ("Allocation of %zu bytes failed").
void* allocate(size_t bytes, const char* file, const char* function, int32_t line) noexcept;
void* allocateZeroed(size_t bytes, const char* file, const char* function, int32_t line) noexcept;

inline uint32_t readLittleEndian32(const uint8_t* bytes) noexcept {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

inline void writeLittleEndian32(uint8_t* bytes, uint32_t value) noexcept {
    bytes[0] = static_cast<uint8_t>(value);
    bytes[1] = static_cast<uint8_t>(value >> 8);
    bytes[2] = static_cast<uint8_t>(value >> 16);
    bytes[3] = static_cast<uint8_t>(value >> 24);
}

// A JSON number as a 32-bit integer, truncated toward zero; values beyond the range saturate
// and NaN gives 0, so that no conversion is undefined.
inline int32_t truncateToInt32(double value) noexcept {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return INT32_MAX;
    if (value <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(value);
}

}  // namespace twp_detail

struct TWProtocolParsedConfigPacket;
struct TWProtocolMixedTypeKeyValuePair;

namespace twp_detail {

// A template of a required data pair: the key and the expected value type (a TWProtocolMixedValueType).
TWProtocolMixedTypeKeyValuePair requiredKey(const char* key, int32_t valueType) noexcept;

// 1 when the configuration packet is of the named type and holds the required keys with their
// types (their values are then filled in), 0 when it is of another type, -1 when it is of this
// type but a key is missing or of another type.
int32_t matchConfigPacket(const TWProtocolParsedConfigPacket* packet, const char* typeName,
                          TWProtocolMixedTypeKeyValuePair* const* required) noexcept;

}  // namespace twp_detail

// Every report names the function that reports: the plain macros the function they stand in
// (__func__), the _FOR forms the function given, for a helper that reports on behalf of the
// function whose step it carries out (its caller passes its own __func__). The line is always
// that of the reporting statement.

// A message without arguments goes to the callback as it stands.
#define TWP_LOG_FOR(function, level, message)                                                    \
    do {                                                                                         \
        if (twp_detail::loggingIsActive())                                                       \
            twp_detail::logPlain((level), TWP_SOURCE_FILE, (function), __LINE__, (message));     \
    } while (0)
#define TWP_LOG(level, message) TWP_LOG_FOR(__func__, level, message)

#define TWP_LOGF_FOR(function, level, ...)                                                       \
    do {                                                                                         \
        if (twp_detail::loggingIsActive())                                                       \
            TWProtocol_variadicLoggingFunction((level), TWP_SOURCE_FILE, (function), __LINE__,    \
                                               __VA_ARGS__);                                     \
    } while (0)
#define TWP_LOGF(level, ...) TWP_LOGF_FOR(__func__, level, __VA_ARGS__)

// Reports a broken precondition and yields 1 when it holds, 0 when it does not. (Each form
// quotes its expression itself, as written, before any macro in it is expanded.)
#define TWP_CHECK_FOR(function, expression) \
    ((expression) ? 1 : TWProtocolAssert(0, #expression, TWP_SOURCE_FILE, __LINE__, (function)))
#define TWP_CHECK(expression) \
    ((expression) ? 1 : TWProtocolAssert(0, #expression, TWP_SOURCE_FILE, __LINE__, __func__))

// A check that abandons the current operation: reported as "BREAK ASSERTION FAILED" under the
// reporting function's own file and name. Yields 1 when it holds.
#define TWP_BREAK_CHECK(level, expression)                                                       \
    ((expression) ? 1                                                                            \
                  : (TWProtocol_variadicLoggingFunction((level), TWP_SOURCE_FILE, __func__,      \
                                                        __LINE__,                                \
                                                        "BREAK ASSERTION FAILED: %s on line %d " \
                                                        "of %s in %s",                           \
                                                        #expression, __LINE__, TWP_SOURCE_FILE,  \
                                                        __func__),                               \
                     0))

#define TWP_ALLOCATE_FOR(function, bytes) twp_detail::allocate((bytes), TWP_SOURCE_FILE, (function), __LINE__)
#define TWP_ALLOCATE(bytes) TWP_ALLOCATE_FOR(__func__, bytes)
#define TWP_ALLOCATE_ZEROED(bytes) twp_detail::allocateZeroed((bytes), TWP_SOURCE_FILE, __func__, __LINE__)
