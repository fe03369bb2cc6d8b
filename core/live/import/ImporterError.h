#pragma once

// The "importer" error category of the camera importer.
//
// invalidImageType is equivalent to std::errc::invalid_argument and internalError to
// std::errc::protocol_error; any other value only to itself.

#include <string>
#include <system_error>
#include <type_traits>

namespace quarn::live::import {

enum class errc : int {
    invalidImageType = 1,  // "Invalid or unsupported image type"
    internalError = 2,     // "Internal error"
};

class importer_error_category_ : public std::error_category {
public:
    char const* name() const noexcept override;
    bool equivalent(int code, std::error_condition const& condition) const noexcept override;
    // "Unknown importer error" for values without an enumerator.
    std::string message(int value) const override;
};

// One object for the whole process, made on first use.
std::error_category const& importer_error_category();
std::error_code make_error_code(errc value);
std::error_condition make_error_condition(errc value);

}  // namespace quarn::live::import

template <>
struct std::is_error_code_enum<quarn::live::import::errc> : std::true_type {};
