#pragma once

// The failures of the frame format model: error codes of the category "VREX format".

#include <cstdint>
#include <system_error>
#include <type_traits>

namespace quarn::formats {

enum class errc : std::int32_t {
    noFrames = 1,            // "The file does not have any frames"
    invalidFileFormat = 2,   // "Invalid file format"
    invalidPixelFormat = 3,  // "Invalid pixel format"
    invalidPixelData = 4,    // "Invalid pixel data"
};

// The process-wide category "VREX format". Values 2 and 3 are equivalent to the generic
// condition std::errc::not_supported (ENOTSUP); no other pair is equivalent. Any other value's
// message is "unknown format error".
std::error_category const& error_category();

std::error_code make_error_code(errc value);

}  // namespace quarn::formats

template <>
struct std::is_error_code_enum<quarn::formats::errc> : std::true_type {};
