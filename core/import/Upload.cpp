/*
 * Sends a byte buffer in one blocking libcurl transfer and collects the reply in a string. The
 * cursor and the reply are locals of upload; libcurl holds pointers to them, and curl_easy_perform
 * returns only after its last callback, so they outlive their use. A failed transfer is logged and
 * gives its code, and any partial reply is dropped.
 */
#include "core/import/Upload.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

#include "core/import/CurlError.h"
#include "core/import/CurlHandles.h"
#include "core/import/detail/Log.h"
#include "core/utilities/InternalLogger.h"
#include "core/utilities/StringUtils.h"

namespace quarn::import {

namespace {

// The bytes still to send.
struct UploadCursor {
    std::uint8_t const* next;
    std::size_t remaining;
};

// Copies at most what libcurl's buffer holds: 40000 bytes through a 16384-byte buffer go as 16384,
// 16384 and 7232. A later call returns 0, which libcurl reads as the end of the data.
std::size_t readCallback(char* buffer, std::size_t size, std::size_t count, void* cursor) {
    auto& from = *static_cast<UploadCursor*>(cursor);
    std::size_t const length = std::min(from.remaining, size * count);
    if (length > 0) {
        std::memcpy(buffer, from.next, length);
    }
    from.next += length;
    from.remaining -= length;
    return length;
}

std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* reply) {
    auto& text = *static_cast<std::string*>(reply);
    // The reply never grows past maximumUploadReply, so the subtraction below cannot wrap: with
    // 65000 bytes held, 536 more fit and 537 are refused.
    std::size_t const length = size * count;
    // The camera's answer is a status line; a peer that sends without end must not fill
    // the memory. Past the cap libcurl ends the transfer with a write error.
    if (length > maximumUploadReply - text.size()) {
        return 0;
    }
    // An exception must not cross libcurl's C code, so a failed append becomes a short count,
    // which ends the transfer.
    try {
        text.append(data, length);
    } catch (...) {
        return 0;
    }
    return length;
}

}  // namespace

Result<std::string> upload(std::string const& url, span<std::uint8_t const> data, std::chrono::milliseconds timeout) {
    auto const handle = curlInit();
    if (!handle) {
        throw std::runtime_error("Could not initialize upload");
    }
    CURL* const easy = handle.get();
    UploadCursor cursor{data.data(), data.size()};
    std::string reply;
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
    if (startsWith(url, "http:")) {
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    }
    curl_easy_setopt(easy, CURLOPT_READDATA, &cursor);
    curl_easy_setopt(easy, CURLOPT_READFUNCTION, &readCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &writeCallback);
    // HTTP/1.0 has no chunked encoding, so the length is announced up front.
    curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(data.size()));

    auto const ec = make_curl_error_code(curl_easy_perform(easy));
    if (ec) {
        std::string const reason = errorText;
        detail::logWarning(fmt::format("libcurl request failed. {}.{}{}", internal::log::formatErrorCode(ec),
                                       reason.empty() ? "" : " Reason: ", reason));
        return ec;
    }
    return reply;
}

}  // namespace quarn::import
