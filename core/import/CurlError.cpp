/*
 * Carries libcurl result codes in std::error_code, so callers can compare them with portable
 * conditions and still get libcurl's own text.
 */
#include "core/import/CurlError.h"

#include <string>

#include <curl/curl.h>

#include "core/import/ImportError.h"

namespace quarn::import {

namespace {

class curl_error_category_ final : public std::error_category {
public:
    char const* name() const noexcept override { return "curl"; }

    // Comparing an error_code of this category with an error_condition calls this, so code 28 ==
    // std::errc::timed_out holds although the numbers differ.
    bool equivalent(int code, std::error_condition const& condition) const noexcept override {
        switch (code) {
            case CURLE_OPERATION_TIMEDOUT: return condition == std::errc::timed_out;
            case CURLE_ABORTED_BY_CALLBACK:
                return condition == make_error_condition(errc::cancelled) ||
                       condition == std::errc::operation_canceled;
            default: return false;
        }
    }

    std::string message(int code) const override { return curl_easy_strerror(static_cast<CURLcode>(code)); }
};

}  // namespace

std::error_category const& curl_error_category() noexcept {
    // One shared instance, since categories compare by address: a second object would make equal
    // codes unequal.
    static curl_error_category_ const category;
    return category;
}

std::error_code make_curl_error_code(int code) noexcept { return {code, curl_error_category()}; }

}  // namespace quarn::import
