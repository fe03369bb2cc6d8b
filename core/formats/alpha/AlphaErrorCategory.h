#pragma once

// The older image library's 32-bit result codes as std::error_code values of the category
// "VREX internal". A code whose signed reading is negative is stored as 2147483647 - code (in
// 32-bit wrap-around arithmetic, again negative); the mapping is its own inverse, so the
// category recovers the code from any value.

#include <cstdint>
#include <system_error>

namespace quarn::formats::alpha {

// Code 0: no error (value 0 of the system category). Any other code: a "VREX internal" code.
std::error_code make_error_code(std::uint32_t code);

// The process-wide "VREX internal" category. Messages are the older library's texts ("Camera
// does not support this feature." for a resource missing from a tree, "Unknown remote error."
// for a code it does not know); eleven codes are equivalent to generic conditions (I/O error,
// out of memory, no space, invalid argument, bad address, out of range, timed out, permission
// denied, no such file, interrupted, operation not supported).
std::error_category const& error_category();

}  // namespace quarn::formats::alpha
