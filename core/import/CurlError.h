#pragma once

// The "curl" error category: libcurl's CURLcode values unchanged, with libcurl's texts.
// Code 28 (timed out) is equivalent to std::errc::timed_out; code 42 (aborted by a
// callback or by cancel) to errc::cancelled of the "import" category and to
// std::errc::operation_canceled. No other code is equivalent to any condition.

#include <system_error>

namespace quarn::import {

std::error_category const& curl_error_category() noexcept;

std::error_code make_curl_error_code(int code) noexcept;

}  // namespace quarn::import
