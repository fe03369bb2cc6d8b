#pragma once

// Catching C++ exceptions for the Objective-C interface. Under GCC's Objective-C runtime a
// C++ `catch` in an Objective-C++ (.mm) source ends the process, while unwinding through such
// frames works and runs their destructors. So every `catch` of the interface lives here, in
// plain C++: the .mm side runs its work through captureException and turns what it gets back
// into an error object with classifyException.

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <system_error>

namespace quarn::api::detail {

// Runs `work` on the calling thread; answers the exception it threw, or null when it returned.
// An exception that is not a C++ one (an Objective-C exception) is answered as an exception of
// no standard type.
std::exception_ptr captureException(std::function<void()> const& work) noexcept;

// What a captured exception is, in the order the interface tells them apart.
enum class ExceptionKind {
    none,               // nothing was captured
    systemError,        // a std::system_error: `code` holds its error code
    standardException,  // any other std::exception: `message` holds its what()
    unknown,            // anything else that was thrown
};

struct ClassifiedException {
    ExceptionKind kind = ExceptionKind::none;
    std::error_code code;
    std::string message;
};

ClassifiedException classifyException(std::exception_ptr const& captured) noexcept;

// The what() of a captured std::logic_error (or of one derived from it); nothing for any other
// exception, and for none.
std::optional<std::string> logicErrorText(std::exception_ptr const& captured) noexcept;

}  // namespace quarn::api::detail
