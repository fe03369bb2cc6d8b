#pragma once

// Counts the calls of libcurl's curl_global_init made by this test program's code. The test
// program defines curl_global_init itself and forwards every call to libcurl.

namespace quarn::import::testing {

int globalInitCalls();

}  // namespace quarn::import::testing
