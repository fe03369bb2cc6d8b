/*
 * Turns filter error codes into standard error codes with readable text, and builds the success
 * check, the exception and the log line on them. make_error_code pairs an errc value with the
 * single category object, whose table supplies the text for those codes. Success is judged by the
 * number alone, so a non-zero code of another category also counts as a failure.
 */
#include "core/filterchain/FilterResult.h"

#include <string>

#include <fmt/format.h>

#include "core/filterchain/Filter.h"
#include "core/filterchain/detail/ErrorLog.h"

namespace quarn::filterChain {

namespace {

class FilterErrorCategory final : public std::error_category {
public:
    char const* name() const noexcept override { return "VREX filter"; }

    std::string message(int value) const override {
        // Entry i holds the text of code i + 1, so the order must follow errc: code 4,
        // invalidInputPin, reads messages[3].
        static char const* const messages[] = {
            "Input buffer is nullptr",
            "Invalid input",
            "Invalid parameter",
            "Invalid input pin",
            "Output pin is disconnected",
            "Filter is inactive",
            "Filter execution failed",
            "OpenCV is not supported",
            "OpenGL is not supported",
            "OpenCL is not supported",
            "OpenCL <=> OpenGL interoperability is not supported",
            "CUDA is not supported",
            "No OpenGL context",
            "No OpenCL context",
            "No CUDA engine",
            "Failed to compile the OpenGL shader",
            "Failed to compile the OpenCL kernel",
            "Unsupported OpenGL version",
            "Unsupported OpenCL version",
            "Not implemented",
            "This filter is not a source filter",
            "This filter has not been added to a Pipeline",
            "Cannot update or deliver to source filters - Source filters must be updated via updateFromSource()",
            "Failed to create a CPUBuffer",
            "Failed to create a CLBuffer",
            "Failed to create a GLBuffer",
            "Failed to create a CUDABuffer",
        };
        constexpr int count = static_cast<int>(sizeof messages / sizeof messages[0]);
        // The bound comes from the table's size, so with 27 texts both 0 and 28 get the fallback.
        if (value < 1 || value > count) return "unknown filter error";
        return messages[value - 1];
    }

    bool equivalent(int, std::error_condition const&) const noexcept override { return false; }
};

}  // namespace

std::error_category const& error_category() {
    // Error categories compare by address, so every code must refer to this one object.
    static FilterErrorCategory const category;
    return category;
}

std::error_code make_error_code(errc value) { return {static_cast<int>(value), error_category()}; }

bool isSuccess(FilterResult const& result) { return result.code.value() == 0; }

bool isSuccess(FilterResult&& result) { return result.code.value() == 0; }

void throwOnFailure(FilterResult const& result) {
    // Only the code travels in the exception; the filter pointer is dropped.
    if (!isSuccess(result)) throw std::system_error(result.code);
}

// The cast picks the const overload; passing an rvalue on would call this function again without
// end.
void throwOnFailure(FilterResult&& result) { throwOnFailure(static_cast<FilterResult const&>(result)); }

void logFilterError(FilterResult const& result) {
    if (result.filter == nullptr) {
        detail::logErrorLine(fmt::format("Filter <null> failed: {}", result.code.message()));
    } else {
        detail::logErrorLine(fmt::format("Filter \"{}\" failed: {}", result.filter->getName(), result.code.message()));
    }
}

}  // namespace quarn::filterChain
