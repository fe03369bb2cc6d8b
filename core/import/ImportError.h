#pragma once

// The import layer's own error values, in the "import" error category.
//
// errc is an error condition enumeration: `code == errc::cancelled` holds for an import
// cancellation and equally for the transfer engine's aborted code (42 of the "curl"
// category), so callers test for cancellation without knowing where it came from.
// An import cancellation as an error code is make_error_code(errc::cancelled).

#include <system_error>

namespace quarn::import {

enum class errc : int {
    cancelled = 1,  // "Operation cancelled"; compares equal to std::errc::operation_canceled
    // A recursive listing met its cap of folders listed or entries held (Import.h).
    listing_too_large = 2,
};

std::error_category const& import_error_category() noexcept;

std::error_code make_error_code(errc value) noexcept;
std::error_condition make_error_condition(errc value) noexcept;

}  // namespace quarn::import

namespace std {
template <>
struct is_error_condition_enum<quarn::import::errc> : true_type {};
}  // namespace std
