#pragma once

// Upload of a byte buffer to a URL over libcurl's easy interface (an HTTP PUT for http
// and https addresses), blocking the caller until the reply, the time-out or a failure.

#include <chrono>
#include <cstdint>
#include <string>

#include "quarn/tools/Result.h"
#include "quarn/tools/Span.h"

namespace quarn::import {

// The reply body, whatever the reply's HTTP status, or libcurl's code in the "curl"
// category: a reply longer than maximumUploadReply gives 23, the time-out 28. A failure is
// logged at warning level. Plain "http:" addresses speak HTTP/1.0.
// std::runtime_error "Could not initialize upload" when libcurl cannot make a handle.
Result<std::string> upload(std::string const& url, span<std::uint8_t const> data, std::chrono::milliseconds timeout);

constexpr std::size_t maximumUploadReply = 64 * 1024;

}  // namespace quarn::import
