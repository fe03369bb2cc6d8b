#pragma once

// While an object of this type lives, libcurl's curl_easy_init answers null in this test
// program, as it does when libcurl cannot make a handle (memory exhausted, or a failed global
// set-up). The test program defines curl_easy_init itself and forwards to libcurl otherwise.

namespace quarn::import::testing {

class EasyInitFailure {
public:
    EasyInitFailure();
    ~EasyInitFailure();
    EasyInitFailure(EasyInitFailure const&) = delete;
    EasyInitFailure& operator=(EasyInitFailure const&) = delete;
};

}  // namespace quarn::import::testing
