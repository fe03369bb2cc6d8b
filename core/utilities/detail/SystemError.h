#pragma once

// errno of a failed system call as an error code of the generic category.

#include <cerrno>
#include <system_error>

namespace quarn::detail {

// A failed call always sets errno; should it still read 0, the failure is reported as EIO,
// so that a failure never turns into an error code that means success.
inline std::error_code lastSystemError() noexcept {
    const int error = errno;
    return std::error_code(error != 0 ? error : EIO, std::generic_category());
}

}  // namespace quarn::detail
