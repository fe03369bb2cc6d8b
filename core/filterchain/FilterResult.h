#pragma once

// What every filter operation that can fail returns: an error code of the framework's own
// category ("VREX filter") and the filter that reported it.

#include <cstdint>
#include <system_error>
#include <type_traits>

namespace quarn::filterChain {

class Filter;

// The framework's error codes; 0 (success) is not an enumerator.
enum class errc : std::int32_t {
    inputBufferNull = 1,
    invalidInput = 2,
    invalidParameter = 3,
    invalidInputPin = 4,
    outputPinDisconnected = 5,
    filterInactive = 6,
    executionFailed = 7,
    openCvNotSupported = 8,
    openGlNotSupported = 9,
    openClNotSupported = 10,
    openClOpenGlInteropNotSupported = 11,
    cudaNotSupported = 12,
    noOpenGlContext = 13,
    noOpenClContext = 14,
    noCudaEngine = 15,
    openGlShaderCompileFailed = 16,
    openClKernelCompileFailed = 17,
    unsupportedOpenGlVersion = 18,
    unsupportedOpenClVersion = 19,
    notImplemented = 20,
    notSourceFilter = 21,
    notInPipeline = 22,
    sourceFilterNotUpdatable = 23,
    cpuBufferCreationFailed = 24,
    clBufferCreationFailed = 25,
    glBufferCreationFailed = 26,
    cudaBufferCreationFailed = 27,
};

// A success is a default value: code 0 of the system category, no origin.
struct FilterResult {
    std::error_code code;
    Filter* filter = nullptr;  // the origin, not owned; null when there is none
};

// The process-wide filter category, named "VREX filter". No code of it is ever
// equivalent to an error condition of another category.
std::error_category const& error_category();

std::error_code make_error_code(errc value);

// True exactly when the code's value is 0 (category and origin are not looked at).
bool isSuccess(FilterResult const& result);
bool isSuccess(FilterResult&& result);

// Nothing on success; otherwise throws std::system_error carrying the result's code.
void throwOnFailure(FilterResult const& result);
void throwOnFailure(FilterResult&& result);

// Writes "Filter \"<name>\" failed: <message>" at error level, with the origin's current
// name, or "Filter <null> failed: <message>" without an origin. It does not look at the
// value, so a success is logged too when asked.
void logFilterError(FilterResult const& result);

}  // namespace quarn::filterChain

template <>
struct std::is_error_code_enum<quarn::filterChain::errc> : std::true_type {};
