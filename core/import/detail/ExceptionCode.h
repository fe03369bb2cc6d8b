#pragma once

// The error code that reports an exception to a callback that takes error codes.

#include <exception>
#include <system_error>

namespace quarn::import::detail {

// A std::system_error's own code (when not zero); std::errc::invalid_argument,
// not_enough_memory or io_error for other exceptions.
std::error_code errorCodeOf(std::exception_ptr const& exception) noexcept;

}  // namespace quarn::import::detail
